// Pure parts of flashprep: admin command builder, class encoders and decoders, class registry, capacity
// from Identify data, best LBA format, distribution and kernel checks, time-outs and the vendor word.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flashprep_actions.h"
#include "format_decisions.h"
#include "nvme_admin.h"
#include "nvme_capacity.h"
#include "output_capture.h"
#include "proc.h"
#include "vpci_test_util.h"

namespace {

// Every device built here carries the same class code 0x010802, so only the four vendor and
// subsystem IDs differ between cases.
vpci_dev make_dev(unsigned v, unsigned d, unsigned sv, unsigned sd) { return make_pci_dev(v, d, sv, sd, 0x010802); }

// The class is set up with class_pred_supported as its predicate and the given init; a null init
// yields a class with no vendor setup, used below as the plain class.
nvme_class make_class(nvme_class_init_fn init) {
    nvme_class cls;
    nvme_class_setup(&cls, class_pred_supported, init);
    return cls;
}

// Each case expects the builder to fill every command field itself; opcodes it does not accept
// yield an all-zero command plus a message on stderr.
TEST(FlashprepAdmin, BuilderByOpcode) {
    const nvme_class intel = make_class(intel_class_init), hgst = make_class(hgst_class_init),
                     plain = make_class(nullptr), toshiba = make_class(toshiba_class_init);
    // Sized and aligned like the real command buffer so that length and address checks match what
    // the builder sees in use.
    alignas(8) std::uint8_t buf[NVME_CMD_BUF_SIZE] = {};
    const struct {
        const char* what;
        std::uint8_t opcode;
        std::uint32_t cdw10;
        std::uint64_t arg;
        std::uint32_t len;
        const nvme_class* cls;
        std::uint8_t want_opcode;
        std::uint32_t nsid, want_cdw10, cdw11, cdw12, cdw13;
    } cases[] = {
        {"identify ns", 0x06, 0, 7, 4096, nullptr, 0x06, 7, 0, 0, 0, 0},
        {"identify ctrl", 0x06, 1, 0, 4096, nullptr, 0x06, 0, 1, 0, 0, 0},
        {"delete sq", 0x00, 0x55, 0x1234567890ull, 0, nullptr, 0x00, 0, 0x34567890, 0, 0, 0},
        {"delete cq", 0x04, 0x55, 9, 0, nullptr, 0x04, 0, 9, 0, 0, 0},
        {"hgst log page", 0x02, 0xC2, 0, 8192, &hgst, 0x02, 0xFFFFFFFF, 0x07FF00C2, 0, 0, 0},
        {"plain log page", 0x02, 0xC2, 0, 8192, &plain, 0x02, 0, 0xC2, 0, 0, 0},
        {"intel set features", 0x09, 0xC2, 0x123456789A00ull, 8192, &intel, 0x09, 0, 0xC2, 0x1A2B3C4D, 0x09, 0},
        {"get features", 0x0A, 0xC2, 99, 8192, &intel, 0x0A, 0, 0xC2, 0, 0, 0},
        {"hgst vendor", 0xCC, 0x11, 0, 0, &hgst, 0xCC, 0, 0x11, 0, 3, 0},
        {"toshiba vendor via get features", 0x0A, 0xF7, 0, 8192, &toshiba, 0x0A, 0, 0xF7, 0, 0, 0},
        {"unknown opcode", 0x55, 0x11, 0, 8192, &hgst, 0x00, 0, 0, 0, 0, 0},
        {"unknown opcode without class", 0xCC, 0x11, 0, 0, nullptr, 0x00, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case so one case's data cannot leak into the next.
        std::memset(buf, 0, sizeof buf);
        nvme_admin_cmd cmd;
        // Filled with 0xEE so any field the builder leaves untouched shows up as a nonzero
        // mismatch.
        std::memset(&cmd, 0xEE, sizeof cmd);
        // The builder's stderr is captured so the blanking message can be compared exactly.
        const std::string err =
            tsupport::stderr_of([&] { nvme_build_admin_cmd(&cmd, c.opcode, c.cdw10, c.arg, buf, c.len, c.cls); });
        EXPECT_EQ(cmd.opcode, c.want_opcode);
        EXPECT_EQ(cmd.nsid, c.nsid);
        EXPECT_EQ(cmd.cdw10, c.want_cdw10);
        EXPECT_EQ(cmd.cdw11, c.cdw11);
        EXPECT_EQ(cmd.cdw12, c.cdw12);
        EXPECT_EQ(cmd.cdw13, c.cdw13);
        // The builder never sets a time-out; callers that need one must set it afterwards.
        EXPECT_EQ(cmd.timeout_ms, 0u);
        EXPECT_EQ(cmd.flags | cmd.rsvd1 | cmd.cdw2 | cmd.cdw3 | cmd.metadata_len | cmd.cdw14 | cmd.cdw15 | cmd.result,
                  0u);
        EXPECT_EQ(cmd.metadata, 0u);
        // Length and address are kept even when the command is blanked: the unknown-opcode case
        // still expects data_len 8192.
        EXPECT_EQ(cmd.data_len, c.len);
        EXPECT_EQ(cmd.addr, c.len ? reinterpret_cast<std::uintptr_t>(buf) : 0u);
        // Delete sq legitimately has opcode 0, so a case counts as blanked only when a nonzero
        // opcode came out as 0.
        if (c.want_opcode == 0 && c.opcode != 0) {
            char msg[64];
            std::snprintf(msg, sizeof msg, "invalid opcode 0x%x, blanking cmd\n", c.opcode);
            EXPECT_EQ(err, msg);
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

// Traces each class's page encoders and decoders against fixed numbers.
TEST(FlashprepClasses, EncodersAndDecoders) {
    alignas(8) std::uint8_t data[NVME_CMD_BUF_SIZE] = {};
    nvme_put_le64(data, 0, 1000);
    // With 1000 in the page, an argument of 0 decodes 1000 × 512 = 512000, while an argument of 7
    // gives 7 × 512 = 3584.
    EXPECT_EQ(intel_max_lba_decode(data, 0), 512000u);
    EXPECT_EQ(intel_max_lba_decode(data, 7), 3584u);

    std::uint32_t c11 = 0, c12 = 0, c13 = 0;
    // A size of 12388 bytes is stored as 24 units of 512 at byte 4 with the tag in byte 0, and the
    // call returns a transfer length of 8192.
    EXPECT_EQ(toshiba_set_encode(3 * 4096 + 100, data, 0xF7, &c11, &c12, &c13), 8192u);
    EXPECT_EQ(data[0], 0xF7);
    EXPECT_EQ(nvme_le64(data, 4), 24u);
    EXPECT_EQ(toshiba_max_decode(data, 0), 24u * 512);
    // The all-ones value is stored unscaled and leaves the three dwords at zero.
    toshiba_set_encode(~0ull, data, 0xF7, &c11, &c12, &c13);
    EXPECT_EQ(nvme_le64(data, 4), ~0ull);
    EXPECT_EQ(c11 | c12 | c13, 0u);
    data[0] = 0;
    std::uint32_t cdw10 = 0xAB, nsid = 3;
    // The cdw10 value lands in byte 0 of the page and nsid is left as it was.
    toshiba_log_encode(data, &cdw10, &nsid);
    EXPECT_EQ(data[0], 0xAB);
    EXPECT_EQ(nsid, 3u);

    // Decimal gigabytes: 960 × 10^9 bytes.
    EXPECT_EQ(hgst_gb_decode(data, 960), 960000000000ull);
    // One byte over 2 GB rounds up to 3 in cdw13, while exactly 2 × 10^9 stays at 2.
    EXPECT_EQ(hgst_gb_encode(2000000001ull, data, 0, &c11, &c12, &c13), 0u);
    EXPECT_EQ(c12, 0x103u);
    EXPECT_EQ(c13, 3u);
    hgst_gb_encode(2000000000ull, data, 0, &c11, &c12, &c13);
    EXPECT_EQ(c13, 2u);

    // 0 and 1 both map to 0; from 2 upward the result is the largest power of two not above the
    // value, e.g. 1000 → 512, and the all-ones value → 2^63.
    const std::uint64_t pow2[][2] = {
        {0, 0}, {1, 0}, {2, 2}, {3, 2}, {4, 4}, {8, 8}, {15, 8}, {1000, 512}, {~0ull, 1ull << 63}};
    for (const auto& p : pow2) EXPECT_EQ(pow2_floor(p[0]), p[1]) << p[0];
}

// An HGST capacity page of exactly len bytes holding the entries (length, key, value bytes).
std::vector<std::uint8_t> hgst_page(std::size_t len, const std::vector<std::vector<std::uint32_t>>& entries) {
    // The first 8 bytes are left zero as a header; entries follow from offset 8.
    std::vector<std::uint8_t> page(len, 0);
    std::size_t off = 8;
    for (const auto& e : entries) {
        // Each 32-bit word is written little-endian, and words that would run past len are
        // dropped, so a page can end in the middle of an entry.
        for (std::size_t i = 0; i < e.size() && off + 4 <= len; ++i, off += 4)
            for (int b = 0; b < 4; ++b) page[off + b] = static_cast<std::uint8_t>(e[i] >> (8 * b));
    }
    return page;
}

// An entry's length counts its length and key words, so 12 carries one value word and 16 carries
// two, low word first.
TEST(FlashprepClasses, HgstEntryWalk) {
    const struct {
        const char* what;
        std::size_t len;
        std::vector<std::vector<std::uint32_t>> entries;
        std::uint32_t key;
        std::uint64_t want;
    } cases[] = {
        {"32-bit value", 64, {{12, 5, 0x1234}}, 5, 0x1234},
        {"64-bit value", 64, {{12, 6, 1}, {16, 5, 0x89ABCDEF, 0x12}}, 5, 0x1289ABCDEFull},
        {"other length", 64, {{20, 5, 1, 2, 3}}, 5, 0},
        {"key absent", 64, {{12, 6, 1}, {12, 7, 2}}, 5, 0},
        {"zero length ends the walk", 64, {{12, 6, 1}, {0, 5, 2}}, 5, 0},
        {"entry beyond the data", 28, {{12, 6, 1}, {16, 5, 2, 3}}, 5, 0},
        {"entry ends at the data end", 28, {{12, 6, 1}, {8, 9}}, 9, 0},
        {"header beyond the data", 24, {{12, 6, 1}}, 5, 0},
        {"value at the very end", 32, {{12, 6, 1}, {12, 5, 77}}, 5, 77},
        {"page too short for a header", 12, {}, 5, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> page = hgst_page(c.len, c.entries);
        EXPECT_EQ(hgst_tlv_value(page.data(), page.size(), c.key), c.want) << c.what;
    }
    // The page is copied into a full command-size buffer, the size the decoders are given in use.
    alignas(8) std::uint8_t full[NVME_CMD_BUF_SIZE] = {};
    std::vector<std::uint8_t> p = hgst_page(64, {{12, 6, 10}, {16, 5, 0, 1}});
    std::memcpy(full, p.data(), p.size());
    // The max decoder reads key 5 as two words {0, 1}, giving 2^32, and the low decoder reads key
    // 6, giving 10.
    EXPECT_EQ(hgst_max_decode(full, 0), 1ull << 32);
    EXPECT_EQ(hgst_low_decode(full, 0), 10u);
}

TEST(FlashprepClasses, RegistryOrderAndSelection) {
    // Static storage starts zeroed before nvme_classes_init fills it.
    static nvme_class_table table;
    ASSERT_EQ(nvme_classes_init(&table), 0);
    ASSERT_EQ(table.count, 7);
    const struct {
        vpci_dev dev;
        int index;
        std::uint32_t tag, mode;
        std::uint8_t query_opcode, vendor_opcode;
        std::uint32_t query_cdw10;
    } cases[] = {
        {make_dev(0x8086, 0x0953, 0x8086, 0x3702), 0, 0xC1, 1, 0x0A, 0x0A, 0xC2},
        {make_dev(0x1179, 0x010E, 0x1179, 0x0001), 1, 0xF7, 1, 0x0A, 0x0A, 0xF7},
        {make_dev(0x8086, 0x2701, 0x8086, 0x0000), 2, 0xC1, 1, 0x0A, 0x0A, 0xC2},
        {make_dev(0x8086, 0x4140, 0x8086, 0xAF08), 3, 0xC1, 0, 0x0A, 0x0A, 0xC2},
        {make_dev(0x1C58, 0x0023, 0x1C58, 0x8823), 4, 0xC2, 2, 0x02, 0xCC, 0xC2},
        {make_dev(0x1C58, 0x0023, 0x1C58, 0x0023), 5, 0xC2, 2, 0x02, 0xCC, 0xC2},
        {make_dev(0x144D, 0xA808, 0x144D, 0xA801), 6, 0, 0, 0, 0, 0},
        {make_dev(0x1234, 0x5678, 0x0000, 0x0000), 6, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const nvme_class* cls = nvme_class_select(&table, &c.dev);
        ASSERT_EQ(cls, &table.classes[c.index]) << c.index;
        EXPECT_EQ(cls->vendor_tag, c.tag);
        EXPECT_EQ(cls->query_mode, c.mode);
        EXPECT_EQ(cls->query_opcode, c.query_opcode);
        EXPECT_EQ(cls->vendor_opcode, c.vendor_opcode);
        EXPECT_EQ(cls->query_cdw10, c.query_cdw10);
        // Every class in the table, the fallback included, reports format_needed as 1.
        EXPECT_EQ(cls->format_needed, 1u);
    }
    // The hooks are compared by address, so they must be the very functions named.
    EXPECT_EQ(table.classes[1].prepare, toshiba_prepare);
    EXPECT_EQ(table.classes[1].restore, toshiba_restore);
    EXPECT_EQ(table.classes[4].round_size, pow2_floor);
    EXPECT_EQ(table.classes[5].range_max, hgst_max_decode);
    EXPECT_EQ(table.classes[0].range_max, intel_max_lba_decode);
}

// An Identify Namespace image with NLBAF, FLBAS and descriptors {ms, lbads, rp}.
std::vector<std::uint8_t> ns_image(unsigned nlbaf, unsigned flbas, const std::vector<nvme_lba_format>& lbaf,
                                   std::uint64_t ncap = 0) {
    // Everything not set below stays zero.
    std::vector<std::uint8_t> ns(NVME_IDENTIFY_DATA_SIZE, 0);
    ns[NVME_ID_NS_NLBAF] = static_cast<std::uint8_t>(nlbaf);
    ns[NVME_ID_NS_FLBAS] = static_cast<std::uint8_t>(flbas);
    nvme_put_le64(ns.data(), NVME_ID_NS_NCAP, ncap);
    // Each descriptor takes 4 bytes: the metadata size as 16-bit little-endian, then lbads, then
    // rp.
    for (std::size_t i = 0; i < lbaf.size(); ++i) {
        const std::size_t off = NVME_ID_NS_LBAF + 4 * i;
        ns[off] = static_cast<std::uint8_t>(lbaf[i].ms);
        ns[off + 1] = static_cast<std::uint8_t>(lbaf[i].ms >> 8);
        ns[off + 2] = lbaf[i].lbads;
        ns[off + 3] = lbaf[i].rp;
    }
    return ns;
}

// count LBA formats: 1 is 512 bytes with 8 bytes of metadata, the last 4096 bytes and the best, the others
// 512 bytes at a lower performance.
std::vector<nvme_lba_format> lba_formats(std::size_t count) {
    // Needs count of at least 2, since index 1 is overwritten; with count 2 the last entry
    // replaces index 1.
    std::vector<nvme_lba_format> f(count, {0, 9, 3});
    f[1] = {8, 9, 1};
    f[count - 1] = {0, 12, 0};
    return f;
}

// Expected picks: {0,9,0} versus {0,12,0} gives 1, and {0,9,2},{8,12,0},{0,12,1} gives 2, passing
// over the 4096-byte format that has metadata. With NLBAF 0 only format 0 is considered.
TEST(FlashprepFormat, BestLbaFormat) {
    const struct {
        std::vector<nvme_lba_format> lbaf;
        unsigned nlbaf;
        unsigned best;
    } cases[] = {
        {{{0, 9, 2}, {0, 12, 0}}, 1, 1}, {{{0, 9, 0}, {0, 12, 0}}, 1, 1},
        {{{0, 12, 0}, {0, 9, 0}}, 1, 0}, {{{0, 9, 1}, {0, 13, 1}}, 1, 0},
        {{{8, 9, 0}, {0, 9, 1}}, 1, 0},  {{{0, 9, 2}, {8, 12, 0}, {0, 12, 1}}, 2, 2},
        {{{0, 9, 2}, {0, 12, 0}}, 0, 0}, {{{0, 9, 0}, {0, 9, 0}, {0, 12, 0}}, 2, 2},
    };
    for (const auto& c : cases) {
        auto ns = ns_image(c.nlbaf, 0, c.lbaf);
        EXPECT_EQ(nvme_best_lba_format(ns.data(), static_cast<std::uint8_t>(c.nlbaf)), c.best);
    }
    // NLBAF 255 over 64 descriptors still yields 63, the 4096-byte format placed last.
    std::vector<nvme_lba_format> many(64, {0, 9, 3});
    many[63] = {0, 12, 0};
    auto ns = ns_image(255, 0, many);
    EXPECT_EQ(nvme_best_lba_format(ns.data(), 255), 63);
}

TEST(FlashprepFormat, FormatIndexBits) {
    // {FLBAS, NLBAF, index}: bits 5-6 count as index bits 4-5 only when the index they form is at most NLBAF;
    // bit 4 (metadata at the end of the block) and bit 7 never count.
    const unsigned in_use[][3] = {
        {0x01, 2, 1},
        {0x21, 17, 17},
        {0x31, 17, 17},
        {0x20, 16, 16},
        {0x10, 16, 0},
        {0x61, 49, 49},
        {0x0F, 15, 15},
        {0x7F, 63, 63},
        {0x60, 63, 48},
        {0x8F, 15, 15},
        {0x40, 63, 32},
        {0x61, 63, 49},
        // Bits 5-6 set beyond the namespace's formats: reserved, bits 0-3 alone name the format.
        {0x21, 2, 1},
        {0x61, 2, 1},
        {0x20, 1, 0},
        {0x61, 1, 1},
        {0x20, 15, 0},
        {0x2F, 15, 15},
        {0x21, 16, 1},
        {0x61, 48, 1},
        {0x7F, 62, 15},
        {0xA0, 15, 0},
        {0x20, 255, 16},
    };
    for (const auto& c : in_use)
        EXPECT_EQ(nvme_flbas_format_index(static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1])), c[2])
            << std::hex << c[0] << " " << std::dec << c[1];
    // The image's own NLBAF decides.
    const unsigned images[][3] = {{16, 0x20, 16}, {15, 0x20, 0}, {2, 0x61, 1}};
    for (const auto& c : images) {
        auto ns = ns_image(c[0], c[1], lba_formats(c[0] + 1));
        EXPECT_EQ(nvme_ns_format_index(ns.data()), c[2]) << c[0] << " " << std::hex << c[1];
    }
    // The index's low four bits stay in bits 0 to 3 and its bits 4 and 5 move to bits 12 and 13,
    // e.g. 33 (binary 100001) gives 0x2001.
    const std::uint32_t cdw10[][2] = {{0, 0},       {1, 1},       {15, 0xF},   {16, 0x1000},
                                      {17, 0x1001}, {33, 0x2001}, {63, 0x300F}};
    for (const auto& c : cdw10) EXPECT_EQ(nvme_format_index_cdw10(c[0]), c[1]) << c[0];
}

TEST(FlashprepFormat, NamespaceCapacity) {
    // Capacity is NCAP times 2^lbads of the format in use: 1000 × 4096 = 4096000.
    auto ns = ns_image(1, 1, {{0, 9, 0}, {0, 12, 0}}, 1000);
    EXPECT_EQ(nvme_ns_capacity_bytes(ns.data()), 4096000u);
    // Bit 4 of FLBAS does not select a format, so format 0 (512 bytes) applies.
    ns = ns_image(1, 0x10, {{0, 9, 0}, {0, 12, 0}}, 1000);
    EXPECT_EQ(nvme_ns_capacity_bytes(ns.data()), 512000u);
    // Shift sizes of 64 and above yield 0.
    ns = ns_image(0, 0, {{0, 200, 0}}, 1000);
    EXPECT_EQ(nvme_ns_capacity_bytes(ns.data()), 0u);
    ns = ns_image(0, 0, {{0, 64, 0}}, 1);
    EXPECT_EQ(nvme_ns_capacity_bytes(ns.data()), 0u);
    ns = ns_image(0, 0, {{0, 63, 0}}, 1);
    EXPECT_EQ(nvme_ns_capacity_bytes(ns.data()), 1ull << 63);
    // (2^52 + 2^20) × 4096 exceeds 64 bits, so the result is 0 rather than a wrapped value.
    ns = ns_image(0, 0, {{0, 12, 0}}, (1ull << 52) + (1ull << 20));
    EXPECT_EQ(nvme_ns_capacity_bytes(ns.data()), 0u);

    // Extended format indexes 17 and 16 reach the 4096-byte last descriptor.
    ns = ns_image(17, 0x21, lba_formats(18), 1000);
    EXPECT_EQ(nvme_ns_capacity_bytes(ns.data()), 4096000u);
    ns = ns_image(16, 0x20, lba_formats(17), 1000);
    EXPECT_EQ(nvme_ns_capacity_bytes(ns.data()), 4096000u);
}

// Compared against FORMAT_REF_KERNEL; the expected answers show that 6.1.0-18 fails while a bare
// 3.10.0 passes, and that a major number too large for 64 bits is accepted.
TEST(FlashprepFormat, KernelRelease) {
    const struct {
        const char* release;
        int want;
    } cases[] = {
        {"3.10.0-514.el7.x86_64", 1},
        {"3.10.0-693.el7.x86_64", 1},
        {"3.10.0-327.el7.x86_64", 0},
        {"4.18.0-305.el8.x86_64", 0},
        {"4.18.0-553.el8.x86_64", 1},
        {"6.1.0-18-amd64", 0},
        {"3.10.0", 1},
        {"2.6.32-754", 0},
        {"3.10.0.514", 1},
        {"99999999999999999999.10.0-600", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(kernel_release_at_least(c.release, FORMAT_REF_KERNEL), c.want) << c.release;
}

// Expected answers: an unquoted ID is ignored, text after the closing quote is dropped, an empty
// ID is skipped for a later one, and a value stops at a space.
TEST(FlashprepFormat, DistributionId) {
    const struct {
        std::string text;
        const char* want;
    } os[] = {
        {"NAME=\"Red Hat\"\nID=\"rhel\"\nVERSION_ID=\"7.9\"\n", "rhel"},
        {"ID=fedora\nVERSION_ID=38\n", ""},
        {"VERSION_ID=\"7\"\nID=\"centos\" \n", "centos"},
        {"ID=\"sles_sap-15\"x\n", "sles_sap-15"},
        {"ID=\"\"\nID=\"debian\"\n", "debian"},
        {"ID=\"open suse\"\n", "open"},
        {"", ""},
        {std::string(600, 'x') + "ID=\"rhel\"\n", ""},
        {std::string(510, 'x') + "ID=\"rhel\"\n", "rhel"},
    };
    for (const auto& c : os) EXPECT_EQ(os_release_id_in(c.text), c.want) << c.text.substr(0, 40);
    // The first word is taken after leading whitespace and lowercased; 600 characters give 511, so
    // the word is capped there.
    EXPECT_EQ(issue_id_in("CentOS Linux release 7\n"), "centos");
    EXPECT_EQ(issue_id_in("\n  Fedora\tx"), "fedora");
    EXPECT_EQ(issue_id_in(""), "");
    EXPECT_EQ(issue_id_in(std::string(600, 'A')), std::string(511, 'a'));
}

TEST(FlashprepFormat, TimeoutsAndOptaneAnswer) {
    // 1500 per whole decimal gigabyte: 375083606016 bytes is 375 GB, giving 562500, while anything
    // under 10^9 bytes gives 0.
    EXPECT_EQ(optane_format_timeout(375083606016ull), 562500u);
    EXPECT_EQ(optane_format_timeout(750156374016ull), 1125000u);
    EXPECT_EQ(optane_format_timeout(999999999ull), 0u);
    EXPECT_EQ(optane_format_timeout(0), 0u);

    // Images vary the format in use: 512 with metadata, 512 without, 8192-byte blocks, and a
    // metadata format that is itself the best.
    auto meta512 = ns_image(1, 0, {{8, 9, 1}, {0, 12, 0}});
    auto plain512 = ns_image(1, 0, {{0, 9, 1}, {0, 12, 0}});
    auto big = ns_image(1, 0, {{0, 13, 1}, {0, 12, 0}});
    auto meta_best = ns_image(0, 0, {{8, 9, 0}});
    auto format17 = ns_image(17, 0x21, lba_formats(18));
    // 17 formats: 0 with metadata, 16 the best, of 8192 bytes, in use.
    std::vector<nvme_lba_format> seventeen(17, {0, 9, 3});
    seventeen[0] = {8, 9, 1};
    seventeen[16] = {0, 13, 0};
    auto best16 = ns_image(16, 0x20, seventeen);
    const struct {
        const char* what;
        std::optional<std::string> distro;
        int kernel_ok;
        const void* ns;
        int want;
    } cases[] = {
        {"metadata format", "debian", 1, meta512.data(), 1},
        {"512 without metadata", "debian", 1, plain512.data(), 0},
        {"8192-byte blocks", "debian", 1, big.data(), 1},
        {"metadata format that is also the best", "debian", 1, meta_best.data(), 0},
        {"format 17 in use: 4096 without metadata", "debian", 1, format17.data(), 0},
        {"17 formats: best format 16 in use", "debian", 1, best16.data(), 0},
        {"rhel on an old kernel", "rhel", 0, meta512.data(), 0},
        {"rhel on a new kernel", "rhel", 1, meta512.data(), 1},
        {"fedora on an old kernel", "fedora", 0, meta512.data(), 0},
        {"unknown distribution, old kernel", "debian", 0, meta512.data(), 1},
        {"no distribution id", std::nullopt, 0, meta512.data(), 1},
        {"namespace unreadable", "fedora", 1, nullptr, 1},
        {"namespace unreadable, centos old kernel", "centos", 0, nullptr, 0},
        {"case matters", "RHEL", 0, meta512.data(), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(optane_format_needed(1, c.distro, c.kernel_ok, c.ns), c.want) << c.what;
}

// The reader looks at offset 0x580000, so the file is padded with that many bytes before the
// section text.
TEST(FlashprepQuery, BootImageConfigSection) {
    tsupport::TempDir dir;
    std::string image(0x580000, 'x');
    tsupport::write_file(dir / "image", image + "[tulm]\n");
    tsupport::write_file(dir / "short", "short");
    const struct {
        const char* file;
        std::size_t n;
        int status;
        std::string want;
    } cases[] = {
        {"image", 4, 0, std::string("[tul")},
        {"image", 10, 0, std::string("[tulm]\n\0\0\0", 10)},
        {"short", 4, 1, std::string(4, '\0')},
    };
    for (const auto& c : cases) {
        std::FILE* f = std::fopen((dir / c.file).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string buf(c.n, '?');
        EXPECT_EQ(read_image_config(f, buf.data(), c.n), c.status) << c.file;
        EXPECT_EQ(buf, c.want) << c.file;
        std::fclose(f);
    }
}

// The length covers the first word, ending at a space or comma; a trailing dash is dropped while
// an inner dot is kept, "..." keeps one dot, and a null name gives 0.
TEST(FlashprepQuery, VendorWord) {
    const struct {
        const char* name;
        const char* want;
    } cases[] = {
        {"Samsung Electronics Co Ltd", "Samsung"},
        {"HGST, Inc.", "HGST"},
        {"Amazon.com, Inc.", "Amazon.com"},
        {"Intel Corporation", "Intel"},
        {"Toshiba", "Toshiba"},
        {"X", "X"},
        {"...", "."},
        {"", ""},
        {"ACME Inc.", "ACME"},
        {"Foo-", "Foo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(c.name, static_cast<std::size_t>(vendor_word_length(c.name))), c.want) << c.name;
    EXPECT_EQ(vendor_word_length(nullptr), 0);
}

}  // namespace
