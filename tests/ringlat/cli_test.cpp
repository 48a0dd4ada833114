// ringlat end to end: option refusals anywhere; detection, topology display, refusals and complete runs
// in the testbed (private mount and UTS namespaces, fixture trees over the node and PCI device
// directories, the stub version tool first on PATH; needs root).
#include <cpuid.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <sstream>

#include "fixture.h"
#include "proc.h"
#include "report_check.h"

using ringlat_fixture::node;
using ringlat_report::fields;
using tsupport::lines_with;
using tsupport::RunResult;

namespace {

const char USAGE[] = "Usage: ringlat [-c 1st_cpu] [-o output_file] [-s #streams] [-l load] [-b #boards] [-t]\n";

// A fixture machine: node tree, PCI device list and a working directory.
struct Machine {
    tsupport::TempDir dir;
    std::string nodes, pci, work;
    Machine(const std::string& online, const std::vector<node>& ns, const std::string& vendor = "0x4e2c\n") {
        nodes = ringlat_fixture::write_tree(dir / "sys", online, ns);
        pci = ringlat_fixture::write_pci(dir / "sys", vendor);
        work = dir / "work";
        std::filesystem::create_directories(work);
    }
    // Runs ringlat with the arguments, behind the wrapper command when one is given.
    RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& wrapper = {},
                  const tsupport::RunOptions& opt = {}) const {
        std::vector<std::string> argv{tsupport::bin("testbed"),
                                      "--bind",
                                      nodes + ":/sys/devices/system/node",
                                      "--bind",
                                      pci + ":/sys/bus/pci/devices",
                                      "--hostname",
                                      "node-12_a",
                                      "--path",
                                      tsupport::source_path("tests/ringlat/stubs"),
                                      "--cwd",
                                      work,
                                      "--"};
        argv.insert(argv.end(), wrapper.begin(), wrapper.end());
        argv.push_back(tsupport::bin("ringlat"));
        argv.insert(argv.end(), args.begin(), args.end());
        return tsupport::run(argv, opt);
    }
};

// Two boards of n CPUs each, taken from the CPUs this process may use.
std::vector<node> two_boards(const std::vector<int>& cpus, size_t n) {
    std::string a, b;
    for (size_t k = 0; k < n; ++k) {
        a += (k ? "," : "") + std::to_string(cpus[k]);
        b += (k ? "," : "") + std::to_string(cpus[n + k]);
    }
    return {{0, "10 254\n", a + "\n"}, {1, "254 10\n", b + "\n"}};
}

// True when the processor names its counter frequency in CPUID leaf 0x16, so that ringlat need not measure it.
bool cpuid_names_tsc_frequency() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    if (eax <= 0x15) return false;
    __cpuid(0x16, eax, ebx, ecx, edx);
    return (eax & 0xffff) != 0;
}

// Runs ringlat with "-o report.txt" on two boards of one CPU each behind the logging stand-in; the stand-in's
// log goes to log.
RunResult run_logged(const std::vector<int>& cpus, const char* stand_in, std::string& log) {
    Machine m("0-1\n", two_boards(cpus, 1));
    std::string path = m.dir / "calls.log";
    RunResult r = m.run({"-o", "report.txt"}, {tsupport::bin(stand_in), path, "--"});
    log = tsupport::read_file(path);
    return r;
}

}  // namespace

TEST(RinglatCli, UsageOnBadOptions) {
    for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"-x"}, {"-b"}, {"-l", "2", "-o"}}) {
        args.insert(args.begin(), tsupport::bin("ringlat"));
        RunResult r = tsupport::run(args);
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.out, USAGE) << args[1];
        EXPECT_EQ(r.err, "") << args[1];
    }
}

