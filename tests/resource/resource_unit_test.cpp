// The resource unit against the hwi device model: mapping rows, revision test, board-status words,
// 128-bit accessors, the version split and unmapping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hwi_scenario.h"
#include "hwirig.h"
#include "proc.h"
#include "source_lines.h"

namespace {

// An empty slot first (start 0 unless given), then four regions: only the first three are mapped.
std::string scenario(unsigned revision, const std::string& extra = "",
                     tsupport::HwiRegion empty = tsupport::kHwiEmptySlot) {
    tsupport::HwiScenario sc;
    sc.revision = revision;
    // There are five regions: the empty slot, three test regions, and a fifth at
    // 0x400000–0x400fff. Only three end up mapped, which kRows reflects as resource0 to resource2
    // with count=3.
    sc.regions = {empty, tsupport::kHwiRegisters, tsupport::kHwiUnused, tsupport::kHwiWindow, {0x400000, 0x400fff}};
    // These are register seeds: a 32-bit word at 0x08 that the version step turns into
    // 10.0.1595.57 (0x63b is 1595, 0x39 is 57), a 64-bit status word at 0x40, and two 64-bit words
    // at 0x100 and 0x108 that read128 returns together. The extra lines follow these seeds.
    sc.lines =
        "reg 0x08 0x28063b39\nreg 0x40 0x1122334455667788 8\n"
        "reg 0x100 0x0807060504030201 8\nreg 0x108 0x100f0e0d0c0b0a09 8\n" +
        extra;
    return sc.text();
}

// A case is one probe run: the scenario text, the probe steps as arguments, the expected output
// after masking, and the device model's access log.
struct Case {
    const char* name;
    std::string scenario;
    std::vector<std::string> steps;
    std::string out;
    std::vector<std::string> log;
};

// Failing parameters print as their name instead of the whole struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Resource : public ::testing::TestWithParam<Case> {};

// Each case runs resource_probe once in a rig built from its scenario. Standard error must stay
// empty and the status 0 even when mapping fails. The rig's log lists each access as direction,
// offset, byte count and value, for example "R 0x040 2 0x7788" for a 16-bit read.
TEST_P(Resource, Steps) {
    REQUIRE_ROOT();
    const Case& c = GetParam();
    hwirig::Rig rig(c.scenario);
    std::vector<std::string> argv = {tsupport::bin("resource_probe")};
    argv.insert(argv.end(), c.steps.begin(), c.steps.end());
    auto r = rig.run(argv);
    // Output is compared after mask_lines, so debug lines are expected with @L in their prefix.
    EXPECT_EQ(mask_lines(r.out), c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(rig.log_lines(), c.log);
}

// After a successful map, three regions are mapped (0x2000, 0x1000, 0x1000), and the config row is
// unmapped but keeps an open descriptor.
const std::string kRows =
    "resource0 mapped size=0x2000 fd=none\nresource1 mapped size=0x1000 fd=none\n"
    "resource2 mapped size=0x1000 fd=none\nconfig none size=0x100 fd=open\ncount=3\n";
// After unmapping or a failed scan, every row reads none with size 0, and count is 0.
const std::string kEmpty =
    "resource0 none size=0x0 fd=none\nresource1 none size=0x0 fd=none\n"
    "resource2 none size=0x0 fd=none\nconfig none size=0x0 fd=none\ncount=0\n";

// Worked values: before map, rev_ge is 0 even for 9; after map at revision 9, rev_ge(9) is 1 and
// rev_ge(10) is 0. Below revision 10, status reads two bytes, so 0x1122334455667788 gives 0x7788,
// and writing 0xabcd1234 keeps 0x1234. At revision 10, an 8-byte read at 0x1ffc would end at
// 0x2004, past the 0x2000 region, so it gives 0. write128 logs the high word first.
INSTANTIATE_TEST_SUITE_P(
    Unit, Resource,
    ::testing::Values(
        Case{"rows_skip_empty_slot_and_fourth_region", scenario(9), {"map", "rows"}, "map=0\n" + kRows, {}},
        Case{"rows_skip_region_of_size_0",
             scenario(9, "", {0x500000, 0x4fffff, 0}),
             {"map", "rows"},
             "map=0\n" + kRows,
             {}},
        Case{"unmap_empties_the_table", scenario(9), {"map", "unmap", "rows"}, "map=0\nunmapped\n" + kEmpty, {}},
        Case{"revision_byte_compared",
             scenario(9),
             {"rev", "9", "rev", "10", "map", "rev", "9", "rev", "10"},
             "rev_ge(9)=0\nrev_ge(10)=0\nmap=0\nrev_ge(9)=1\nrev_ge(10)=0\n",
             {}},
        Case{"status_16_bit_below_10",
             scenario(9),
             {"map", "status", "0x40"},
             "map=0\nstatus=0x7788\n",
             {"R 0x040 2 0x7788"}},
        Case{"status_64_bit_from_10",
             scenario(10),
             {"map", "status", "0x40"},
             "map=0\nstatus=0x1122334455667788\n",
             {"R 0x040 8 0x1122334455667788"}},
        Case{"status_unmapped_is_0", scenario(10), {"status", "0x40"}, "status=0x0\n", {}},
        Case{"status_beyond_region_is_0", scenario(10), {"map", "status", "0x1ffc"}, "map=0\nstatus=0x0\n", {}},
        Case{"write_status_16_bit_below_10",
             scenario(9),
             {"map", "wstatus", "0x48", "0xabcd1234"},
             "map=0\n",
             {"W 0x048 2 0x1234"}},
        Case{"write_status_64_bit_from_10",
             scenario(10),
             {"map", "wstatus", "0x48", "0xabcd000000001234"},
             "map=0\n",
             {"W 0x048 8 0xabcd000000001234"}},
        Case{"debug_lines",
             scenario(10),
             {"map", "debug", "status", "0x40", "wstatus", "0x48", "5"},
             "map=0\nresource.cpp:@L:READ_BOARD_STATUS READ64(0x40) = 0x1122334455667788\n"
             "status=0x1122334455667788\nresource.cpp:@L:WRITE_BOARD_STATUS WRITE64(0x48, 0x5)\n",
             {"R 0x040 8 0x1122334455667788", "W 0x048 8 0x0000000000000005"}},
        Case{"debug_lines_16_bit_and_version",
             scenario(9),
             {"map", "debug", "status", "0x40", "wstatus", "0x48", "0xabcd1234", "version"},
             "map=0\nresource.cpp:@L:READ_BOARD_STATUS READ16(0x40) = 0x7788\nstatus=0x7788\n"
             "resource.cpp:@L:WRITE_BOARD_STATUS WRITE16(0x48, 0x1234)\n"
             "resource.cpp:@L:get_tulm_numeric_version READ32(0x8) = 0x28063b39\nversion=10.0.1595.57\n",
             {"R 0x040 2 0x7788", "W 0x048 2 0x1234", "R 0x008 4 0x28063b39"}},
        Case{"version_split",
             scenario(9),
             {"map", "version"},
             "map=0\nversion=10.0.1595.57\n",
             {"R 0x008 4 0x28063b39"}},
        Case{"read128_one_access",
             scenario(9),
             {"map", "read128", "0x100"},
             "map=0\nread128=0x0807060504030201 0x100f0e0d0c0b0a09\n",
             {"R 0x100 16 0x100f0e0d0c0b0a090807060504030201"}},
        Case{"write128_one_access",
             scenario(9),
             {"map", "write128", "0x200", "0x1111", "0x2222", "read128", "0x200"},
             "map=0\nread128=0x0000000000001111 0x0000000000002222\n",
             {"W 0x200 16 0x00000000000022220000000000001111", "R 0x200 16 0x00000000000022220000000000001111"}},
        Case{"no_device_fails_quietly",
             "device 0000:00:05.0\n vendor 0x8086\n device-id 0x1010\n resource 0x100000 0x101fff 0\n",
             {"map", "rows"},
             "map=1\n" + kEmpty,
             {}}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// fds counts are relative to the first fds step. Each map adds two descriptors and three /dev/mem
// mappings, and one unmap removes them all. The second unmap changes nothing, and a fresh map
// restores the same counts.
TEST(ResourceUnit, UnmapTwiceReleasesNothingAgain) {
    REQUIRE_ROOT();
    hwirig::Rig rig(scenario(9));
    auto r = rig.run({tsupport::bin("resource_probe"), "fds", "map", "fds", "unmap", "unmap", "fds", "map", "fds"});
    EXPECT_EQ(r.out,
              "fds=+0 devmem-maps=0\nmap=0\nfds=+2 devmem-maps=3\nunmapped\nunmapped\nfds=+0 devmem-maps=0\n"
              "map=0\nfds=+2 devmem-maps=3\n");
    EXPECT_EQ(r.status, 0);
}

TEST(ResourceUnit, UnparsableLineEndsTheScanWithTheRowsSoFar) {
    REQUIRE_ROOT();
    hwirig::Rig rig(scenario(9));
    // The first line is a valid region, the second cannot be parsed, and the third is never
    // reached.
    tsupport::write_file(rig.path("fixture/pci/hw/0000:00:05.0/resource"),
                         "0x100000 0x101fff 0x40200\nnot a region\n0x200000 0x200fff 0x40200\n");
    auto r = rig.run({tsupport::bin("resource_probe"), "map", "rows", "status", "0x40"});
    // Only resource0 is mapped, yet the config row is still set up, and status at 0x40 still reads
    // 0x7788 through it.
    EXPECT_EQ(r.out,
              "map=0\nresource0 mapped size=0x2000 fd=none\nresource1 none size=0x0 fd=none\n"
              "resource2 none size=0x0 fd=none\nconfig none size=0x100 fd=open\ncount=1\nstatus=0x7788\n");
    EXPECT_EQ(r.status, 0);
}

// A mapping that fails reports why; what the regions' scan set up it releases itself, the rest the
// caller's unmapping releases.
struct MapFailure {
    const char* name;
    const char* file;     // device file replaced
    const char* content;  // its new content (null = the file is removed)
    std::string err;
    std::string held;  // rows and descriptors between the failed mapping and the unmapping
};

void PrintTo(const MapFailure& c, std::ostream* os) { *os << c.name; }

class ResourceMapFails : public ::testing::TestWithParam<MapFailure> {};

// Each case breaks one device file before the run. Mapping must print 1 with the given error, held
// shows what is still set up, and after the unmap both counts are back to zero.
TEST_P(ResourceMapFails, ReportsAndReleasesEverything) {
    REQUIRE_ROOT();
    const MapFailure& c = GetParam();
    hwirig::Rig rig(scenario(9));
    // The expected errors name the same files under /sys/bus/pci/devices/0000:00:05.0.
    std::string file = rig.path(std::string("fixture/pci/hw/0000:00:05.0/") + c.file);
    if (c.content)
        tsupport::write_file(file, c.content);
    else
        ASSERT_EQ(unlink(file.c_str()), 0);
    auto r = rig.run({tsupport::bin("resource_probe"), "fds", "map", "rows", "fds", "unmap", "fds"});
    EXPECT_EQ(r.out, "fds=+0 devmem-maps=0\nmap=1\n" + c.held + "unmapped\nfds=+0 devmem-maps=0\n");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
}

// A missing resource file, or a second region starting at 0x200800 (not on a page), leaves nothing
// held after the failure. A missing config file keeps the three mappings and one more descriptor
// until the unmap.
INSTANTIATE_TEST_SUITE_P(
    Unit, ResourceMapFails,
    ::testing::Values(MapFailure{"no_resource_file", "resource", nullptr,
                                 "/sys/bus/pci/devices/0000:00:05.0/resource: No such file or directory\n",
                                 kEmpty + "fds=+0 devmem-maps=0\n"},
                      MapFailure{"region_not_on_a_page", "resource",
                                 "0x100000 0x101fff 0x40200\n0x200800 0x200fff 0x40200\n", "mmap: Invalid argument\n",
                                 kEmpty + "fds=+0 devmem-maps=0\n"},
                      MapFailure{"no_config_file", "config", nullptr,
                                 "Error open(/sys/bus/pci/devices/0000:00:05.0/config): No such file or directory\n",
                                 "resource0 mapped size=0x2000 fd=none\nresource1 mapped size=0x1000 fd=none\n"
                                 "resource2 mapped size=0x1000 fd=none\nconfig none size=0x0 fd=none\ncount=3\n"
                                 "fds=+1 devmem-maps=3\n"}),
    [](const ::testing::TestParamInfo<MapFailure>& i) { return std::string(i.param.name); });

}  // namespace
