// romgate's supported CPU list, branding, disk signature and USB controller options against the hwi
// device model.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "branding_file.h"
#include "hwi_scenario.h"
#include "hwirig.h"
#include "loop_device.h"
#include "proc.h"
#include "source_lines.h"
#include "text_lines.h"

namespace {

// A hwi device at revision 9 on four boards with six CPUs; extra adds scenario lines.
std::string hwi(const std::string& extra = "") {
    // The three regions are given by name so that the register region, an unused one and the
    // window are all in place; a device with fewer than three is refused, as too_few_regions in
    // the query tests shows.
    tsupport::HwiScenario sc;
    sc.regions = {tsupport::kHwiRegisters, tsupport::kHwiUnused, tsupport::kHwiWindow};
    sc.lines = "reg 0x08 1234\nreg 0x10 0x80000305\n" + extra;
    return sc.text();
}

std::string romgate() { return tsupport::bin("romgate"); }

using tsupport::lines_of;

TEST(CpuTypes, ListsEverySupportedModelInTableOrder) {
    REQUIRE_ROOT();
    hwirig::Rig rig(hwi());
    auto r = rig.run({romgate(), "-C"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");  // the last row, then the end-of-run newline
    // Dropping the end-of-run newline leaves only the rows for lines_of.
    auto lines = lines_of(r.out.substr(0, r.out.size() - 1));
    // 393 rows: 355 of the first vendor, then 38 of the second, the same totals that
    // EveryRowPrintsItsModelInTableOrder asserts.
    ASSERT_EQ(lines.size(), 393u);
    EXPECT_EQ(lines.front(), "Intel.* X5690");
    EXPECT_EQ(lines[354], "Intel.* i9-10900KF");
    EXPECT_EQ(lines[355], "AMD.* 6176");
    EXPECT_EQ(lines.back(), "AMD.* 6370P HE");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Intel.* Gold"), 66);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Intel.* Platinum"), 29);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Intel.* 64-bit"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "AMD.* 6180 SE"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("AMD.* ", 0) == 0; }),
              38);
    // Of the reads logged with the "R 0x0" prefix, -C makes only the topology read that every run
    // does.
    EXPECT_EQ(rig.log_lines("R 0x0"), std::vector<std::string>{"R 0x010 4 0x80000305"});
}

// The printed part of every supported model in table order; "Gold (34)" stands for 34 rows.
const char* const kIntelModels =
    "X5690; X5687; X5680; X5677; X5675; X5672; X5670; X5667; X5660; X5650; X5647; X5570; X5560; X5550; "
    "W5590; W5580; L5640; L5630; L5609; L5530; L5520; L5506; E5649; E5645; E5640; E5630; E5620; E5607; "
    "E5606; E5603; E5540; E5530; E5520; E5507; E5506; E5504; E5503; E5502; X7560; X7550; X7542; X6550; "
    "L7555; L7545; E7540; E7530; E7520; E6540; E6510; E5-2690; E5-2680; E5-2670; E5-2667; E5-2665; "
    "E5-2660; E5-2650; E5-2643; E5-2640; E5-2637; E5-2630; E5-2620; E5-2609; E5-2603; E5-2687W; "
    "E5-2650L; E5-2630L; E5-2697; E5-2695; E5-2690; E5-2680; E5-2670; E5-2667; E5-2660; E5-2658; "
    "E5-2650; E5-2643; E5-2640; E5-2637; E5-2630; E5-2620; E5-2609; E5-2603; E5-2687W; E5-2650L; "
    "E5-2648L; E5-2630L; E5-2628L; E5-2618L; E5-2698; E5-2697; E5-2695; E5-2690; E5-2683; E5-2680; "
    "E5-2670; E5-2667; E5-2660; E5-2650; E5-2643; E5-2640; E5-2637; E5-2630; E5-2623; E5-2620; E5-2609; "
    "E5-2603; E5-2687W; E5-2650L; E5-2630L; E5-2699; E5-2698; E5-2697; E5-2695; E5-2690 (2); E5-2683; "
    "E5-2680; E5-2667; E5-2660; E5-2658; E5-2650; E5-2643; E5-2640; E5-2637; E5-2630; E5-2623; E5-2620; "
    "E5-2609; E5-2603; E5-2697A; E5-2687W; E5-2650L; E5-2630L; E5-4650; E5-4640; E5-4620; E5-4617; "
    "E5-4610; E5-4607; E5-4603; E5-4650L; E5-4650; E5-4640; E5-4627; E5-4620; E5-4610; E5-4607; E5-4603; "
    "E5-4657L; E7-8870; E7-8860; E7-8850; E7-8837; E7-8830; E7-4870; E7-4860; E7-4850; E7-4830; E7-4820; "
    "E7-4807; E7-2870; E7-2860; E7-2850; E7-2830; E7-2820; E7-2803; E7-8867L; E7-8893; E7-8891; E7-8890; "
    "E7-8880; E7-8870; E7-8857; E7-8850; E7-4890; E7-4880; E7-4870; E7-4860; E7-4850; E7-4830; E7-4820; "
    "E7-4809; E7-2890; E7-2880; E7-2870; E7-2850; E7-8880L; E7-8890; E7-8867; E7-8860; E7-4830; E7-4820; "
    "E7-8894; E7-8893; E7-8891; E7-8890; E7-8880; E7-8870; E7-8867; E7-8860; E7-4850; E7-4830; E7-4820; "
    "E7-4809; X5492; X5482; X5472; X5470; X5460; X5450; X5365; X5355; L5430; L5420; L5410; L5335; L5320; "
    "L5318; L5310; E5472; E5462; E5450; E5440; E5430; E5420; E5410; E5405; E5345; E5335; E5320; E5310; "
    "64-bit; 5160; 5150; 5140; 5130; 5120; 5110; Platinum (13); Gold (34); Silver (10); Bronze; "
    "Platinum (16); Gold (32); Silver (8); Bronze (2); i9-10900KF";
