// NVM Express admin opcodes, Identify data offsets and the kernel's admin command record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <linux/nvme_ioctl.h>

static_assert(sizeof(nvme_admin_cmd) == 72, "kernel admin command record must be 72 bytes");
static_assert(offsetof(nvme_admin_cmd, opcode) == 0 && offsetof(nvme_admin_cmd, nsid) == 4 &&
                  offsetof(nvme_admin_cmd, addr) == 24 && offsetof(nvme_admin_cmd, data_len) == 36 &&
                  offsetof(nvme_admin_cmd, cdw10) == 40 && offsetof(nvme_admin_cmd, cdw13) == 52 &&
                  offsetof(nvme_admin_cmd, timeout_ms) == 64 && offsetof(nvme_admin_cmd, result) == 68,
              "kernel admin command layout changed");

// Admin opcodes.
inline constexpr std::uint8_t NVME_ADMIN_DELETE_SQ = 0x00;
inline constexpr std::uint8_t NVME_ADMIN_GET_LOG_PAGE = 0x02;
inline constexpr std::uint8_t NVME_ADMIN_DELETE_CQ = 0x04;
inline constexpr std::uint8_t NVME_ADMIN_IDENTIFY = 0x06;
inline constexpr std::uint8_t NVME_ADMIN_SET_FEATURES = 0x09;
inline constexpr std::uint8_t NVME_ADMIN_GET_FEATURES = 0x0A;
inline constexpr std::uint8_t NVME_ADMIN_FORMAT_NVM = 0x80;

// Identify CNS values.
inline constexpr std::uint32_t NVME_ID_CNS_NS = 0;
inline constexpr std::uint32_t NVME_ID_CNS_CTRL = 1;

// Size of one Identify structure and of the buffers commands read into.
inline constexpr std::size_t NVME_IDENTIFY_DATA_SIZE = 4096;
inline constexpr std::size_t NVME_CMD_BUF_SIZE = 8192;

// Identify Controller offsets.
inline constexpr std::size_t NVME_ID_CTRL_SN = 4;  // 20 ASCII bytes
inline constexpr std::size_t NVME_ID_CTRL_SN_LEN = 20;
inline constexpr std::size_t NVME_ID_CTRL_MN = 24;  // 40 ASCII bytes
inline constexpr std::size_t NVME_ID_CTRL_MN_LEN = 40;
inline constexpr std::size_t NVME_ID_CTRL_CNTLID = 78;    // 16-bit
inline constexpr std::size_t NVME_ID_CTRL_TNVMCAP = 280;  // 128-bit, low half first

// Identify Namespace offsets.
inline constexpr std::size_t NVME_ID_NS_NCAP = 8;     // 64-bit, logical blocks
inline constexpr std::size_t NVME_ID_NS_NLBAF = 25;   // zero-based count of LBA formats
inline constexpr std::size_t NVME_ID_NS_FLBAS = 26;   // bits 0-3 (and 5-6): format in use
inline constexpr std::size_t NVME_ID_NS_EUI64 = 120;  // 8 bytes
inline constexpr std::size_t NVME_ID_NS_LBAF = 128;   // LBA format descriptors, 4 bytes each
inline constexpr std::size_t NVME_MAX_LBAF = 64;

// Vendor feature and log page ids.
inline constexpr std::uint32_t NVME_FEAT_INTEL_MAX_LBA = 0xC2;
inline constexpr std::uint32_t NVME_FEAT_TOSHIBA_MAX_LBA = 0xF7;
inline constexpr std::uint32_t NVME_LOG_HGST_CAPACITY = 0xC2;

// Secure Erase Settings: user data erase.
inline constexpr std::uint32_t NVME_FMT_SES_USER_DATA_ERASE = 0x200;

// One LBA format descriptor.
struct nvme_lba_format {
    std::uint16_t ms;    // metadata bytes per block
    std::uint8_t lbads;  // data size as a power of two
    std::uint8_t rp;     // relative performance, 0 best
};

// Little-endian reads of unaligned fields.
inline std::uint16_t nvme_le16(const void* p, std::size_t off) {
    const auto* b = static_cast<const std::uint8_t*>(p) + off;
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline std::uint32_t nvme_le32(const void* p, std::size_t off) {
    const auto* b = static_cast<const std::uint8_t*>(p) + off;
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}
inline std::uint64_t nvme_le64(const void* p, std::size_t off) {
    return std::uint64_t{nvme_le32(p, off)} | (std::uint64_t{nvme_le32(p, off + 4)} << 32);
}
// Little-endian write of a 64-bit field at any alignment.
inline void nvme_put_le64(void* p, std::size_t off, std::uint64_t v) {
    auto* b = static_cast<std::uint8_t*>(p) + off;
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Index of the LBA format in use: FLBAS bits 0-3, with bits 5-6 as index bits 4-5 only when the index they
// form names one of the namespace's formats (at most nlbaf, which counts from 0); with 16 formats or fewer
// bits 5-6 are reserved and a namespace that sets them still uses the format of bits 0-3.
inline unsigned nvme_flbas_format_index(std::uint8_t flbas, std::uint8_t nlbaf) {
    const unsigned low = flbas & 0x0Fu;
    const unsigned wide = low | (((flbas >> 5) & 0x3u) << 4);
    return wide <= nlbaf ? wide : low;
}

// Index of the LBA format in use of an Identify Namespace image.
inline unsigned nvme_ns_format_index(const void* ns) {
    const auto* b = static_cast<const std::uint8_t*>(ns);
    return nvme_flbas_format_index(b[NVME_ID_NS_FLBAS], b[NVME_ID_NS_NLBAF]);
}

// Format NVM cdw10 bits of an LBA format index: index bits 0-3 in bits 0-3, index bits 4-5 in bits 12-13.
inline std::uint32_t nvme_format_index_cdw10(unsigned index) { return (index & 0x0Fu) | (((index >> 4) & 0x3u) << 12); }

// LBA format descriptor i of an Identify Namespace image (i below NVME_MAX_LBAF).
inline nvme_lba_format nvme_ns_lbaf(const void* ns, std::size_t i) {
    const std::size_t off = NVME_ID_NS_LBAF + 4 * i;
    const auto* b = static_cast<const std::uint8_t*>(ns);
    return {nvme_le16(ns, off), b[off + 2], b[off + 3]};
}
