// tilegemm end to end: argument checks and the shape of the report lines.
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "proc.h"
#include "text_lines.h"

using tsupport::bin;
using tsupport::lines_of;
using tsupport::run;

namespace {

// Few BLAS and OpenMP threads: the runs are tiny and CI machines small.
tsupport::RunResult run_tilegemm(const std::vector<std::string>& args,
                                 tsupport::StdoutTo out = tsupport::StdoutTo::capture) {
    // Only these two variables are set; the rest of the environment is inherited.
    std::vector<std::string> argv{bin("tilegemm")};
    argv.insert(argv.end(), args.begin(), args.end());
    tsupport::RunOptions opt;
    opt.stdout_to = out;
    opt.env = {"OPENBLAS_NUM_THREADS=2", "OMP_NUM_THREADS=2"};
    return run(argv, opt);
}

// One refused argument list and the exact standard output it must give.
struct CheckCase {
    std::vector<std::string> args;
    std::string out;
};

}  // namespace

// The errors are expected on standard output, with standard error empty, and each is exactly one
// line. The cases also fix how arguments read. " \t+8" must read as 8, so leading blanks and a
// plus sign pass. "abc" alone gives (0) of (0), so unparsed and missing sizes count as 0. The
// checks run in the order row divisor, column divisor, hidden divisor, then sizes, then the
// sub-calculation count. 1048576 cubed sub-calculations is refused even though every divisor check
// passes.
TEST(TilegemmCli, RefusedArgumentsPrintOneErrorLineAndExitOne) {
    const CheckCase cases[] = {
        {{"8", "8", "8", "0"}, "Error: Target segmented row count (0) not a divisor of target row count (8)\n"},
        {{"8", "8", "8", "3"}, "Error: Target segmented row count (3) not a divisor of target row count (8)\n"},
        {{"8", "8", "8", "16"}, "Error: Target segmented row count (16) not a divisor of target row count (8)\n"},
        {{"8", "8", "8", "3", "3"}, "Error: Target segmented row count (3) not a divisor of target row count (8)\n"},
        {{" \t+8", "8x", "8", "3"}, "Error: Target segmented row count (3) not a divisor of target row count (8)\n"},
        {{"abc"}, "Error: Target segmented row count (0) not a divisor of target row count (0)\n"},
        {{"8", "8", "8", "8", "0"},
         "Error: Target segmented column count (0) not a divisor of target column count (8)\n"},
        {{"8", "8", "8", "8", "3", "3"},
         "Error: Target segmented column count (3) not a divisor of target column count (8)\n"},
        {{"8", "8", "8", "8", "16"},
         "Error: Target segmented column count (16) not a divisor of target column count (8)\n"},
        {{"8", "8", "8", "8", "8", "0"},
         "Error: Hidden segmented row count (0) not a divisor of hidden row count (8)\n"},
        {{"8", "8", "8", "8", "8", "5"},
         "Error: Hidden segmented row count (5) not a divisor of hidden row count (8)\n"},
        {{"8", "8", "4", "8", "8", "8"},
         "Error: Hidden segmented row count (8) not a divisor of hidden row count (4)\n"},
        {{"8", "8", "-8", "8", "8", "-8"},
         "Error: Negative sizes are not supported (M=8, N=8, K=-8, R=8, S=8, T=-8)\n"},
        {{"8", "8", "8", "-8"}, "Error: Negative sizes are not supported (M=8, N=8, K=8, R=-8, S=8, T=8)\n"},
        // A value beyond 32 bits is reported by the check that reads it, after the checks before it.
        {{"4294967304"}, "Error: Argument 1 out of range: 4294967304\n"},
        {{"8", "8", "8", "4294967304", "3"}, "Error: Argument 4 out of range: 4294967304\n"},
        {{"8", "8", "8", "3", "99999999999"},
         "Error: Target segmented row count (3) not a divisor of target row count (8)\n"},
        {{"8", "99999999999", "8", "3"},
         "Error: Target segmented row count (3) not a divisor of target row count (8)\n"},
        {{"8", "8", "8", "8", "99999999999"}, "Error: Argument 5 out of range: 99999999999\n"},
        {{"8", "-2147483649", "8", "8", "99999999999"}, "Error: Argument 2 out of range: -2147483649\n"},
        {{"8", "8", "99999999999", "8", "3", "99999999999"},
         "Error: Target segmented column count (3) not a divisor of target column count (8)\n"},
        {{"8", "8", "8", "8", "8", "2147483648"}, "Error: Argument 6 out of range: 2147483648\n"},
        {{"8", "8", "8", "8", "8", "5", "99999999999"},
         "Error: Hidden segmented row count (5) not a divisor of hidden row count (8)\n"},
        {{"2147483647", "2147483647", "2147483647"},
         "Error: Matrix sizes too large (M=2147483647, N=2147483647, K=2147483647)\n"},
        {{"1", "2147483647", "2147483647"}, "Error: Matrix sizes too large (M=1, N=2147483647, K=2147483647)\n"},
        {{"1048576", "1048576", "1048576", "1", "1", "1"},
         "Error: Too many sub-calculations (1048576 x 1048576 x 1048576)\n"},
    };
    for (const auto& c : cases) {
        std::string joined;
        // Brackets around each argument make blanks and tabs visible in a failure trace.
        for (const auto& a : c.args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        const auto r = run_tilegemm(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// A report that cannot reach standard output (on /dev/full, or closed) ends the run with status 1 and one
// line on standard error, for a run with iterations and one without.
TEST(TilegemmCli, LostReportEndsWithStatusOne) {
    for (auto to : {tsupport::StdoutTo::dev_full, tsupport::StdoutTo::closed}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"64", "64", "64", "32", "32", "32"},
                                                     {"16", "16", "16", "16", "16", "16", "0"}}) {
            const auto r = run_tilegemm(args, to);
            // The argument count tells which of the two lists failed.
            EXPECT_EQ(r.status, 1) << args.size();
            EXPECT_EQ(r.err, "tilegemm: write error\n") << args.size();
        }
    }
}

TEST(TilegemmCli, IterationCountBeyond32BitsIsReportedWhereTheIterationsWouldStart) {
    // The first six arguments pass, so a blank line, the header and the init line are printed
    // before the seventh is read. The error then goes to standard output as the fourth line, with
    // status 1.
    const auto r = run_tilegemm({"16", "16", "16", "8", "8", "8", "-2147483649"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[1], "SGEMM : Performing C[16][16] = A[16][16] x B[16][16]  (0.0GB)");
    EXPECT_EQ(lines[2].rfind("SGEMM : Init time: A = ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "Error: Argument 7 out of range: -2147483649");
}

TEST(TilegemmCli, ReportLinesFollowTheIterationsAndTasks) {
    struct ShapeCase {
        std::vector<std::string> args;
        std::string header;
        int iterations;
        int tasks;
    };
    // The number of tasks is the product of M/R, N/S and K/T: 16/4 · 16/8 · 16/4 = 32 for the
    // first case. The eighth argument "ignored" in the second case must not be refused.
    const ShapeCase cases[] = {
        {{"16", "16", "16", "4", "8", "4", "2"},
         "SGEMM : Performing C[16][16] = A[16][16] x B[16][16]  (0.0GB)",
         2,
         32},
        {{"64", "32", "16", "64", "32", "16", "1", "ignored"},
         "SGEMM : Performing C[64][32] = A[64][16] x B[16][32]  (0.0GB)",
         1,
         1},
        {{"16", "16", "16", "16", "16", "16", "0"},
         "SGEMM : Performing C[16][16] = A[16][16] x B[16][16]  (0.0GB)",
         0,
         1},
    };
    // Each init time is matched with exactly two decimals.
    const std::regex init(R"(SGEMM : Init time: A = \d+\.\d\d , B = \d+\.\d\d , C = (\d+\.\d\d))");
    // A part's rate may print as inf as well as a number.
    const std::regex part_rates(R"(\d+\.\d\d      GFlop/s: (\d+\.\d\d|inf))");
    const std::regex summary(
        R"(SGEMM :   Init time: (\d+\.\d\d)   Calc times: \d+\.\d\d      GFlop/s: (\d+\.\d\d|inf))");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const auto r = run_tilegemm(c.args);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        const auto lines = lines_of(r.out);
        // A report is a blank line, the header and the init line, then for each iteration one
        // announcement, one line per task and one summary. The first case gives 3 + 2·(2+32) = 71
        // lines, and the zero-iteration case gives 3.
        ASSERT_EQ(lines.size(), 3u + c.iterations * (2u + c.tasks));
        EXPECT_EQ(lines[0], "");
        EXPECT_EQ(lines[1], c.header);
        EXPECT_TRUE(std::regex_match(lines[2], init)) << lines[2];
        size_t at = 3;
        std::string summary_init;
        for (int it = 1; it <= c.iterations; ++it) {
            EXPECT_EQ(lines[at++], "SGEMM : Iter " + std::to_string(it) + " : Performing " + std::to_string(c.tasks) +
                                       " sub-calculations.");
            for (int p = 1; p <= c.tasks; ++p) {
                char prefix[64];
                // %4d right-aligns the part number in four columns, so part 1 prints as "   1".
                std::snprintf(prefix, sizeof prefix, "SGEMM :        Part %4d    Calc times: ", p);
                ASSERT_EQ(lines[at].rfind(prefix, 0), 0u) << lines[at];
                EXPECT_TRUE(std::regex_match(lines[at].substr(std::string(prefix).size()), part_rates)) << lines[at];
                ++at;
            }
            std::smatch m;
            ASSERT_TRUE(std::regex_match(lines[at], m, summary)) << lines[at];
            // The init time in the summary must be the same in every iteration; the first
            // iteration sets the value the others are compared with.
            if (it == 1) summary_init = m[1].str();
            EXPECT_EQ(m[1].str(), summary_init);
            ++at;
        }
    }
}