// The second vendor's models, one row each, since none carries a count.
const char* const kAmdModels =
    "6176; 6174; 6172; 6168; 6140; 6136; 6134; 6128; 6180 SE; 6176 SE; 6166 HE; 6164 HE; 6132 HE; "
    "6128 HE; 6124 HE; 6276; 6274; 6272; 6238; 6234; 6220; 6212; 6204; 6282 SE; 6262 HE; 6380; 6378; "
    "6376; 6348; 6344; 6328; 6320; 6308; 6370P; 6338P; 6386 SE; 6366 HE; 6370P HE";

// The listing lines a vendor's models give.
std::vector<std::string> listing(const std::string& vendor, const std::string& models) {
    std::vector<std::string> out;
    std::istringstream in(models);
    // std::ws skips the space after each ';', getline reads up to the next ';', and the last item
    // ends at the end of the string; e.g. for "Gold (34)", " (" is found at 4, std::stoi("34)")
    // gives 34 by stopping at ')', and the item is cut to "Gold", giving 34 rows of vendor + ".*
    // Gold".
    for (std::string item; std::getline(in >> std::ws, item, ';');) {
        int count = 1;
        if (size_t open = item.find(" ("); open != std::string::npos) {
            count = std::stoi(item.substr(open + 2));
            item.resize(open);
        }
        out.insert(out.end(), size_t(count), vendor + ".* " + item);
    }
    return out;
}

TEST(CpuTypes, EveryRowPrintsItsModelInTableOrder) {
    REQUIRE_ROOT();
    hwirig::Rig rig(hwi());
    auto r = rig.run({romgate(), "-C"});
    auto want = listing("Intel", kIntelModels);
    auto amd = listing("AMD", kAmdModels);
    // Checking both totals first catches a mistyped model string before the long listing
    // comparison, whose failure would be harder to read.
    ASSERT_EQ(want.size(), 355u);
    ASSERT_EQ(amd.size(), 38u);
    want.insert(want.end(), amd.begin(), amd.end());
    EXPECT_EQ(lines_of(r.out.substr(0, r.out.size() - 1)), want);
}

// --Cpu is accepted as a unique prefix of Cpu_types_support_list, and romgate-read must give the
// same list.
TEST(CpuTypes, ReadBuildListsTheSame) {
    REQUIRE_ROOT();
    hwirig::Rig rig(hwi());
    auto a = rig.run({romgate(), "--Cpu"});
    auto b = rig.run({tsupport::bin("romgate-read"), "-C"});
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(b.status, 0);
}

// ---- Branding files, built here from literal offsets and scrambled by the test-side keystream
// (testbrand), independently of the tools' own code.

constexpr uint32_t kBase = 0x00BC1000;  // position of a branding section's first byte
// 0x3F000 is 258048 bytes, so the markers that branding_file sets at 5000 and 256082 lie inside a
// full section.
constexpr size_t kSection = 0x3F000;