TEST(RinglatCli, OutputFileThatCannotBeOpened) {
    RunResult r = tsupport::run({tsupport::bin("ringlat"), "-o", "/nonexistent/ringlat/report.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("ERROR: Unable to open output file /nonexistent/ringlat/report.txt: ", 0), 0u) << r.err;
}

TEST(RinglatHost, TopologyDisplay) {
    REQUIRE_ROOT();
    struct Case {
        const char* name;
        std::string online;
        std::vector<node> nodes;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"199 joins, 200 does not",
         "0-2\n",
         {{0, "10 199 200\n", "0-1\n"}, {1, "199 10 200\n", "2-3\n"}, {2, "200 200 10\n", "4-7\n"}},
         {"-v"},
         0,
         "NUMA node 0 (2 CPUs): 0 1\nNUMA node 1 (2 CPUs): 2 3\nNUMA node 2 (4 CPUs): 4 5 6 7\n"
         "2 boards with 4 CPUs each\nBoard 0 (nodes 0 1) : 0 1 2 3\nBoard 1 (nodes 2) : 4 5 6 7\n"},
        {"one board",
         "0-1\n",
         {{0, "10 20\n", "0\n"}, {1, "20 10\n", "1\n"}},
         {"-v"},
         1,
         "NUMA node 0 (1 CPUs): 0\nNUMA node 1 (1 CPUs): 1\n1 board with 2 CPUs\n"
         "ERROR: Insufficient number of boards - at least two are required.\n"},
        {"-b 1",
         "0-1\n",
         {{0, "10 254\n", "0\n"}, {1, "254 10\n", "1\n"}},
         {"-b", "1"},
         1,
         "ERROR: Insufficient number of boards - at least two are required.\n"},
    };
    for (const Case& c : cases) {
        Machine m(c.online, c.nodes);
        RunResult r = m.run(c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

TEST(RinglatHost, NoHypervisor) {
    REQUIRE_ROOT();
    Machine m("0-1\n", {{0, "10 254\n", "0\n"}, {1, "254 10\n", "1\n"}}, "0x4e2c");
    RunResult r = m.run({"-v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Not running on a Tulm Marrowvale system.\n");
    EXPECT_EQ(r.out, "");
}

TEST(RinglatHost, RefusesShapesTheTopologyCannotHold) {
    REQUIRE_ROOT();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-m", "8", "-n", "7"}, "Unable to determine number of boards\n"},
        {{"-m", "8", "-n", "15"}, "Only one board found / selected. Test requires at least two.\n"},
        {{"-b", "3", "-n", "2"}, "ERROR: Unable to determine number of CPUs per board.\n"},
        {{"-c", "1"}, "ERROR: First CPU 1 is not one of the 1 CPUs per board.\n"},
        {{"-c", "-3"}, "ERROR: First CPU -3 is not one of the 1 CPUs per board.\n"},
        {{"-b", "2", "-m", "8"}, "ERROR: 2 boards of 8 CPUs need more CPUs than the 2 the topology provides.\n"},
        {{"-s", "0"}, "ERROR: The number of streams must be at least 1.\n"},
        {{"-l", "-1"}, "ERROR: The load must be at least 1.\n"},
    };
    Machine m("0-1\n", {{0, "10 254\n", "0\n"}, {1, "254 10\n", "1\n"}});
    for (const Case& c : cases) {
        RunResult r = m.run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
}

TEST(RinglatHost, CompleteRun) {
    REQUIRE_ROOT();
    std::vector<int> cpus = ringlat_fixture::allowed_cpus();
    if (cpus.size() < 2) GTEST_SKIP() << "needs two CPUs";
    struct Case {
        std::vector<std::string> args;
        size_t cpus_per_board;
        int load, streams;
    };
    std::vector<Case> cases = {{{}, 1, 1, 1}, {{"-o", "first.txt", "-s", "4", "-p", "-o", "report.txt"}, 1, 1, 2}};
    if (cpus.size() >= 4) cases.push_back({{"-l", "2", "-c", "0", "-o", "report.txt"}, 2, 2, 1});
    for (const Case& c : cases) {
        Machine m("0-1\n", two_boards(cpus, c.cpus_per_board));
        RunResult r = m.run(c.args);
        std::string name = c.args.empty() ? "defaults" : c.args[0] + c.args[1];
        ASSERT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(r.err, "") << name;
        std::string report = r.out;
        if (!c.args.empty()) {
            EXPECT_EQ(r.out, "") << name;
            report = tsupport::read_file(m.work + "/report.txt");
            if (c.args[0] == "-o") {
                EXPECT_TRUE(tsupport::exists(m.work + "/first.txt"));
                EXPECT_EQ(tsupport::read_file(m.work + "/first.txt"), "");
            }
        }
        ringlat_report::expect_complete(report, "node", ringlat_report::STUB_VERSION, 2, c.load, c.streams);
        auto clh = lines_with(report, "clh:\tbucket");
        ASSERT_EQ(clh.size(), 1u) << name;
        // Each column pairs the previous board's CPU with the thread's own, ring-wise.
        auto pairs = fields(clh[0]);
        // Chain 0 takes the top slot of a board, or the bottom one when -c is given.
        bool specified = std::find(c.args.begin(), c.args.end(), "-c") != c.args.end();
        size_t slot = specified ? 0 : c.cpus_per_board - 1;
        int top = cpus[slot], other = cpus[c.cpus_per_board + slot];
        EXPECT_EQ(pairs[2], std::to_string(other) + "->" + std::to_string(top)) << name;
        EXPECT_EQ(pairs[3], std::to_string(top) + "->" + std::to_string(other)) << name;
    }
}

// A report that cannot be written, to a file (-o) or to standard output (on /dev/full, or closed), ends
// the run with 255 and one line on standard error.
TEST(RinglatHost, ReportThatCannotBeWrittenEndsWith255) {
    REQUIRE_ROOT();
    std::vector<int> cpus = ringlat_fixture::allowed_cpus();
    if (cpus.size() < 2) GTEST_SKIP() << "needs two CPUs";
    const struct {
        const char* name;
        std::vector<std::string> args;
        tsupport::StdoutTo to;
        std::string err;
    } cases[] = {
        {"file", {"-o", "/dev/full"}, tsupport::StdoutTo::capture, "ringlat: write error: No space left on device\n"},
        {"stdout full", {}, tsupport::StdoutTo::dev_full, "ringlat: write error\n"},
        {"stdout closed", {}, tsupport::StdoutTo::closed, "ringlat: write error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m("0-1\n", two_boards(cpus, 1));
        tsupport::RunOptions opt;
        opt.stdout_to = c.to;
        RunResult r = m.run(c.args, {}, opt);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// Measuring the counter frequency pins the main thread to CPU 0 with one raw 512-byte affinity call, and the
// main thread stays there; every worker pins itself to its one CPU.
TEST(RinglatHost, MainThreadStaysOnCpu0AfterMeasuring) {
    REQUIRE_ROOT();
    std::vector<int> cpus = ringlat_fixture::allowed_cpus();
    if (cpus.size() < 2) GTEST_SKIP() << "needs two CPUs";
    std::string log;
    RunResult r = run_logged(cpus, "affinitylog", log);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string main_calls;
    std::vector<std::string> workers;
    std::istringstream in(log);
    for (std::string who, bytes, set, result; in >> who >> bytes >> set >> result;) {
        if (who == "main") {
            main_calls += bytes + " " + set + "\n";
        } else {
            workers.push_back(bytes + " " + set);
        }
    }
    EXPECT_EQ(main_calls, cpuid_names_tsc_frequency() ? "" : "512 0\n");
    // Two phases, one worker per board in each.
    std::string a = "512 " + std::to_string(cpus[0]), b = "512 " + std::to_string(cpus[1]);
    std::vector<std::string> want{a, a, b, b};
    std::sort(workers.begin(), workers.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(workers, want);
}

// The main thread maps every worker's stack and records before a phase's workers start and unmaps them after
// the joins: a worker makes no memory-mapping call of its own, so nothing is allocated or released inside a
// phase's time.
TEST(RinglatHost, WorkersMapAndUnmapNothing) {
    REQUIRE_ROOT();
    std::vector<int> cpus = ringlat_fixture::allowed_cpus();
    if (cpus.size() < 2) GTEST_SKIP() << "needs two CPUs";
    std::string log;
    RunResult r = run_logged(cpus, "maplog", log);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string stack = std::to_string((16 << 20) + 4096);
    std::vector<std::string> by_workers;
    int stacks_mapped = 0, stacks_unmapped = 0;
    std::istringstream in(log);
    for (std::string who, call, length; in >> who >> call >> length;) {
        if (who != "main") by_workers.push_back(call + " " + length);
        stacks_mapped += who == "main" && call == "mmap" && length == stack;
        stacks_unmapped += who == "main" && call == "munmap" && length == stack;
    }
    EXPECT_EQ(by_workers, std::vector<std::string>{});
    // Two phases, one worker per board in each.
    EXPECT_EQ(stacks_mapped, 4);
    EXPECT_EQ(stacks_unmapped, 4);
}
