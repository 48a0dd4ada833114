// strider end to end: set-up lines, summary lines and output file, argument errors and defaults, pinning lines.
#include "proc.h"
#include "small_fs.h"
#include "text_lines.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <vector>

using tsupport::lines_of;
using tsupport::RunOptions;
using tsupport::RunResult;

namespace {

// Byte sizes used to pick divisors and to skip tests on machines whose memory is too large.
const int64_t MIB = 1 << 20;
const int64_t GIB = 1LL << 30;

// Physical memory as page count times page size. total_line and used_for build the expected
// numbers from it.
int64_t physical() { return int64_t(sysconf(_SC_PHYS_PAGES)) * int64_t(sysconf(_SC_PAGESIZE)); }
int online_cpus() { return int(sysconf(_SC_NPROCESSORS_ONLN)); }

// Bytes strider uses for a percentage before the divisor.
int64_t used_for(int percentage) { return physical() - physical() * (100 - percentage) / 100; }

// Divisor that brings 50 percent of the memory down to about mib MiB.
int64_t divisor_for(int64_t mib) { return std::max<int64_t>(1, used_for(50) / (mib * MIB)); }

// The printf format attribute makes the compiler check each call's arguments against its format.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // vsnprintf truncates anything longer than 511 characters, which is enough for every line
    // built here.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Two threads, no pinning variables but those of env.
RunOptions strider_options(const std::vector<std::string>& env) {
    // OMP_NUM_THREADS=2 gives every run a team of two. The caller's entries follow it.
    RunOptions opt;
    opt.env = {"OMP_NUM_THREADS=2"};
    opt.env.insert(opt.env.end(), env.begin(), env.end());
    // Pinning and team-size variables are removed from the inherited environment, so host settings
    // cannot change the expected lines.
    opt.unset_env = {"GOMP_CPU_AFFINITY", "GOMP_VERBOSE",  "OMP_THREAD_LIMIT",
                     "OMP_DYNAMIC",       "OMP_PROC_BIND", "OMP_PLACES"};
    return opt;
}

// Runs strider with two threads, no pinning variables and the given extra environment.
RunResult run_strider(const std::vector<std::string>& args, std::vector<std::string> env = {},
                      const std::string& cwd = "", const std::vector<std::string>& wrapper = {}) {
    // The wrapper's words go first, so strider runs under it, for example under timeout, prlimit
    // or strider_memflip.
    std::vector<std::string> argv = wrapper;
    argv.push_back(tsupport::bin("strider"));
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions opt = strider_options(env);
    opt.cwd = cwd;
    return tsupport::run(argv, opt);
}

// GB figures are whole GiB from integer division, so they are truncated.
std::string total_line(int percentage, int64_t used) {
    return format("Total memory is %" PRIu64 " bytes (%" PRIu64 " GB), using %d percentage of it - %" PRIu64
                  " bytes (%" PRIu64 " GB)",
                  uint64_t(physical()), uint64_t(physical() / GIB), percentage, uint64_t(used), uint64_t(used / GIB));
}

// The set-up lines before the mapping, for a used size and a thread count.
std::vector<std::string> setup_lines(int percentage, int64_t used, int threads, const char* primary_line) {
    // Same arithmetic as perm_sizes_for. count is truncated per thread, limit is count * 4 / 3,
    // and both are printed as int.
    int64_t count = used / 4096 / threads;
    std::vector<std::string> lines = {total_line(percentage, used)};
    if (primary_line) lines.push_back(primary_line);
    lines.push_back(format("Permutation table: threads=%d count=%d limit=%d", threads, int(count), int(count * 4 / 3)));
    lines.push_back(format("Permutation table has %u entries.", unsigned(count)));
    return lines;
}

// Checks a complete run's standard output: set-up lines, then one summary line per pass.
void expect_complete_run(const std::vector<std::string>& out, const std::vector<std::string>& setup, int64_t used,
                         int threads, const std::string& prefix) {
    // The expected lines are the set-up lines, then the Addr, Waiting and CPU tick lines, then one
    // summary line for each of the eight passes.
    ASSERT_EQ(out.size(), setup.size() + 3 + 8) << testing::PrintToString(out);
    for (size_t i = 0; i < setup.size(); ++i) EXPECT_EQ(out[i], setup[i]);
    std::smatch m;
    const std::string& addr = out[setup.size()];
    ASSERT_TRUE(std::regex_match(addr, m, std::regex("Addr is:  0x([0-9a-f]+)-0x([0-9a-f]+)"))) << addr;
    // End minus start of the printed range must equal the used size, so the mapping is the whole
    // used size.
    EXPECT_EQ(std::stoull(m[2], nullptr, 16) - std::stoull(m[1], nullptr, 16), uint64_t(used));
    EXPECT_EQ(out[setup.size() + 1], "--> Waiting 5 seconds to calculate Mhz...");
    EXPECT_TRUE(std::regex_match(out[setup.size() + 2], std::regex("CPU tick: [0-9]+MHz"))) << out[setup.size() + 2];
    // Each thread counts only whole 256-page (1 MiB) groups. For example, 268435456 bytes over 2
    // threads gives 32768 pages per thread, which is 128 groups, so mib is 256 and the page count
    // is 65536.
    const uint64_t mib = uint64_t(threads) * uint64_t(used / 4096 / threads / 256);
    for (int p = 0; p < 8; ++p) {
        const std::string& line = out[setup.size() + 3 + p];
        std::string head =
            prefix + format("iter %d with    the primary total pages %12" PRIu64 " = %9" PRIu64 " MB - rate ", p,
                            mib * 256, mib);
        EXPECT_EQ(line.substr(0, head.size()), head);
        // min keeps substr in range when a line is shorter than the expected head, so the mismatch
        // is reported rather than thrown.
        EXPECT_TRUE(std::regex_match(line.substr(std::min(head.size(), line.size())),
                                     std::regex(" *[0-9]+ pages/sec = +[0-9]+ MB/s \\(sec=[0-9]+\\.[0-9][0-9]\\)")))
            << line;
    }
}

// A divisor that brings half the memory to about 256 MiB keeps the run short. The output file
// holds the eight summary lines without the "0007: " prefix that standard output puts in front of
// them.
TEST(StriderRun, CompleteRunWithOutputFileAndInstanceId) {
    tsupport::TempDir dir;
    const int64_t divisor = divisor_for(256);
    const int64_t used = used_for(50) / divisor;
    RunResult r = run_strider({dir / "summary.txt", "50", "0", std::to_string(divisor), "7"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> out = lines_of(r.out);
    expect_complete_run(out, setup_lines(50, used, 2, "Primary size is 0 bytes (0 GB)"), used, 2, "0007: ");
    std::vector<std::string> file = lines_of(tsupport::read_file(dir / "summary.txt"));
    ASSERT_EQ(file.size(), 8u);
    for (int p = 0; p < 8; ++p) EXPECT_EQ("0007: " + file[p], out[out.size() - 8 + p]);
}

// Four arguments leave the divisor unused, so the full one percent is mapped. The test is skipped
// when that is over 1 GiB, to bound its time. With an empty output name nothing is written to the
// working directory.
TEST(StriderRun, FourthArgumentAloneIsIgnored) {
    const int64_t used = used_for(1);
    if (used > GIB) GTEST_SKIP() << "one percent of this machine's memory is more than 1 GiB";
    tsupport::TempDir dir;
    RunResult r = run_strider({"", "1", "123", "1000"}, {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    expect_complete_run(lines_of(r.out), setup_lines(1, used, 2, "Primary size is 123 bytes (0 GB)"), used, 2, " ");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// OMP_THREAD_LIMIT=1 makes the team one thread, so the set-up and summary lines use threads=1. The
// output path's directory does not exist. The run must still finish with status 0, print nothing
// on standard error and create nothing. timeout stops the run after 300 seconds.
TEST(StriderRun, TeamSmallerThanTheMaximumThreadCountCompletesWithoutAnOutputFileItCannotOpen) {
    tsupport::TempDir dir;
    const int64_t divisor = divisor_for(128);
    const int64_t used = used_for(50) / divisor;
    RunResult r = run_strider({dir / "missing/summary.txt", "50", "0", std::to_string(divisor), "1"},
                              {"OMP_THREAD_LIMIT=1"}, "", {"/usr/bin/timeout", "300"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    expect_complete_run(lines_of(r.out), setup_lines(50, used, 1, "Primary size is 0 bytes (0 GB)"), used, 1, "0001: ");
}

// The byte offset of word 5 of page 3 is 3 * 4096 + 5 * 4 = 0x3014, so writeaddr is base + 0x3014
// and i is that page's offset, 0x3000. The read value differs from the expected one only in bit 16
// (0x10000). The text after " - first8b " is not compared.
TEST(StriderRun, FlippedBitIsReportedAndTheRunStillEndsWithStatusZero) {
    // The stand-in flips bit 16 of word 5 of page 3 after pass 0; pass 1 reads 0xdda35d08 there.
    const int64_t divisor = divisor_for(64);
    RunResult r = run_strider({"", "50", "0", std::to_string(divisor), "1"}, {}, "",
                              {tsupport::bin("strider_memflip"), "3", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> errors, summaries;
    uint64_t base = 0;
    for (const auto& l : lines_of(r.out)) {
        if (l.find("ERROR") != std::string::npos) errors.push_back(l);
        // rfind with position 0 matches only at the start, so it tests whether the line begins
        // with the text.
        if (l.rfind("0001: iter ", 0) == 0) summaries.push_back(l);
        if (l.rfind("Addr is:  0x", 0) == 0) base = std::stoull(l.substr(12), nullptr, 16);
    }
    ASSERT_NE(base, 0u) << r.out;
    ASSERT_EQ(errors.size(), 1u) << r.out;
    EXPECT_EQ(errors[0].substr(0, errors[0].find(" - first8b ")),
              format("iter 1 ERROR addr=0x%016" PRIx64 " i=0x0000000000003000 writeaddr=0x%016" PRIx64
                     " is 0xdda35d08 should have been 0xdda25d08",
                     base, base + 0x3014));
    EXPECT_EQ(summaries.size(), 8u);
}

// Lines that cannot reach standard output (on /dev/full, or closed): the passes still run and fill the
// output file, then the run ends with status 1 and one line on standard error. Both runs at once.
TEST(StriderRun, LostOutputEndsWithStatusOne) {
    tsupport::TempDir dir;
    const std::string divisor = std::to_string(divisor_for(16));
    // Each call starts a run on its own thread. The two runs go on at the same time and are
    // collected by get below.
    auto start = [&](tsupport::StdoutTo to, const std::string& file) {
        RunOptions opt = strider_options({});
        opt.stdout_to = to;
        std::vector<std::string> argv = {tsupport::bin("strider"), dir / file, "50", "0", divisor, "1"};
        return std::async(std::launch::async, [argv, opt] { return tsupport::run(argv, opt); });
    };
    auto full = start(tsupport::StdoutTo::dev_full, "full.txt");
    auto closed = start(tsupport::StdoutTo::closed, "closed.txt");
    const RunResult results[] = {full.get(), closed.get()};
    const char* files[] = {"full.txt", "closed.txt"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(results[i].status, 1);
        EXPECT_EQ(results[i].err, "strider: write error\n");
        // Even with standard output lost, the report file receives all eight summary lines.
        EXPECT_EQ(lines_of(tsupport::read_file(dir / files[i])).size(), 8u);
    }
}

// A report file that takes the summary lines but cannot keep them (a full file system) fails the run as lost
// standard output does, after all eight passes.
TEST(StriderRun, ReportOnAFullFileSystemEndsWithStatusOne) {
    // A 4096-byte file system is filled by a 4096-byte filler file. The report file can still be
    // created, but its lines cannot be stored. The test needs root.
    REQUIRE_ROOT();
    tsupport::TempDir dir;
    tsupport::SmallFs fs(dir.path(), 4096);
    ASSERT_TRUE(fs.ok());
    tsupport::write_file(dir / "filler", std::string(4096, 'f'));
    // The summary lines still reach standard output, yet the status is 1.
    const RunResult r = run_strider({dir / "report.txt", "50", "0", std::to_string(divisor_for(16)), "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "strider: write error\n");
    EXPECT_EQ(tsupport::lines_with(r.out, "0001: iter ").size(), 8u);
    EXPECT_TRUE(tsupport::exists(dir / "report.txt"));
}

struct setup_error_case {
    std::string name;
    std::vector<std::string> args;
    std::string out;  // whole standard output
    std::string err;  // whole standard error
};

TEST(StriderRun, SetupErrorsEndWithStatusOne) {
    const int64_t half = used_for(50);
    // With divisor -1 the used size is -half, so the per-thread count is negative. Its limit is
    // printed from the unsigned product cast back to int.
    const int64_t negative = -half / 4096 / 2;
    std::string overflow_out =
        total_line(50, -half) + "\n" + "Primary size is 0 bytes (0 GB)\n" +
        format("Permutation table: threads=2 count=%d limit=%d\n", int(negative), int(uint64_t(negative) * 4 / 3)) +
        format("Error: Too much memory per chunk... Permutation overflow : %" PRId64 "\n", negative);
    // A divisor above the used size makes the used size 0. The run prints an empty table, and then
    // mmap of 0 bytes fails with EINVAL.
    std::string empty_out = total_line(50, 0) + "\nPrimary size is 0 bytes (0 GB)\n" +
                            "Permutation table: threads=2 count=0 limit=0\nPermutation table has 0 entries.\n";
    // Divisor 0 is refused before any set-up line is printed. The other two cases fail later,
    // after their set-up lines.
    const setup_error_case cases[] = {
        {"divisor 0", {"", "50", "0", "0", "1"}, "Error: the divisor must not be 0\n", ""},
        {"negative divisor", {"", "50", "0", "-1", "1"}, overflow_out, ""},
        {"divisor above the used size",
         {"", "50", "0", std::to_string(half + 1), "1"},
         empty_out,
         "mmap: Invalid argument\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = run_strider(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Every case falls back to 95 percent with no primary size, so every case expects the same set-up
// lines, with no primary line. prlimit caps the address space at 2 GiB, and the test is skipped
// when 95 percent is under 4 GiB, because the mapping might then succeed.
TEST(StriderRun, DefaultsWhenArgumentsAreMissingOrOutOfRange) {
    // Under a 2 GiB address-space limit the 95 percent mapping fails, so the run ends after sizing.
    if (used_for(95) < 4 * GIB) GTEST_SKIP() << "too little memory for the mapping to fail under the limit";
    const std::vector<std::string> limit = {"/usr/bin/prlimit", "--as=2147483648", "--"};
    const std::vector<std::vector<std::string>> cases = {{}, {""}, {"", "abc"}, {"", "100"}, {"", "0"}, {"", "-5"}};
    const std::vector<std::string> setup = setup_lines(95, used_for(95), 2, nullptr);
    std::string expected;
    for (const auto& l : setup) expected += l + "\n";
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunResult r = run_strider(args, {}, "", limit);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "mmap: Cannot allocate memory\n");
    }
}

// The standard error lines of a run that goes on after pinning and stops at its divisor 0, sorted.
std::vector<std::string> affinity_lines(const std::vector<std::string>& env) {
    // Divisor 0 ends the run right after pinning, so standard error holds only the affinity lines.
    // They are sorted because the threads may print in any order.
    RunResult r = run_strider({"", "50", "0", "0", "1"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: the divisor must not be 0\n");
    std::vector<std::string> lines = lines_of(r.err);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Thread 0 is reported twice in these cases. Thread t takes the list entry t modulo its length, so
// the list "0" puts both threads on CPU 0. The CPU count line appears only when verbose is on,
// while error lines appear without it. The caret sits under the offending character: for "0,x" it
// is two spaces after "AFFINITY: ". For "last-0" thread 1 takes n-2, or 0 on a single CPU.
TEST(StriderRun, PinningLines) {
    const int n = online_cpus();
    const std::string last = std::to_string(n - 1);
    const std::string count = "AFFINITY: Number of CPUs = " + std::to_string(n);
    auto placed = [](int t, const std::string& cpu) {
        return format("AFFINITY: Thread/Process %d placed on CPU %s", t, cpu.c_str());
    };
    const struct {
        std::string name;
        std::vector<std::string> env;
        std::vector<std::string> lines;
    } cases[] = {
        {"list, verbose",
         {"GOMP_VERBOSE=yes", "GOMP_CPU_AFFINITY=" + last + " 0"},
         {count, placed(0, last), placed(0, last), placed(1, "0")}},
        {"list wraps, verbose in capitals",
         {"GOMP_VERBOSE=YES", "GOMP_CPU_AFFINITY=0"},
         {count, placed(0, "0"), placed(0, "0"), placed(1, "0")}},
        {"verbose 5 echoes the list",
         {"GOMP_VERBOSE=5", "GOMP_CPU_AFFINITY=" + last + "-0"},
         {count, "AFFINITY: GOMP_CPU_AFFINITY=" + last + "-0", placed(0, last), placed(0, last),
          placed(1, n > 1 ? std::to_string(n - 2) : "0")}},
        {"quiet", {"GOMP_CPU_AFFINITY=0"}, {}},
        {"verbose 0", {"GOMP_VERBOSE=0", "GOMP_CPU_AFFINITY=0"}, {}},
        {"verbose without digits", {"GOMP_VERBOSE=on", "GOMP_CPU_AFFINITY=0"}, {}},
        {"verbose without a list", {"GOMP_VERBOSE=1"}, {count}},
        {"letter after a comma",
         {"GOMP_VERBOSE=yes", "GOMP_CPU_AFFINITY=0,x"},
         {count, "AFFINITY: Error - invalid CPU number in GOMP_CPU_AFFINITY", "AFFINITY: 0,x", "AFFINITY:   ^"}},
        {"CPU count is not a CPU",
         {"GOMP_CPU_AFFINITY=" + std::to_string(n)},
         {"AFFINITY: Error - invalid CPU number in GOMP_CPU_AFFINITY", "AFFINITY: " + std::to_string(n),
          "AFFINITY: ^"}},
        {"range beyond the CPUs",
         {"GOMP_CPU_AFFINITY=0-" + std::to_string(n)},
         {"AFFINITY: Error - invalid CPU number in GOMP_CPU_AFFINITY", "AFFINITY: 0-" + std::to_string(n),
          "AFFINITY:   ^"}},
        {"CPU number beyond 32 bits",
         {"GOMP_CPU_AFFINITY=4294967296"},
         {"AFFINITY: Error - invalid CPU number in GOMP_CPU_AFFINITY", "AFFINITY: 4294967296", "AFFINITY: ^"}},
        {"zero stride",
         {"GOMP_CPU_AFFINITY=0-0:0"},
         {"AFFINITY: Error - invalid stride in GOMP_CPU_AFFINITY", "AFFINITY: 0-0:0", "AFFINITY:     ^"}},
        {"empty list",
         {"GOMP_CPU_AFFINITY="},
         {"AFFINITY: Error - invalid CPU number in GOMP_CPU_AFFINITY", "AFFINITY: ", "AFFINITY: ^"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(affinity_lines(c.env), sorted(c.lines));
    }
}

// CPU list of a thread's affinity mask, from its /proc status file.
std::string allowed_cpus(const std::string& status_path) {
    // The value is the text after the key, with leading blanks and tabs removed. The result is
    // empty when the key is missing.
    const std::string key = "Cpus_allowed_list:";
    for (const auto& l : lines_of(tsupport::read_file(status_path))) {
        if (l.rfind(key, 0) != 0) continue;
        size_t at = l.find_first_not_of(" \t", key.size());
        return at == std::string::npos ? "" : l.substr(at);
    }
    return "";
}

// A complete run with the given pinning variables, and the CPU lists that its threads may run on while it
// calibrates (after pinning, before the first pass): the main thread's first, then the other one's.
struct pinned_run {
    // result is the finished run. cpus holds the allowed lists read during calibration, with the
    // main thread's list first.
    RunResult result;
    std::vector<std::string> cpus;
};

pinned_run run_pinned(const std::vector<std::string>& env) {
    pinned_run p;
    RunOptions opt = strider_options(env);
    // The callback reads the masks only once, at the first output chunk that holds the calibration
    // line, when pinning is done and the passes have not started. The task whose id equals the
    // process id is the main thread, so it is read first.
    opt.on_out = [&p](pid_t pid, const std::string& out) {
        if (!p.cpus.empty() || out.find("--> Waiting 5 seconds") == std::string::npos) return;
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        p.cpus.push_back(allowed_cpus(tasks + "/" + std::to_string(pid) + "/status"));
        for (const auto& t : std::filesystem::directory_iterator(tasks))
            if (t.path().filename() != std::to_string(pid)) p.cpus.push_back(allowed_cpus(t.path() / "status"));
    };
    // Divisor for about 64 MiB, with instance id 1, so the summary lines start "0001: ".
    p.result = tsupport::run({tsupport::bin("strider"), "", "50", "0", std::to_string(divisor_for(64)), "1"}, opt);
    return p;
}

TEST(StriderRun, ListsTheRuntimeWouldRejectLeaveTheThreadsUnpinnedAndTheRunGoesOn) {
    const std::string n = std::to_string(online_cpus()), last = std::to_string(online_cpus() - 1);
    // The test's own allowed list stands for an unpinned thread. For a refused list both strider
    // threads must report this same list.
    const std::string unpinned = allowed_cpus("/proc/thread-self/status");
    const std::string invalid = "AFFINITY: Error - invalid CPU number in GOMP_CPU_AFFINITY";
    const struct {
        std::string name;
        std::vector<std::string> env;
        std::vector<std::string> cpus;
        std::vector<std::string> err;  // standard error lines, sorted
    } cases[] = {
        {"the CPU count",
         {"GOMP_CPU_AFFINITY=" + n},
         {unpinned, unpinned},
         sorted({invalid, "AFFINITY: " + n, "AFFINITY: ^"})},
        {"the last CPU, then the CPU count",
         {"GOMP_CPU_AFFINITY=" + last + " " + n},
         {unpinned, unpinned},
         sorted({invalid, "AFFINITY: " + last + " " + n, "AFFINITY:" + std::string(last.size() + 2, ' ') + "^"})},
        {"a range past the CPUs",
         {"GOMP_CPU_AFFINITY=0-" + n},
         {unpinned, unpinned},
         sorted({invalid, "AFFINITY: 0-" + n, "AFFINITY:   ^"})},
        {"a valid list, echoed",
         {"GOMP_VERBOSE=5", "GOMP_CPU_AFFINITY=" + last + " 0"},
         {last, "0"},
         sorted({"AFFINITY: Number of CPUs = " + n, "AFFINITY: GOMP_CPU_AFFINITY=" + last + " 0",
                 "AFFINITY: Thread/Process 0 placed on CPU " + last, "AFFINITY: Thread/Process 0 placed on CPU " + last,
                 "AFFINITY: Thread/Process 1 placed on CPU 0"})},
    };
    // All four runs start at once, so the calibration waits overlap. Results are then taken in
    // case order.
    std::vector<std::future<pinned_run>> runs;
    for (const auto& c : cases) runs.push_back(std::async(std::launch::async, run_pinned, c.env));
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        pinned_run p = runs[i].get();
        EXPECT_EQ(p.result.status, 0) << p.result.err;
        EXPECT_EQ(p.cpus, cases[i].cpus);
        size_t summaries = 0;
        for (const auto& l : lines_of(p.result.out)) summaries += l.rfind("0001: iter ", 0) == 0;
        EXPECT_EQ(summaries, 8u) << p.result.out;
        EXPECT_EQ(sorted(lines_of(p.result.err)), cases[i].err);
    }
}

}  // namespace