// A scrambled branding file of len bytes with the vendor id and names; its checksum adds up over all
// but its last byte.
std::string branding_file(uint16_t vendor, size_t len = kSection) {
    // Built with an explicit length because the names hold NUL bytes, where a plain literal would
    // stop: 4 + 1 + 6 + 1 + 2 = 14 bytes.
    const std::string names("Acme\0Widget\0aw", 14);
    // The full section is built first and cut to len afterwards, so a short file keeps only the
    // bytes below len; len must be at least 78 for the byte at 77 to exist.
    std::string s(kSection, '\0');
    s[0] = 2;
    s[4] = char(vendor & 0xFF);
    s[5] = char(vendor >> 8);
    s.replace(6, names.size(), names);
    s[76] = 7;
    s[5000] = 'x';
    s[256082] = 'h';
    s.resize(len);
    // The last byte gets 'z' before the sum; for len 78 that byte is 77, which the checksum then
    // overwrites, so the file ends at the checksum.
    s[len - 1] = 'z';
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < len; ++i) sum = uint8_t(sum + uint8_t(s[i]));
    // Byte 77 is still zero when the sum is taken, so setting it to minus the sum makes bytes 0 to
    // len-2 add up to 0 modulo 256; flipping any of them, byte 77 included, breaks this.
    s[77] = char(uint8_t(0 - sum));
    // The result is scrambled with testbrand's keystream, starting from position kBase.
    return testbrand::scramble(s, kBase);
}

// Toggling the lowest bit changes the byte's value by one, so a byte under the checksum no longer
// balances.
std::string flipped(std::string s, size_t at) {
    s[at] = char(s[at] ^ 0x01);
    return s;
}

// The branding record at 0x1000 of the register region.
const std::string kRecordAt = "reg 0xe0 0x1000\nreg 0x1000 2\n";
// The vendor goes at 0x1004 as a decimal value of width 2, and the names go from 0x1006 as a
// quoted scenario string, in which callers separate names with a backslash-zero escape.
std::string record(uint16_t vendor, const std::string& names) {
    return kRecordAt + "reg 0x1004 " + std::to_string(vendor) + " 2\nstring 0x1006 \"" + names + "\"\n";
}

struct BrandCase {
    const char* name;
    std::string regs;               // scenario lines of the record
    std::string file;               // content of the branding file, written when an argument names it
    std::vector<std::string> args;  // "@F" is the file's path
    std::string out;
    int status;
    std::string err = "";
};

void PrintTo(const BrandCase& c, std::ostream* os) { *os << c.name; }

class Branding : public ::testing::TestWithParam<BrandCase> {};

