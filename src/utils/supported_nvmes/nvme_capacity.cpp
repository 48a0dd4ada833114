/*
 * Defines the per-vendor capacity classes and works out a device's capacity range in bytes.
 * nvme_classes_init registers the classes in match order, and each set-up routine overrides the
 * defaults of nvme_class_setup with encoders and decoders for its vendor's Get Features or log
 * page query. nvme_get_capacity runs that query through nvme_query_max_native, which wraps it in
 * the class's prepare and restore hooks. When the query yields no maximum, it falls back to the
 * controller's TNVMCAP and then to the namespace's NCAP. nvme_capacity_bytes applies this to the
 * run's namespace and selected class.
 */
#include "nvme_capacity.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "nvme_admin.h"
#include "nvme_common_defs.h"
#include "vpci_dev_list.h"

// Thin wrappers that give the device tests of vpci_dev_list the predicate signature the registry
// stores.
int class_pred_intel(const vpci_dev* dev) { return device_is_Ryv___intel(dev); }
int class_pred_toshiba(const vpci_dev* dev) { return device_is_Ryv___toshiba(dev); }
int class_pred_optane_2700(const vpci_dev* dev) { return device_is_optane_2700(dev); }
int class_pred_optane_4140(const vpci_dev* dev) { return device_is_optane_4140(dev); }
int class_pred_hgst(const vpci_dev* dev) { return device_is_Ryv___hgst(dev); }
int class_pred_hgst_swonly(const vpci_dev* dev) { return device_is_Ryv___hgst_swonly(dev); }
int class_pred_supported(const vpci_dev* dev) { return device_is_Ryv(dev); }

std::uint32_t intel_max_lba_set_encode(std::uint64_t value, void*, std::uint32_t, std::uint32_t* cdw11,
                                       std::uint32_t* cdw12, std::uint32_t*) {
    // Converts bytes to 512-byte blocks, truncating: 2^40 bytes gives 2^31 blocks, so cdw11 =
    // 0x80000000 and cdw12 = 0.
    const std::uint64_t blocks = value >> 9;
    *cdw11 = static_cast<std::uint32_t>(blocks);
    *cdw12 = static_cast<std::uint32_t>(blocks >> 32);
    return 0;
}

std::uint64_t intel_max_lba_decode(const void* data, std::uint32_t result) {
    // A nonzero completion dword wins: result 0x1000 gives 4096 * 512 = 2,097,152 bytes, and the
    // data buffer is read only when the result is 0.
    return (result != 0 ? std::uint64_t{result} : nvme_le64(data, 0)) * 512;
}

std::uint32_t toshiba_set_encode(std::uint64_t value, void* data, std::uint32_t cdw10, std::uint32_t*, std::uint32_t*,
                                 std::uint32_t*) {
    auto* b = static_cast<std::uint8_t*>(data);
    b[0] = static_cast<std::uint8_t>(cdw10);
    // All-ones passes unchanged so toshiba_prepare can open the setting fully. Other values are
    // first rounded down to 4096 bytes: 1,048,576 bytes gives 256 units, written as 2048, which
    // toshiba_max_decode turns back into 1,048,576.
    nvme_put_le64(data, 4, value == ~std::uint64_t{0} ? value : (value >> 12) << 3);
    return NVME_CMD_BUF_SIZE;
}

std::uint32_t toshiba_vendor_encode(void* data, std::uint32_t cdw10, std::uint32_t*) {
    static_cast<std::uint8_t*>(data)[0] = static_cast<std::uint8_t>(cdw10);
    return NVME_CMD_BUF_SIZE;
}

void toshiba_log_encode(void* data, std::uint32_t* cdw10, std::uint32_t*) {
    std::uint32_t unused = 0;
    // The cdw12 output of the vendor encoder is not wanted here, so a local absorbs it; cdw10 and
    // nsid stay as given.
    toshiba_vendor_encode(data, *cdw10, &unused);
}

std::uint64_t toshiba_max_decode(const void* data, std::uint32_t) { return nvme_le64(data, 4) * 512; }

