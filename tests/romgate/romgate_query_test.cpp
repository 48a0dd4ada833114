// romgate and romgate-read against the hwi device model: discovery, mapping, revision, topology,
// pinning, option parsing and the queries.
#include <gtest/gtest.h>

#include <getopt.h>

#include <string>
#include <vector>

#include "hwi_scenario.h"
#include "hwirig.h"
#include "proc.h"

namespace {

// The usage text the tool prints on standard error after a refused command line, compared byte for
// byte; its one "%s" is where usage_for puts the program path, so the text must keep exactly one.
const std::string kUsage =
    "Usage: %s options [FILE]\n"
    "Options that do not require FILE:\n"
    "  -v - version\n"
    "  -h - hwi revision\n"
    "  -L - Long version string\n"
    "  -c - media type (i.e. ide)\n"
    "  -b - boards\n"
    "  -M - tests if setup has mem only boards\n"
    "  -C - print the supported cpu types\n"
    "  -H - Hide usb controller devices\n"
    "  -E - expose usb controller devices\n"
    "  -i - test Fault Tolerant mode\n"
    "  -V - return brand name\n"
    "  -p - return product name\n"
    "\n"
    "Options:\n"
    "  -m mask     board bitmask (default 1)\n"
    "  -s section  section to write to\n"
    "  -o offset   offset in the section\n"
    "  -l length   length to write (but no more the FILE's length\n"
    "  -d          add debug output\n"
    "  -e          input file is encrypted\n"
    "  -B file     validate a branding section's vendor id against tulm\n"
    "  -u file     handle disk signature\n"
    "  -U file     handle image mbr partition table + uuid\n";

// Only the first "%s" is replaced, which is enough because kUsage holds one; if it were removed,
// find would give npos and replace would throw std::out_of_range.
std::string usage_for(const std::string& prog) {
    std::string u = kUsage;
    u.replace(u.find("%s"), 2, prog);
    return u;
}

using tsupport::HwiRegion;
using tsupport::HwiScenario;

// A device entry with the given vendor and regions, at revision 9.
std::string device(const std::string& entry, const std::string& vendor,
                   const std::vector<HwiRegion>& regions = HwiScenario().regions) {
    // Starts from the scenario's defaults and overrides only the PCI entry name, the vendor file's
    // content and the regions, so every other device property keeps its default.
    HwiScenario sc;
    sc.entry = entry;
    sc.vendor = vendor;
    sc.regions = regions;
    return sc.text();
}

// A hwi device at the revision with the given register lines.
std::string hwi(unsigned revision, const std::string& regs) {
    // Every device built here answers the version register 0x08 with 1234 and points the
    // long-version register 0x0c at 0x800, where the string is placed; regs come last, and the
    // version_signed case shows that a later line for the same register wins.
    HwiScenario sc;
    sc.revision = revision;
    sc.lines = "reg 0x08 1234\nreg 0x0c 0x800\nstring 0x800 \"10.0.1595.57 (model)\"\n" + regs;
    return sc.text();
}

// The scenario most cases share; its topology value is the one kTopo9 logs, and the -b case reads
// it as 4 boards, with CPUs 0-2 pinned.
const std::string kRev9 = hwi(9, "reg 0x10 0x80000305\n");

// One run of romgate: args follow the program path, err may hold the @USAGE@ and @PROG@
// placeholders that AnswersAsExpected expands, and status is the exit status.
struct Case {
    const char* name;
    std::string scenario;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
    std::vector<std::string> log;  // the whole register log; {"*"} leaves it unchecked
};

// gtest prints a parameter through this overload, so a failing case is named instead of being
// dumped with its whole scenario text.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Query : public ::testing::TestWithParam<Case> {};

// The path to the built tool; it is also argv[0], which is why getopt's messages in the
// expectations start with this full path.
std::string romgate() { return tsupport::bin("romgate"); }

TEST_P(Query, AnswersAsExpected) {
    REQUIRE_ROOT();
    const Case& c = GetParam();
    // Each case gets its own rig built from its scenario text, so no register value or log carries
    // over between cases.
    hwirig::Rig rig(c.scenario);
    std::vector<std::string> argv = {romgate()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = rig.run(argv);
    std::string err = c.err;
    // The lengths 7 and 6 are those of the placeholders; @USAGE@ is expanded first, and since the
    // usage text contains neither placeholder, both loops end once none is left.
    for (size_t p; (p = err.find("@USAGE@")) != std::string::npos;) err.replace(p, 7, usage_for(romgate()));
    for (size_t p; (p = err.find("@PROG@")) != std::string::npos;) err.replace(p, 6, romgate());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, c.status);
    // Only the "*" sentinel skips the check; an empty vector instead requires that the run read no
    // register and pinned no CPU, as when the device is missing or the command line is refused
    // before the device is touched.
    if (c.log != std::vector<std::string>{"*"}) {
        EXPECT_EQ(rig.log_lines(), c.log);
    }
}

// Every revision-9 run that gets past the checks logs these two first: the 4-byte topology read,
// then pinning to CPUs 0-2 with result 0; the query's own reads follow.
const std::string kTopo9 = "R 0x010 4 0x80000305";
const std::string kPin3 = "sched_setaffinity 0-2 = 0";

// Worked values: version_signed prints 0xfffffffe as -2, so the register is printed as a signed
// number; nine arguments after the program path run, while ten give the usage with status 1; a PCI
// entry name of 13 characters is opened by its first 12; a revision of 265 is reported on standard
// error, yet the run ends with 0 and reads nothing; -M logs the topology read a second time after
// the pinning.
INSTANTIATE_TEST_SUITE_P(
    Romgate, Query,
    ::testing::Values(
        Case{"version", kRev9, {"-v"}, "1234\n\n", "", 0, {kTopo9, kPin3, "R 0x008 4 0x000004d2"}},
        Case{"version_signed",
             hwi(9, "reg 0x10 0x80000305\nreg 0x08 0xfffffffe\n"),
             {"--vers"},
             "-2\n\n",
             "",
             0,
             {kTopo9, kPin3, "R 0x008 4 0xfffffffe"}},
        Case{"version_long_only_single_dash", kRev9, {"-version"}, "1234\n\n", "", 0, {"*"}},
        Case{"revision", kRev9, {"-h"}, "9\n\n", "", 0, {kTopo9, kPin3}},
        Case{"boards", kRev9, {"-b"}, "4\n\n", "", 0, {kTopo9, kPin3}},
        Case{"mem_only_boards", kRev9, {"-M"}, "0\n", "", 0, {kTopo9, kPin3, kTopo9}},
        Case{"no_mem_only_boards",
             hwi(9, "reg 0x10 0x00000305\n"),
             {"-M"},
             "1\n",
             "",
             0,
             {"R 0x010 4 0x00000305", "sched_setaffinity 0 = 0", "R 0x010 4 0x00000305"}},
        Case{"long_version", kRev9, {"-L"}, "10.0.1595.57 (model)\n\n", "", 0, {"*"}},
        Case{"long_version_offset_outside",
             hwi(9, "reg 0x10 0x80000305\nreg 0x0c 0x2000\n"),
             {"-L"},
             "\n\n",
             "",
             0,
             {kTopo9, kPin3, "R 0x00c 4 0x00002000"}},
        Case{"long_version_offset_negative",
             hwi(9, "reg 0x10 0x80000305\nreg 0x0c 0xfffffff0\n"),
             {"-L"},
             "\n\n",
             "",
             0,
             {kTopo9, kPin3, "R 0x00c 4 0xfffffff0"}},
        Case{"long_version_cut_at_region_end",
             hwi(9, "reg 0x10 0x80000305\nreg 0x0c 0x1ffd\nstring 0x1ffd \"ab\"\n"),
             {"-L"},
             "ab\n\n",
             "",
             0,
             {kTopo9, kPin3, "R 0x00c 4 0x00001ffd", "R 0x1ffd 1 0x61", "R 0x1ffe 1 0x62", "R 0x1fff 1 0x00"}},
        Case{"media_ide", kRev9, {"-c"}, "ide\n\n", "", 0, {kTopo9, kPin3, "R 0x0b0 4 0x00000000"}},
        Case{"media_network", kRev9 + "media 0x8054\n", {"-c"}, "\n", "", 84, {"*"}},
        Case{"media_vfd_unsupported",
             kRev9 + "media 0x8055\n",
             {"-c"},
             "\n",
             "",
             85,
             {kTopo9, kPin3, "R 0x0b0 4 0x00008055"}},
        Case{"fault_tolerant", kRev9 + "reg 0x04 0x40\n", {"-i"}, "\n", "", 1, {kTopo9, kPin3, "R 0x004 4 0x00000040"}},
        Case{"not_fault_tolerant", kRev9 + "reg 0x04 0xffffffbf\n", {"-i"}, "\n", "", 0, {"*"}},
        Case{"acting_option_ends_parsing", kRev9, {"-d", "-s", "0x404", "-v", "FILE", "-m"}, "1234\n\n", "", 0, {"*"}},
        Case{"grouped_letters_refused", kRev9, {"-vh"}, "", "@PROG@: unrecognized option '-vh'\n@USAGE@", 1, {"*"}},
        Case{"unknown_prefix_refused",
             kRev9,
             {"-Exhci_hcd"},
             "",
             "@PROG@: unrecognized option '-Exhci_hcd'\n@USAGE@",
             1,
             {"*"}},
        Case{"missing_argument", kRev9, {"-m"}, "", "@PROG@: option '-m' requires an argument\n@USAGE@", 1, {"*"}},
        Case{"no_argument", kRev9, {}, "", "@USAGE@", 1, {}},
        Case{"too_many_arguments",
             kRev9,
             {"-d", "-d", "-d", "-d", "-d", "-d", "-d", "-d", "-d", "-v"},
             "",
             "@USAGE@",
             1,
             {}},
        Case{"nine_arguments_accepted",
             kRev9,
             {"-d", "-d", "-d", "-d", "-d", "-d", "-d", "-d", "-v"},
             "1234\n\n",
             "",
             0,
             {"*"}},
        Case{"two_operands", kRev9, {"A", "B"}, "exactly one non option argument expected!\n", "@USAGE@", 1, {"*"}},
        Case{"no_device",
             device("0000:00:05.0", "0x8086"),
             {"-v"},
             "This system is not running Tulm Marrowvale.\n",
             "",
             47,
             {}},
        Case{"no_device_before_argument_count",
             device("0000:00:05.0", "0x8086"),
             {},
             "This system is not running Tulm Marrowvale.\n",
             "",
             47,
             {}},
        Case{"vendor_read_as_octal_when_mapping",
             device("0000:00:05.0", "\"004e2c\\n\"") + "reg 0x08 1\n",
             {"-v"},
             "",
             "invalid vendor id: 4\n",
             222,
             {}},
        Case{"device_read_as_octal_when_mapping",
             HwiScenario{.device_id = "\"01010\\n\"", .lines = ""}.text(),
             {"-v"},
             "",
             "invalid device id: 208\n",
             228,
             {}},
        Case{"entry_not_a_link_ignored",
             device("0000:00:05.0", "0x4e2c") + " kind dir\n",
             {"-v"},
             "This system is not running Tulm Marrowvale.\n",
             "",
             47,
             {}},
        Case{"config_too_short",
             device("0000:00:05.0", "0x4e2c") + " config-size 9\n",
             {"-v"},
             "",
             "failed to read PCI config from /sys/bus/pci/devices/0000:00:05.0/config",
             202,
             {}},
        Case{"vendor_file_too_short",
             device("0000:00:05.0", "\"4e2c\""),
             {"-v"},
             "",
             "failed to read hex value from /sys/bus/pci/devices/0000:00:05.0/vendor",
             175,
             {}},
        Case{"entry_name_cut_to_12",
             device("0000:00:05.0a", "0x4e2c"),
             {"-v"},
             "",
             "Error open(/sys/bus/pci/devices/0000:00:05.0/vendor): No such file or directory\n",
             161,
             {}},
        Case{"revision_265_refused",
             hwi(265, "reg 0x10 0x80000305\n"),
             {"-v"},
             "\n",
             "Current Hardware Interface version 265\nThis version can only work with version 10 or lower\n",
             0,
             {}},
        Case{"too_few_regions",
             device("0000:00:05.0", "0x4e2c", {tsupport::kHwiRegisters}),
             {"-v"},
             "",
             "hwi device has 1 memory regions, 3 are needed\n",
             249,
             {}},
        Case{"register_region_too_small",
             device("0000:00:05.0", "0x4e2c",
                    {{0x100000, 0x10007f, 0}, {0x200000, 0x200fff, 0}, {0x300000, 0x300fff, 0}}),
             {"-v"},
             "",
             "hwi register region too small: 0x80 bytes\n",
             250,
             {}},
        Case{"pinning_failure_ends_with_0",
             kRev9 + "affinity-errno 22\n",
             {"-v"},
             "",
             "sched_setaffinity failed: Invalid argument\n",
             0,
             {kTopo9, "sched_setaffinity 0-2 = -22"}}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// romgate's full long option names, spelt as installed scripts call them (misspellings included), with
// their argument kinds. Giving a full name an argument it refuses, or none where it needs one, names the
// option in the error; an optional argument is run and must act as the option's letter does.
struct LongName {
    const char* name;
    char letter;
    // Holds getopt's no_argument, required_argument or optional_argument, and
    // FullNameSelectsItsOption picks its check by this value.
    int has_arg;
};

// Expose-usb-devcies is the only row with an optional argument, so it is the only one run for real
// and compared with its letter; every other row is checked through the error getopt gives for a
// wrongly given argument.
const LongName kLongNames[] = {
    {"version", 'v', no_argument},
    {"hwi_revision", 'h', no_argument},
    {"cmedia", 'c', no_argument},
    {"boards", 'b', no_argument},
    {"mask", 'm', required_argument},
    {"section", 's', required_argument},
    {"offset", 'o', required_argument},
    {"length", 'l', required_argument},
    {"debug", 'd', no_argument},
    {"enc", 'e', no_argument},
    {"Hide-usb-devcies", 'H', no_argument},
    {"Expose-usb-devcies", 'E', optional_argument},
    {"is-in-fault-tolerant-mode", 'i', no_argument},
    {"Long_system_version", 'L', no_argument},
    {"Mem_only_boards", 'M', no_argument},
    {"Cpu_types_support_list", 'C', no_argument},
    {"Branding_section", 'B', required_argument},
    {"product_name", 'p', no_argument},
    {"Tulm_brand_name", 'V', no_argument},
    {"uuid_handler", 'u', required_argument},
    {"Update_mbr", 'U', required_argument},
};

// Names each instance by its long option in failure output.
void PrintTo(const LongName& n, std::ostream* os) { *os << n.name; }

class LongNames : public ::testing::TestWithParam<LongName> {};

TEST_P(LongNames, FullNameSelectsItsOption) {
    REQUIRE_ROOT();
    const LongName& n = GetParam();
    hwirig::Rig rig(kRev9);
    const std::string full = std::string("--") + n.name;
    // "-E=x" gives the letter the same "=x" the full name gets, so both runs see the same
    // argument, and their output, status and register log must agree.
    if (n.has_arg == optional_argument) {
        auto by_letter = rig.run({romgate(), std::string("-") + n.letter + "=x"});
        // The letter run's log is taken before the second run so the register traffic of the two
        // runs can be compared.
        auto letter_log = rig.log_lines();
        auto r = rig.run({romgate(), full + "=x"});
        EXPECT_EQ(r.out, by_letter.out);
        EXPECT_EQ(r.err, by_letter.err);
        EXPECT_EQ(r.status, by_letter.status);
        EXPECT_EQ(rig.log_lines(), letter_log);
        // The equality checks would also hold if both spellings were refused alike; this one makes
        // sure the full name was accepted.
        EXPECT_EQ(r.err.find("unrecognized"), std::string::npos);
        return;
    }
    // A no_argument option is handed "=x" to draw "doesn't allow an argument", and a required one
    // gets nothing after it to draw "requires an argument"; either way parsing fails before any
    // output, with status 1.
    auto r = rig.run({romgate(), n.has_arg == no_argument ? full + "=x" : full});
    const char* why = n.has_arg == no_argument ? "' doesn't allow an argument\n" : "' requires an argument\n";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, romgate() + ": option '" + full + why + usage_for(romgate()));
    EXPECT_EQ(r.status, 1);
}

// gtest accepts only letters, digits and underscores in parameter names, so the dashes of the long
// names become underscores.
INSTANTIATE_TEST_SUITE_P(Romgate, LongNames, ::testing::ValuesIn(kLongNames),
                         [](const ::testing::TestParamInfo<LongName>& i) {
                             std::string name = i.param.name;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

// Correcting a misspelt long name would break the scripts that call it: the corrected spelling is refused.
TEST(LongNames, CorrectedSpellingsAreRefused) {
    REQUIRE_ROOT();
    hwirig::Rig rig(kRev9);
    // getopt also accepts a unique prefix of a long name, but the corrected spellings part from
    // the table's at "devi" against "devc", so they are neither an exact match nor an
    // abbreviation.
    for (const std::string arg : {"--Hide-usb-devices", "--Expose-usb-devices"}) {
        auto r = rig.run({romgate(), arg});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, romgate() + ": unrecognized option '" + arg + "'\n" + usage_for(romgate()));
        EXPECT_EQ(r.status, 1);
    }
}

// Topology decode by hwi revision: the boards (-b), memory-only boards (-M) and the CPUs pinned.
struct TopoCase {
    const char* name;
    // Selects which register and field layout romgate uses for the topology.
    unsigned revision;
    std::string reg;       // scenario line of the topology register
    std::string read;      // the register read in the log
    std::string boards;    // -b output
    std::string mem_only;  // -M output
    std::string cpus;      // CPUs pinned
};

void PrintTo(const TopoCase& c, std::ostream* os) { *os << c.name; }

class Topology : public ::testing::TestWithParam<TopoCase> {};

// The cases trace the register by revision: revisions 3 and 7 read 2 bytes at 0x018, revision 8
// reads 2 bytes at 0x010, and revisions 9 and 10 read 4 bytes there; only rev9_shift8,
// rev9_16_cpus and rev10_4000_cpus pin more than CPU 0, and the largest pins 0-1023.
TEST_P(Topology, DecodesByRevision) {
    REQUIRE_ROOT();
    const TopoCase& c = GetParam();
    hwirig::Rig rig(hwi(c.revision, c.reg + "\n"));
    auto b = rig.run({romgate(), "-b"});
    // -b ends with its value's newline plus the end-of-run newline, while -M, checked below,
    // prints just one.
    EXPECT_EQ(b.out, c.boards + "\n\n");
    EXPECT_EQ(b.status, 0);
    // Apart from the topology read and the pinning, -b reads no other register.
    EXPECT_EQ(rig.log_lines(), (std::vector<std::string>{c.read, "sched_setaffinity " + c.cpus + " = 0"}));
    // -M is run on the same rig, and only its output is checked.
    auto m = rig.run({romgate(), "-M"});
    EXPECT_EQ(m.out, c.mem_only + "\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Romgate, Topology,
    ::testing::Values(
        TopoCase{"rev3_no_cpus", 3, "reg 0x18 0x8035 2", "R 0x018 2 0x8035", "3", "0", "0"},
        TopoCase{"rev7_shift4", 7, "reg 0x18 0x0025 2", "R 0x018 2 0x0025", "3", "1", "0"},
        TopoCase{"rev8_16bit", 8, "reg 0x10 0x8035 2", "R 0x010 2 0x8035", "4", "0", "0"},
        TopoCase{"rev9_shift8", 9, "reg 0x10 0x80000305", "R 0x010 4 0x80000305", "4", "0", "0-2"},
        TopoCase{"rev9_16_cpus", 9, "reg 0x10 0x8000010f", "R 0x010 4 0x8000010f", "2", "0", "0-7"},
        TopoCase{"rev10_shift10", 10, "reg 0x10 0x000a0fff", "R 0x010 4 0x000a0fff", "4", "1", "0"},
        TopoCase{"rev10_4000_cpus", 10, "reg 0x10 0x800c0f9f", "R 0x010 4 0x800c0f9f", "1", "0", "0-1023"}),
    [](const ::testing::TestParamInfo<TopoCase>& i) { return std::string(i.param.name); });
// clang-format on

TEST(RomgateStartup, ClosedStandardInputStillReadsRevisionAndTopology) {
    REQUIRE_ROOT();
    hwirig::Rig rig(kRev9);
    tsupport::RunOptions opt;
    // Even with descriptor 0 closed at start, the tool answers -b and logs the same topology read
    // and pinning as a run with standard input open.
    opt.close_stdin = true;
    auto r = rig.run({romgate(), "-b"}, opt);
    EXPECT_EQ(r.out, "4\n\n");
    EXPECT_EQ(rig.log_lines(), (std::vector<std::string>{kTopo9, kPin3}));
}

TEST(RomgateStartup, OptionsFollowOperandUnlessPosixlyCorrect) {
    REQUIRE_ROOT();
    hwirig::Rig rig(kRev9);
    // GNU getopt permutes the arguments by default, so the -v after the operand is still taken as
    // an option and the single operand is accepted.
    auto r = rig.run({romgate(), "FILE", "-v"});
    EXPECT_EQ(r.out, "1234\n\n");
    EXPECT_EQ(r.status, 0);
    tsupport::RunOptions posix;
    // With POSIXLY_CORRECT set, parsing stops at the first operand, so -v becomes a second
    // operand; the refusal's message goes to standard output and the usage to standard error.
    posix.env = {"POSIXLY_CORRECT=1"};
    auto p = rig.run({romgate(), "FILE", "-v"}, posix);
    EXPECT_EQ(p.out, "exactly one non option argument expected!\n");
    EXPECT_EQ(p.err, usage_for(romgate()));
    EXPECT_EQ(p.status, 1);
}

// An answer that cannot reach standard output (on /dev/full, or closed) is no success: one line on standard
// error and the status of a file that cannot be written (204); a status that is not 0 stays. A closed
// standard output is never replaced by a file the tool opens, so the device's PCI configuration file is
// not written.
struct LostCase {
    const char* name;
    std::string scenario;
    std::vector<std::string> argv;  // "romgate" or "romgate-read" first
    // The status expected when the answer cannot be written: 204 where the run would otherwise end
    // with 0, and the run's own status otherwise.
    int status;
    std::string err = "";  // standard error before the write error line
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class LostAnswer : public ::testing::TestWithParam<LostCase> {};

TEST_P(LostAnswer, FailsWithOneLineOnStandardError) {
    REQUIRE_ROOT();
    const LostCase& c = GetParam();
    const std::string config = "fixture/pci/devices/0000:00:05.0/config";
    std::vector<std::string> argv = c.argv;
    // The write error line names the tool by this short name, not by the path it is started from,
    // which replaces argv[0] next.
    const std::string prog = argv[0];
    argv[0] = tsupport::bin(prog);
    // Each entry pairs a way of losing standard output with the error text it must produce; a
    // fresh rig per entry means the configuration file is compared against an untouched fixture.
    for (auto [to, text] : tsupport::LOST_STDOUT) {
        hwirig::Rig rig(c.scenario);
        const std::string before = tsupport::read_file(rig.path(config));
        tsupport::RunOptions opt;
        opt.stdout_to = to;
        auto r = rig.run(argv, opt);
        EXPECT_EQ(r.err, c.err + prog + ": write error: " + text + "\n") << text;
        EXPECT_EQ(r.status, c.status) << text;
        // The PCI configuration file must read the same after the run as before it.
        EXPECT_EQ(tsupport::read_file(rig.path(config)), before) << text;
    }
}

// A branding record for the -V case: register 0xe0 gives its offset 0x1000, and the lines after it
// fill the record there.
const std::string kRecord = "reg 0xe0 0x1000\nreg 0x1000 2\nreg 0x1004 0 2\nstring 0x1006 \"Acme\"\n";

// revision_refused would end with 0, as revision_265_refused in Query shows, so its lost newline
// turns it into 204 after its two refusal lines; media_network_keeps_84 and no_device_keeps_47
// keep their own statuses.
INSTANTIATE_TEST_SUITE_P(
    Romgate, LostAnswer,
    ::testing::Values(LostCase{"version", kRev9, {"romgate", "-v"}, 204},
                      LostCase{"read_build_version", kRev9, {"romgate-read", "-v"}, 204},
                      LostCase{"revision", kRev9, {"romgate", "-h"}, 204},
                      LostCase{"boards", kRev9, {"romgate", "-b"}, 204},
                      LostCase{"long_version", kRev9, {"romgate", "-L"}, 204},
                      LostCase{"mem_only_boards_bare", kRev9, {"romgate", "-M"}, 204},
                      LostCase{"media_ide", kRev9, {"romgate", "-c"}, 204},
                      LostCase{"cpu_types", kRev9, {"romgate", "-C"}, 204},
                      LostCase{"brand_name_bare", kRev9 + kRecord, {"romgate", "-V"}, 204},
                      LostCase{"not_fault_tolerant", kRev9 + "reg 0x04 0xffffffbf\n", {"romgate", "-i"}, 204},
                      LostCase{"revision_refused",
                               hwi(11, "reg 0x10 0x80000305\n"),
                               {"romgate", "-v"},
                               204,
                               "Current Hardware Interface version 11\n"
                               "This version can only work with version 10 or lower\n"},
                      LostCase{"media_network_keeps_84", kRev9 + "media 0x8054\n", {"romgate", "-c"}, 84},
                      LostCase{"no_device_keeps_47", device("0000:00:05.0", "0x8086"), {"romgate", "-v"}, 47}),
    [](const ::testing::TestParamInfo<LostCase>& i) { return std::string(i.param.name); });

// Started without standard input or error (or all three), the tools take the missing descriptors with
// /dev/null before they open anything: what they print never lands in the device's PCI configuration
// file, its resource files, /dev/mem or the image, which end as after a run with every descriptor open.
struct ClosedCase {
    const char* name;
    std::string scenario;
    std::vector<std::string> argv;  // "romgate" or "romgate-read" first
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ClosedStd : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedStd, DeviceFilesAsInANormalRun) {
    REQUIRE_ROOT();
    const ClosedCase& c = GetParam();
    std::vector<std::string> argv = c.argv;
    // Only argv[0] becomes a path; the failed_write case names in.bin relative to the working
    // directory that start writes into.
    argv[0] = tsupport::bin(argv[0]);
    // The reference run and each closed-descriptor run all get the same 300-byte in.bin first, so
    // the working directories can be compared file for file.
    auto start = [&](hwirig::Rig& rig, const tsupport::RunOptions& opt) {
        tsupport::write_file(rig.workdir() + "/in.bin", std::string(300, 'x'));
        return rig.run(argv, opt);
    };
    hwirig::Rig normal(c.scenario);
    // The reference run has all three standard descriptors open; its trees and status are what
    // every closed variant must match.
    const auto want = start(normal, {});
    // Each entry of STD_CLOSINGS names which standard descriptors a variant starts without, and
    // each variant gets a fresh rig.
    for (const auto& closing : tsupport::STD_CLOSINGS) {
        SCOPED_TRACE(closing.name);
        hwirig::Rig rig(c.scenario);
        const auto r = start(rig, tsupport::closed_std({}, closing));
        // Any file the tool wrote through a descriptor meant for output, and any change a normal
        // run does not make, shows up as a difference here.
        EXPECT_EQ(tsupport::tree_differences(rig.path("fixture"), normal.path("fixture")), std::vector<std::string>{});
        EXPECT_EQ(tsupport::tree_differences(rig.workdir(), normal.workdir()), std::vector<std::string>{});
        // A closed standard output turns an answer into a write error with its own status, as
        // LostAnswer checks, so the status is compared only while standard output stays open.
        if (!closing.out) {
            EXPECT_EQ(r.status, want.status);
        }
    }
}

// The cases cover a refused command line (-zz), a run with only -d in both builds, and a section
// write of in.bin whose scenario makes it fail.
INSTANTIATE_TEST_SUITE_P(Romgate, ClosedStd,
                         ::testing::Values(ClosedCase{"usage", kRev9, {"romgate", "-zz"}},
                                           ClosedCase{"debug_alone", kRev9, {"romgate", "-d"}},
                                           ClosedCase{"read_build_debug_alone", kRev9, {"romgate-read", "-d"}},
                                           ClosedCase{"failed_write",
                                                      kRev9 + "section 0 0x404 size 0x1000\nanswer 1 0x8094\n",
                                                      {"romgate", "-s", "0x404", "in.bin"}}),
                         [](const ::testing::TestParamInfo<ClosedCase>& i) { return std::string(i.param.name); });

// romgate-read answers -b with the same output and status as romgate.
TEST(RomgateStartup, ReadBuildAnswersTheSameQueries) {
    REQUIRE_ROOT();
    hwirig::Rig rig(kRev9);
    auto r = rig.run({tsupport::bin("romgate-read"), "-b"});
    EXPECT_EQ(r.out, "4\n\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