TEST_P(Branding, PrintsAndEndsAsExpected) {
    REQUIRE_ROOT();
    const BrandCase& c = GetParam();
    hwirig::Rig rig(hwi(c.regs));
    std::vector<std::string> argv = {romgate()};
    // Each argument is copied so that "@F" can be replaced; the file is written only when an
    // argument names it, so missing_file's absent.bin never exists.
    for (auto a : c.args) {
        if (size_t at = a.find("@F"); at != std::string::npos) {
            a.replace(at, 2, "brand.bin");
            tsupport::write_file(rig.workdir() + "/brand.bin", c.file);
        }
        argv.push_back(a);
    }
    auto r = rig.run(argv);
    // mask_lines turns the source line numbers of -d traces into @L, as the expected debug lines
    // show, so the test does not depend on where the trace sits in the source.
    EXPECT_EQ(mask_lines(r.out), c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    // The record is read one byte at a time and never beyond its 43 bytes.
    auto bytes = rig.log_lines("R 0x1");
    EXPECT_LE(bytes.size(), 43u);
    // All these addresses share four hex digits, so the string comparison orders them like
    // numbers: "R 0x102a ..." passes, while a read at 0x102b, 43 bytes past 0x1000, or beyond
    // fails.
    for (const auto& l : bytes) EXPECT_LT(l, "R 0x102b");
}

// Vendor 0 with three names separated by NULs; the first two are what -V and -p print.
const std::string kAcme = record(0, "Acme\\0Widget\\0aw");
// 37 name bytes and no NUL: -V prints only the first 36, and -p, finding no second name, prints
// its default.
const std::string kNoNul = record(0, std::string(37, 'A'));

// Worked values: the number -B prints is the file's vendor id in decimal, 0x4E2C giving 20012 and
// 0x1234 giving 4660; the run ends with 0 when the record accepts the file and with 1 for
// wrong_vendor. A flipped byte under the checksum gives 251, while a flipped last byte of a full
// section does not; files of 0 or 77 bytes give 252, a missing file 253, and a record beyond the
// registers 254.
INSTANTIATE_TEST_SUITE_P(
    Romgate, Branding,
    ::testing::Values(
        BrandCase{"brand_name", kAcme, "", {"-V"}, "Acme", 0},
        BrandCase{"product_name", kAcme, "", {"-p"}, "Widget", 0},
        BrandCase{"empty_names_give_defaults_V", record(0, ""), "", {"-V"}, "Korvane", 0},
        BrandCase{"empty_names_give_defaults_p", record(0, ""), "", {"--product"}, "Tulm Marrowvale", 0},
        BrandCase{"empty_brand_then_product", record(0, "\\0Widget"), "", {"-p"}, "Widget", 0},
        BrandCase{"names_without_nul_V_cut_at_36", kNoNul, "", {"-V"}, std::string(36, 'A'), 0},
        BrandCase{"names_without_nul_p_default", kNoNul, "", {"-p"}, "Tulm Marrowvale", 0},
        BrandCase{"product_without_nul_stays_in_area",
                  record(0, "A\\0" + std::string(35, 'B')),
                  "",
                  {"-p"},
                  std::string(35, 'B'),
                  0},
        BrandCase{"record_beyond_registers", "reg 0xe0 0x1ff0\n", "", {"-V"}, "Korvane", 1},
        BrandCase{"record_offset_wraps_32_bits", "reg 0xe0 0xffffffff\n", "", {"-p"}, "Tulm Marrowvale", 1},
        BrandCase{"debug_trace",
                  kAcme,
                  "",
                  {"-d", "-V"},
                  "branding_access.cpp:@L:get_branding_str READ32(0xe0) = 0x1000\nAcme",
                  0},
        BrandCase{"file_of_own_vendor_matches_record_0", kAcme, branding_file(0x4E2C), {"-B", "@F"}, "20012\n", 0},
        BrandCase{"debug_trace_B",
                  kAcme,
                  branding_file(0x4E2C),
                  {"-d", "-B", "@F"},
                  "branding_access.cpp:@L:branding_section_match READ32(0xe0) = 0x1000\n20012\n",
                  0},
        BrandCase{"file_matches_record_vendor", record(0x1234, "X"), branding_file(0x1234), {"-B", "@F"}, "4660\n", 0},
        BrandCase{"wrong_vendor", record(0x1234, "X"), branding_file(0x4E2C), {"--Brand=@F"}, "20012\n", 1},
        BrandCase{"flipped_byte_under_checksum", kAcme, flipped(branding_file(0x4E2C), 5000), {"-B", "@F"}, "\n", 251},
        BrandCase{"flipped_checksum_byte", kAcme, flipped(branding_file(0x4E2C), 77), {"-B", "@F"}, "\n", 251},
        BrandCase{"flipped_last_byte_outside_checksum",
                  kAcme,
                  flipped(branding_file(0x4E2C), kSection - 1),
                  {"-B", "@F"},
                  "20012\n",
                  0},
        BrandCase{
            "file_of_78_bytes_ends_at_the_checksum", kAcme, branding_file(0x4E2C, 78), {"-B", "@F"}, "20012\n", 0},
        BrandCase{
            "short_file_summed_over_its_own_length", kAcme, branding_file(0x4E2C, 1000), {"-B", "@F"}, "20012\n", 0},
        BrandCase{"short_file_flipped_byte", kAcme, flipped(branding_file(0x4E2C, 1000), 998), {"-B", "@F"}, "\n", 251},
        BrandCase{"file_of_77_bytes",
                  kAcme,
                  branding_file(0x4E2C).substr(0, 77),
                  {"-B", "@F"},
                  "\n",
                  252,
                  "brand.bin: 77 bytes, too short for a branding section\n"},
        BrandCase{"empty_file", kAcme, "", {"-B", "@F"}, "\n", 252},
        BrandCase{"missing_file", kAcme, "", {"-B", "absent.bin"}, "\n", 253},
        BrandCase{"record_beyond_registers_B", "reg 0xe0 0x1fe0\n", branding_file(0x4E2C), {"-B", "@F"}, "\n", 254}),
    [](const ::testing::TestParamInfo<BrandCase>& i) { return std::string(i.param.name); });

TEST(Branding, FifoAndDirectoryAreRefusedWithoutReading) {
    REQUIRE_ROOT();
    hwirig::Rig rig(hwi(kAcme));
    // The FIFO is refused by its type with 252 and a message on standard output; opening it for
    // reading would wait for a writer.
    ASSERT_EQ(mkfifo((rig.workdir() + "/fifo").c_str(), 0600), 0);
    auto f = rig.run({romgate(), "-B", "fifo"});
    EXPECT_EQ(f.out, "fifo is not a regular file\n\n");
    EXPECT_EQ(f.status, 252);
    // A directory gets no message and 253, the same status as missing_file.
    auto d = rig.run({romgate(), "-B", "."});
    EXPECT_EQ(d.out, "\n");
    EXPECT_EQ(d.status, 253);
}

// A block device is read like a file, up to its end; a character device could give data without end and is
// refused like a FIFO.
TEST(Branding, BlockDeviceIsReadCharacterDeviceRefused) {
    REQUIRE_ROOT();
    tsupport::TempDir dir;
    // LoopDevice puts the branding file behind a loop block device, and the extra option passed to
    // the run maps it to /dev/brand0 there.
    LoopDevice loop(dir / "brand.img", branding_file(0x4E2C));
    ASSERT_FALSE(loop.path().empty());
    hwirig::Rig rig(hwi(kAcme));
    auto b = rig.run({romgate(), "-B", "/dev/brand0"}, {}, {"--dev", loop.path() + ":brand0"});
    EXPECT_EQ(b.out, "20012\n");
    EXPECT_EQ(b.err, "");
    EXPECT_EQ(b.status, 0);
    // /dev/zero is a character device with no end, and it is refused with the FIFO's message and
    // 252.
    auto c = rig.run({romgate(), "-B", "/dev/zero"});
    EXPECT_EQ(c.out, "/dev/zero is not a regular file\n\n");
    EXPECT_EQ(c.status, 252);
}

TEST(Branding, RecordReadLogsOffsetThenEachByte) {
    REQUIRE_ROOT();
    hwirig::Rig rig(hwi(kAcme));
    auto r = rig.run({romgate(), "-V"});
    auto log = rig.log_lines();
    ASSERT_EQ(log.size(), 2u + 1u + 43u);  // topology, pinning, offset, record
    EXPECT_EQ(log[2], "R 0x0e0 4 0x00001000");
    EXPECT_EQ(log[3], "R 0x1000 1 0x02");
    // Index 7 is 0x1004, four entries after 0x1000 at index 3, so the bytes are read one per entry
    // in address order, ending at 0x102a, the 43rd.
    EXPECT_EQ(log[7], "R 0x1004 1 0x00");
    EXPECT_EQ(log[8], "R 0x1005 1 0x00");
    EXPECT_EQ(log[9], "R 0x1006 1 0x41");
    EXPECT_EQ(log.back(), "R 0x102a 1 0x00");
}

// ---- Disk signature: section 0x400 of board 0 is a boot disk whose sector 0 carries a recognisable
// signature and partition table.

std::string boot_disk() {
    // Every byte outside 440 to 509 has its top bit set, while bytes 440 to 509 run from 0x10 to
    // 0x55 without it, so the signature and table bytes stand out in any result.
    std::string d(2048, '\0');
    for (size_t i = 0; i < d.size(); ++i) d[i] = char(0x80 | (i % 0x7f));
    for (size_t i = 0; i < 70; ++i) d[440 + i] = char(0x10 + i);
    return d;
}

// An image whose bytes differ from the boot disk everywhere.
std::string image(size_t n) {
    std::string m(n, '\0');
    for (size_t i = 0; i < n; ++i) m[i] = char(i * 7 + 3);
    return m;
}

struct DiskRig {
    // rig is built from make(), which writes into files; this works because files is declared
    // before rig and so is constructed first, and swapping the two declarations would break it.
    explicit DiskRig(const std::string& lines = "") : rig(make(lines)) {}
    std::string make(const std::string& lines) {
        tsupport::write_file(files / "disk", boot_disk());
        // Maps section 0x400 of board 0 to the disk file, then adds the case's lines.
        return hwi("section 0 0x400 " + (files / "disk") + "\n" + lines);
    }
    std::string work(const std::string& name) const { return rig.workdir() + "/" + name; }
    // Names in the working directory that start with the excerpt file's prefix.
    std::vector<std::string> excerpts() const {
        std::vector<std::string> out;
        for (const auto& name : tsupport::dir_names(rig.workdir()))
            if (name.rfind("curr_pt_and_uuid_", 0) == 0) out.push_back(name);
        return out;
    }
    tsupport::TempDir files;
    hwirig::Rig rig;
};

TEST(DiskSignature, SavesTheFourSignatureBytes) {
    REQUIRE_ROOT();
    DiskRig d;
    auto r = d.rig.run({romgate(), "-u", "sig.bin"});
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tsupport::read_file(d.work("sig.bin")), boot_disk().substr(440, 4));
    auto w = d.rig.log_lines("W 0x0");
    // The writes carry board mask 1, section 0x400, offset 0x1b8 (440) and length 4, the same
    // fields that the -d trace in MergeReadTracesLikeTheSignatureRead prints.
    for (const char* reg : {"W 0x0a0 4 0x00000001", "W 0x0ac 4 0x00000000", "W 0x0a4 4 0x00000400",
                            "W 0x0a8 4 0x000001b8", "W 0x0b0 4 0x00000004"})
        EXPECT_NE(std::find(w.begin(), w.end(), reg), w.end()) << reg;
}