std::uint64_t hgst_tlv_value(const void* data, std::size_t len, std::uint32_t key) {
    // Entries start after an 8-byte header, and each holds its total length at +0, its key at +4
    // and its value at +8. A 16-byte entry with key 5 at offset 8 has its 64-bit value at 16, and
    // the next entry starts at 24.
    std::size_t off = 8;
    while (off + 8 <= len) {
        const std::uint32_t entry_len = nvme_le32(data, off);
        // A zero length would loop forever and an overlong one would read past len, so either ends
        // the walk with 0.
        if (entry_len == 0 || entry_len > len - off) return 0;
        if (nvme_le32(data, off + 4) == key) {
            // Only 12- and 16-byte entries carry a 32- or 64-bit value; any other length for the
            // matching key gives 0.
            if (entry_len == 12) return nvme_le32(data, off + 8);
            if (entry_len == 16) return nvme_le64(data, off + 8);
            return 0;
        }
        off += entry_len;
    }
    return 0;
}

// The whole command buffer is scanned, which matches the 2048 dwords (8192 bytes) that
// hgst_log_encode requests.
std::uint64_t hgst_low_decode(const void* data, std::uint32_t) { return hgst_tlv_value(data, NVME_CMD_BUF_SIZE, 6); }
std::uint64_t hgst_max_decode(const void* data, std::uint32_t) { return hgst_tlv_value(data, NVME_CMD_BUF_SIZE, 5); }

void hgst_log_encode(void*, std::uint32_t* cdw10, std::uint32_t* nsid) {
    *cdw10 |= 0x07FF0000;
    *nsid = 0xFFFFFFFF;
}

std::uint32_t hgst_vendor_encode(void*, std::uint32_t, std::uint32_t* cdw12) {
    *cdw12 = 3;
    return 0;
}

// A result of 2 gives 2,000,000,000 bytes.
std::uint64_t hgst_gb_decode(const void*, std::uint32_t result) { return std::uint64_t{result} * 1000000000ull; }

// Rounds up so the encoded size never falls below value: 1,500,000,001 bytes gives 2 units, and
// exactly 10^9 gives 1.
std::uint32_t hgst_gb_encode(std::uint64_t value, void*, std::uint32_t, std::uint32_t*, std::uint32_t* cdw12,
                             std::uint32_t* cdw13) {
    *cdw12 = 0x103;
    *cdw13 = static_cast<std::uint32_t>(value / 1000000000ull + (value % 1000000000ull != 0));
    return 0;
}

// Doubling only while p <= x / 2 keeps p from overflowing: x = 1000 stops at 512, and x = 1024
// reaches 1024.
std::uint64_t pow2_floor(std::uint64_t x) {
    if (x < 2) return 0;
    std::uint64_t p = 1;
    while (p <= x / 2) p <<= 1;
    return p;
}

// The query and the maximum share one decoder, and range_low keeps its default, so the low end of
// the range is 0.
void intel_class_init(nvme_class* cls) {
    cls->vendor_tag = 0xC1;
    cls->query_mode = NVME_CLASS_QUERY_FEATURE;
    cls->query_opcode = NVME_ADMIN_GET_FEATURES;
    cls->query_cdw10 = NVME_FEAT_INTEL_MAX_LBA;
    cls->vendor_opcode = NVME_ADMIN_GET_FEATURES;
    cls->set_features = intel_max_lba_set_encode;
    cls->value_decode = intel_max_lba_decode;
    cls->range_max = intel_max_lba_decode;
}

// Of the classes set up here, only this one has prepare and restore hooks, so its query changes
// the drive's setting around the read.
void toshiba_class_init(nvme_class* cls) {
    cls->vendor_tag = 0xF7;
    cls->query_mode = NVME_CLASS_QUERY_FEATURE;
    cls->query_opcode = NVME_ADMIN_GET_FEATURES;
    cls->query_cdw10 = NVME_FEAT_TOSHIBA_MAX_LBA;
    cls->vendor_opcode = NVME_ADMIN_GET_FEATURES;
    cls->set_features = toshiba_set_encode;
    cls->vendor_cmd = toshiba_vendor_encode;
    cls->log_page = toshiba_log_encode;
    cls->value_decode = toshiba_max_decode;
    cls->range_max = toshiba_max_decode;
    cls->prepare = toshiba_prepare;
    cls->restore = toshiba_restore;
}

// Leaves query_mode to the two wrappers: 2700 queries through Get Features, while 4140 stays at
// QUERY_NONE, so nvme_get_capacity never calls its decoders and goes straight to Identify.
void optane_class_init(nvme_class* cls) {
    cls->vendor_tag = 0xC1;
    cls->query_opcode = NVME_ADMIN_GET_FEATURES;
    cls->query_cdw10 = NVME_FEAT_INTEL_MAX_LBA;
    cls->vendor_opcode = NVME_ADMIN_GET_FEATURES;
    cls->value_decode = intel_max_lba_decode;
    cls->range_max = intel_max_lba_decode;
}