// A failed transfer still ends with 0, so the file is left as the plain open leaves it: emptied, holding what
// arrived, never the signature an earlier run saved there.
TEST(DiskSignature, FailedTransferStillEndsWith0) {
    REQUIRE_ROOT();
    struct Case {
        std::string lines, err, left;
    };
    // clang-format off
    const Case cases[] = {
        {"answer 1 0x8013\n",
         "\nTULM_FIRMWARE_CMD FAILED with status 8013: Attempt to access past section bounds\n", ""},
        {"answer 1 0x8018\n", "", ""},  // no such section: the transfer ends silently
        {"answer 1 0x8024\n", "\nTULM_FIRMWARE_CMD FAILED with status 8024: FLASH_READ failed.\n", ""},
        {"answer 1 count 2\nanswer 2 0x8024\n",
         "\nTULM_FIRMWARE_CMD FAILED with status 8024: FLASH_READ failed.\n", boot_disk().substr(440, 2)},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        DiskRig d(c.lines);
        // The file first holds four other bytes, so a run that kept the old content instead of
        // emptying it on open would show.
        tsupport::write_file(d.work("sig.bin"), "\xde\xad\xbe\xef");
        auto r = d.rig.run({romgate(), "-u", "sig.bin"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "\n");
        EXPECT_EQ(r.err, c.err);
        // Only the last case leaves anything: the two bytes at 440 and 441 that arrived before its
        // second answer failed; the 0x8018 case prints nothing.
        EXPECT_EQ(tsupport::read_file(d.work("sig.bin")), c.left);
    }
}

TEST(DiskSignature, SaveThenMergeIntoA512ByteImage) {
    REQUIRE_ROOT();
    DiskRig d;
    // A -u run comes first, so sig.bin holds the saved signature that the merged image must match
    // at 440.
    ASSERT_EQ(d.rig.run({romgate(), "-u", "sig.bin"}).status, 0);
    tsupport::write_file(d.work("mbr.img"), image(512), 0640);
    // --Update is a prefix of Update_mbr, and romgate-read performs the merge too.
    auto r = d.rig.run({tsupport::bin("romgate-read"), "--Update=mbr.img"});
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::string want = image(512);
    // The merge writes 70 bytes taken from the disk: 440 to 445, then the partition table at 446
    // to 509; 70 is the 0x46 length logged below.
    want.replace(440, 6, boot_disk().substr(440, 6));
    want.replace(446, 64, boot_disk().substr(446, 64));
    std::string got = tsupport::read_file(d.work("mbr.img"));
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.substr(440, 4), tsupport::read_file(d.work("sig.bin")));
    struct stat st;
    ASSERT_EQ(stat(d.work("mbr.img").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    auto ex = d.excerpts();
    ASSERT_EQ(ex.size(), 1u);
    // The excerpt file holds the same 70 bytes read from the disk.
    EXPECT_EQ(tsupport::read_file(d.work(ex[0])), boot_disk().substr(440, 70));
    auto w = d.rig.log_lines("W 0x0");
    for (const char* reg : {"W 0x0a0 4 0x00000001", "W 0x0a8 4 0x000001b8", "W 0x0b0 4 0x00000046"})
        EXPECT_NE(std::find(w.begin(), w.end(), reg), w.end()) << reg;
}

TEST(DiskSignature, MergeKeepsBytesBeyondTheFirstSectorAndFollowsALink) {
    REQUIRE_ROOT();
    DiskRig d;
    tsupport::write_file(d.work("big.img"), image(1500));
    // The link points at big.img by a relative name, so it resolves inside the working directory.
    ASSERT_EQ(symlink("big.img", d.work("link.img").c_str()), 0);
    EXPECT_EQ(d.rig.run({romgate(), "-U", "link.img"}).status, 0);
    // The second run merges the same bytes again and must leave the same result.
    EXPECT_EQ(d.rig.run({romgate(), "-U", "link.img"}).status, 0);
    std::string want = image(1500);
    want.replace(440, 6, boot_disk().substr(440, 6));
    want.replace(446, 64, boot_disk().substr(446, 64));
    // Bytes 510 to 1499 keep the image's own values.
    EXPECT_EQ(tsupport::read_file(d.work("big.img")), want);
    struct stat st;
    ASSERT_EQ(lstat(d.work("link.img").c_str(), &st), 0);
    // lstat shows that the link was not replaced by a regular file.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(d.excerpts().size(), 2u);  // each run leaves its excerpt file
}

// Every byte the merge writes (440 to 509) lies inside an image of 510 bytes or more.
TEST(DiskSignature, MergesImagesOf510And511Bytes) {
    REQUIRE_ROOT();
    // 510 is the smallest size accepted; image_of_509_bytes in MergeRefused is refused.
    for (size_t n : {510u, 511u}) {
        SCOPED_TRACE(n);
        DiskRig d;
        tsupport::write_file(d.work("mbr.img"), image(n));
        auto r = d.rig.run({romgate(), "-U", "mbr.img"});
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        std::string want = image(n);
        want.replace(440, 6, boot_disk().substr(440, 6));
        want.replace(446, 64, boot_disk().substr(446, 64));
        EXPECT_EQ(tsupport::read_file(d.work("mbr.img")), want);
    }
}

// The image stays the same file: its owner, its mode and, with another name, its inode.
TEST(DiskSignature, MergeKeepsTheImagesIdentity) {
    REQUIRE_ROOT();
    DiskRig d;
    std::string img = d.work("mbr.img");
    tsupport::write_file(img, image(512), 0640);
    // 1234 and 2345 are an owner and group other than root, so keeping them shows the file was not
    // recreated by the running user.
    ASSERT_EQ(chown(img.c_str(), 1234, 2345), 0);
    // second.img is a hard link; it shows the new content only if the merge wrote into the same
    // inode instead of putting a new file under mbr.img.
    ASSERT_EQ(link(img.c_str(), d.work("second.img").c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(img.c_str(), &before), 0);
    auto r = d.rig.run({romgate(), "-U", "mbr.img"});
    EXPECT_EQ(r.status, 0);
    std::string want = image(512);
    want.replace(440, 6, boot_disk().substr(440, 6));
    want.replace(446, 64, boot_disk().substr(446, 64));
    EXPECT_EQ(tsupport::read_file(d.work("second.img")), want);
    struct stat after;
    ASSERT_EQ(stat(img.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 2345u);
    // 07777 also covers the setuid, setgid and sticky bits, none of which may appear.
    EXPECT_EQ(after.st_mode & 07777, 0640u);

    // A single name owned by another user: the owner and mode are kept as well.
    ASSERT_EQ(unlink(d.work("second.img").c_str()), 0);
    EXPECT_EQ(d.rig.run({romgate(), "-U", "mbr.img"}).status, 0);
    ASSERT_EQ(stat(img.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// An image in a directory where no new file can be made (the image mounted writable into a read-only
// directory) is merged in place.
TEST(DiskSignature, MergeIntoAnImageOfAReadOnlyDirectory) {
    REQUIRE_ROOT();
    DiskRig d;
    tsupport::TempDir outside;
    tsupport::write_file(outside / "mbr.img", image(512));
    mkdir(d.work("ro").c_str(), 0755);
    // The empty file only serves as the mount point for the bind.
    tsupport::write_file(d.work("ro/mbr.img"), "");
    // The run's extra options bind the outside image over ro/mbr.img and make ro read-only, so the
    // merge can only write through the existing file.
    auto r = d.rig.run({romgate(), "-U", "ro/mbr.img"}, {},
                       {"--bind", (outside / "mbr.img") + ":" + d.work("ro/mbr.img"), "--readonly", d.work("ro")});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::string want = image(512);
    want.replace(440, 6, boot_disk().substr(440, 6));
    want.replace(446, 64, boot_disk().substr(446, 64));
    // The merged bytes land in the outside file, the one behind the mount.
    EXPECT_EQ(tsupport::read_file(outside / "mbr.img"), want);
}

// A signal during the section read of -U leaves the image as it was and the excerpt file, nothing else.
TEST(DiskSignature, InterruptedMergeLeavesNoStagingFile) {
    REQUIRE_ROOT();
    // read_interruptions gives the scenario lines that interrupt the section read and the status
    // each such run must end with.
    for (const auto& c : tsupport::read_interruptions()) {
        DiskRig d(c.lines);
        tsupport::write_file(d.work("mbr.img"), image(512));
        auto r = d.rig.run({romgate(), "-U", "mbr.img"});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(tsupport::read_file(d.work("mbr.img")), image(512)) << c.name;
        auto names = tsupport::dir_names(d.rig.workdir());
        // Only the excerpt file and the untouched image remain, so no staging copy of the image is
        // left behind.
        ASSERT_EQ(names.size(), 2u) << c.name;
        EXPECT_EQ(names[0].rfind("curr_pt_and_uuid_", 0), 0u) << c.name;
        EXPECT_EQ(names[1], "mbr.img") << c.name;
    }
}

// -d: the section read of -U traces like that of -u (file, window, transfer, result).
TEST(DiskSignature, MergeReadTracesLikeTheSignatureRead) {
    REQUIRE_ROOT();
    DiskRig d;
    tsupport::write_file(d.work("mbr.img"), image(512));
    auto u = d.rig.run({romgate(), "-d", "-u", "sig.bin"});
    auto m = d.rig.run({romgate(), "-d", "-U", "mbr.img"});
    EXPECT_EQ(m.status, 0);
    // The part both traces share: the end of the open line, the window size and chunk count, then
    // the start of the do_rw line that names the file.
    const std::string window = "')...\ndebug printhwi_bar[BAR_FW].size = 0x4096\nmax_chunks = 1024\ndo_rw(";
    EXPECT_EQ(u.err.rfind("open('sig.bin" + window + "sig.bin, ", 0), 0u) << u.err;
    auto ex = d.excerpts();
    ASSERT_EQ(ex.size(), 1u);
    EXPECT_EQ(m.err.rfind("open('" + ex[0] + window + ex[0] + ", ", 0), 0u) << m.err;
    // section=1024 is 0x400, offset 1b8 is 440, and len 46 is 70 bytes, the range the merge
    // writes.
    EXPECT_NE(m.err.find("boardmask=1, section=1024 offset=1b8 len=46\n"), std::string::npos) << m.err;
    EXPECT_NE(m.err.find("\nwrite 70 bytes into file\nres=0"), std::string::npos) << m.err;
}

struct MergeFailure {
    const char* name;
    std::string lines;  // scenario lines
    std::string file;   // image content ("" = no image)
    std::string err;    // beginning of standard error
};

void PrintTo(const MergeFailure& c, std::ostream* os) { *os << c.name; }

class MergeRefused : public ::testing::TestWithParam<MergeFailure> {};

TEST_P(MergeRefused, LeavesTheImageByteIdentical) {
    REQUIRE_ROOT();
    const MergeFailure& c = GetParam();
    DiskRig d(c.lines);
    if (!c.file.empty()) tsupport::write_file(d.work("mbr.img"), c.file);
    auto r = d.rig.run({romgate(), "-U", "mbr.img"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\n");
    // Only the start of standard error is compared, because messages go on past it, as with the
    // system error text after "failed to read curr part table: ".
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    EXPECT_EQ(tsupport::read_file(d.work("mbr.img")), c.file);
    // The excerpt file is left even when the merge is refused.
    EXPECT_EQ(d.excerpts().size(), 1u);
}

// short_section: a section of 450 bytes ends before 510, the end of the 70 bytes read from 440,
// and only its status, output and untouched image are checked; an image of 509 bytes is one short
// of the 510 that the merge writes into.
INSTANTIATE_TEST_SUITE_P(
    Romgate, MergeRefused,
    ::testing::Values(
        MergeFailure{"failed_section_read", "answer 1 0x8013\n", image(512),
                     "\nTULM_FIRMWARE_CMD FAILED with status 8013: Attempt to access past section bounds\n"
                     "failed to read curr part table: "},
        MergeFailure{"short_section", "section 0 0x400 size 450\n", image(512), ""},
        MergeFailure{"image_of_509_bytes", "", image(509), "new mbr file mbr.img has 509 bytes, at least 510"},
        MergeFailure{"missing_image", "", "", "unable to open new mbr file for read: No such file or directory\n"}),
    [](const ::testing::TestParamInfo<MergeFailure>& i) { return std::string(i.param.name); });

}  // namespace