void optane_2700_class_init(nvme_class* cls) {
    optane_class_init(cls);
    cls->query_mode = NVME_CLASS_QUERY_FEATURE;
}

void optane_4140_class_init(nvme_class* cls) {
    optane_class_init(cls);
    cls->query_mode = NVME_CLASS_QUERY_NONE;
}

// Queries through Get Log Page and reads both ends of the range from the log's entries; its sizes
// round down to a power of two.
void hgst_class_init(nvme_class* cls) {
    cls->vendor_tag = 0xC2;
    cls->query_mode = NVME_CLASS_QUERY_LOG;
    cls->query_opcode = NVME_ADMIN_GET_LOG_PAGE;
    cls->query_cdw10 = NVME_LOG_HGST_CAPACITY;
    cls->vendor_opcode = 0xCC;
    cls->vendor_cmd = hgst_vendor_encode;
    cls->value_decode = hgst_gb_decode;
    cls->log_page = hgst_log_encode;
    cls->range_low = hgst_low_decode;
    cls->range_max = hgst_max_decode;
    cls->round_size = pow2_floor;
}

int nvme_classes_init(nvme_class_table* table) {
    // The order here is the match order of nvme_class_select, where the first accepting predicate
    // wins. The catch-all therefore goes last, and with no set-up routine it keeps the defaults;
    // both HGST predicates share one set-up routine.
    static const struct {
        nvme_class_pred pred;
        nvme_class_init_fn init;
    } classes[] = {
        {class_pred_intel, intel_class_init},
        {class_pred_toshiba, toshiba_class_init},
        {class_pred_optane_2700, optane_2700_class_init},
        {class_pred_optane_4140, optane_4140_class_init},
        {class_pred_hgst, hgst_class_init},
        {class_pred_hgst_swonly, hgst_class_init},
        {class_pred_supported, nullptr},
    };
    // Clears count as well, so a second call re-registers from the first slot instead of
    // appending.
    std::memset(table, 0, sizeof *table);
    for (const auto& c : classes)
        if (nvme_class_register(table, c.pred, c.init) != 0) return -1;
    return 0;
}

int nvme_set_feature(int fd, std::uint64_t value, const nvme_class* cls) {
    alignas(8) std::uint8_t payload[NVME_CMD_BUF_SIZE] = {};
    nvme_admin_cmd cmd;
    nvme_build_admin_cmd(&cmd, NVME_ADMIN_SET_FEATURES, cls->query_cdw10, value, payload, sizeof payload, cls);
    // A negative value means the ioctl itself failed and errno is read; a positive value is a
    // status the controller returned, reported on its own.
    const int status = nvme_send_admin_cmd_status(fd, &cmd);
    if (status < 0) {
        int e = errno;
        std::fprintf(stderr, "failed to set feature 0x%x for fd %d, reason %d [%s]\n", cmd.cdw10, fd, e,
                     std::strerror(e));
        return -1;
    }
    if (status > 0) {
        std::fprintf(stderr, "failed to set feature 0x%x for fd %d: controller status 0x%x\n", cmd.cdw10, fd,
                     static_cast<unsigned>(status));
        return -1;
    }
    return 0;
}

int toshiba_prepare(int fd, std::uint64_t* saved) {
    // The hook signature carries no class, so a Toshiba record is rebuilt locally with the same
    // set-up routine.
    nvme_class toshiba;
    nvme_class_setup(&toshiba, class_pred_toshiba, toshiba_class_init);
    alignas(8) std::uint8_t buf[NVME_CMD_BUF_SIZE] = {};
    nvme_admin_cmd cmd;
    nvme_build_admin_cmd(&cmd, toshiba.vendor_opcode, NVME_FEAT_TOSHIBA_MAX_LBA, 0, buf, sizeof buf, &toshiba);
    // A setting the drive did not report is never written back.
    if (nvme_send_admin_cmd_status(fd, &cmd) != 0) {
        std::fprintf(stderr, "failed to query device\n");
        return -1;
    }
    *saved = toshiba.value_decode(buf, cmd.result);
    // toshiba_set_encode passes all-ones through, opening the setting to its largest value. If
    // this write fails, saved is already filled but -1 is returned, so the query does not run.
    return nvme_set_feature(fd, ~std::uint64_t{0}, &toshiba);
}

int toshiba_restore(int fd, std::uint64_t saved) {
    nvme_class toshiba;
    nvme_class_setup(&toshiba, class_pred_toshiba, toshiba_class_init);
    return nvme_set_feature(fd, saved, &toshiba);
}

int nvme_query_max_native(int fd, const nvme_class* cls, nvme_capacity_range* range) {
    std::uint64_t saved = 0;
    // A failed prepare returns before the query, so restore runs only after a successful prepare.
    if (cls->prepare(fd, &saved) != 0) {
        std::fprintf(stderr, "failed to prepare the device for max native lba, fd %d\n", fd);
        return 1;
    }
    alignas(8) std::uint8_t buf[NVME_CMD_BUF_SIZE] = {};
    nvme_admin_cmd cmd;
    nvme_build_admin_cmd(&cmd, cls->query_opcode, cls->query_cdw10, 0, buf, sizeof buf, cls);
    const bool queried = nvme_send_admin_cmd(fd, &cmd) == 0;
    // The device gets its setting back whether or not the query went through.
    const bool restored = cls->restore(fd, saved) == 0;
    if (!restored) std::fprintf(stderr, "failed to restore the device after max native lba\n");
    if (!queried) std::fprintf(stderr, "failed to query device\n");
    if (!queried || !restored) return 1;
    // range is written only when both steps succeeded, and buf is local, so restoring the drive
    // does not disturb the data already read.
    range->max = cls->range_max(buf, cmd.result);
    range->low = cls->range_low(buf, cmd.result);
    return 0;
}

std::uint64_t nvme_ns_capacity_bytes(const void* ns) {
    const nvme_lba_format f = nvme_ns_lbaf(ns, nvme_ns_format_index(ns));
    // An lbads of 64 or more cannot be shifted within 64 bits, so it gives 0, as an overflowing
    // product does. For example, NCAP 1,000,000 with lbads 12 gives 4,096,000,000 bytes.
    if (f.lbads >= 64) return 0;
    std::uint64_t bytes;
    if (__builtin_mul_overflow(nvme_le64(ns, NVME_ID_NS_NCAP), std::uint64_t{1} << f.lbads, &bytes)) return 0;
    return bytes;
}

nvme_capacity_range nvme_get_capacity(int fd, std::uint32_t nsid, const nvme_class* cls) {
    nvme_capacity_range range{0, 0};
    // Only the two vendor-query modes ask the drive directly; a failed query resets low as well as
    // max.
    if (cls->query_mode == NVME_CLASS_QUERY_FEATURE || cls->query_mode == NVME_CLASS_QUERY_LOG) {
        if (nvme_query_max_native(fd, cls, &range) != 0) {
            std::fprintf(stderr, "failed to query device for capacity range\n");
            range = {0, 0};
        }
    }
    // A zero maximum falls back to TNVMCAP, whether it comes from no vendor query, a failed query
    // or a decoder that returned 0.
    if (range.max == 0) {
        alignas(8) std::uint8_t ctrl[NVME_IDENTIFY_DATA_SIZE];
        if (nvme_identify_ctrl(fd, ctrl) != 0) {
            std::fprintf(stderr, "failed to identify controller, fd %d\n", fd);
        } else if (nvme_le64(ctrl, NVME_ID_CTRL_TNVMCAP + 8) != 0) {
            std::fprintf(stderr, "upper part of tnvmcap is not null! we don't support this scenario\n");
            // A capacity above 64 bits gives max 0 and also skips the namespace fallback.
            return {range.low, 0};
        } else {
            range.max = nvme_le64(ctrl, NVME_ID_CTRL_TNVMCAP);
        }
    }
    // Reached when Identify Controller failed or TNVMCAP is 0.
    if (range.max == 0) {
        alignas(8) std::uint8_t ns[NVME_IDENTIFY_DATA_SIZE];
        if (nvme_identify_ns(fd, ns, nsid) != 0)
            std::fprintf(stderr, "failed to identify namespace, fd %d\n", fd);
        else
            range.max = nvme_ns_capacity_bytes(ns);
    }
    return range;
}

std::uint64_t nvme_capacity_bytes(int fd) {
    // Needs nvme_dev_init to have set nvme_nsid and nvme_cur_class, and nvme_cur_class is
    // dereferenced without a check.
    return nvme_get_capacity(fd, static_cast<std::uint32_t>(nvme_nsid), nvme_cur_class).max;
}
