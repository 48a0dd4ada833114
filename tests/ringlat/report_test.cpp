// Buckets, page order, statistics, the board-count rule, limits and the report text.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include "command_line.h"
#include "proc.h"
#include "report.h"
#include "text_lines.h"

using tsupport::lines_with;

namespace {

// A run of load_stress chains over boards, results held in owned vectors.
struct FakeRun {
    std::vector<chain_t> chains;
    std::vector<std::unique_ptr<results_t[]>> times;
    std::vector<std::unique_ptr<c_results_t[]>> c_times;
    std::vector<int> cpu_map;
    report_input in;

    // Every chain gets zeroed result arrays, one entry per board, and cpu_map has four entries per
    // board starting at 100, so index k prints as CPU 100+k. Start and end times of 10 and 12 give
    // a 2 s run.
    FakeRun(int load, int boards) : chains(size_t(load)) {
        for (int c = 0; c < load; ++c) {
            times.emplace_back(new results_t[size_t(boards)]());
            c_times.emplace_back(new c_results_t[size_t(boards)]());
            chains[size_t(c)].times = times.back().get();
            chains[size_t(c)].c_times = c_times.back().get();
        }
        for (int k = 0; k < boards * 4; ++k) cpu_map.push_back(100 + k);
        in.chains = chains.data();
        in.load_stress = load;
        in.boards = boards;
        in.cpu_map = &cpu_map;
        in.cpu_period = 0.5;  // microseconds per tick
        in.start_time = 10;
        in.end_time = 12;
        in.host = "node";
    }
    results_t& r(int c, int b) { return chains[size_t(c)].times[b]; }
};

std::string report_text(const report_input& in) {
    char* buf = nullptr;
    size_t len = 0;
    // The stream's buffer and length are only valid after fclose, and the buffer is then released
    // with free.
    FILE* f = open_memstream(&buf, &len);
    write_phase_lines(f, in);
    process_and_write(f, in);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

}  // namespace

TEST(RinglatBuckets, LimitsAndLookup) {
    // Must run before bucket_break or bucket_number are used. The limits go in steps of 1 up to
    // 100, then steps of 10 up to 500, then steps of 100 up to 2000, and end with INT_MAX, 156 in
    // all.
    build_buckets();
    EXPECT_EQ(bucket_break[0], 1);
    EXPECT_EQ(bucket_break[98], 99);
    EXPECT_EQ(bucket_break[99], 100);
    EXPECT_EQ(bucket_break[138], 490);
    EXPECT_EQ(bucket_break[139], 500);
    EXPECT_EQ(bucket_break[154], 2000);
    EXPECT_EQ(bucket_break[155], INT_MAX);
    struct Case {
        double us;
        int limit;
    } cases[] = {{0.4, 1},
                 {99.0, 100},
                 {99.7, 100},
                 {100.0, 110},
                 {1999.9, 2000},
                 {2000.0, INT_MAX},
                 {2147483647.0, INT_MAX},
                 {1e15, INT_MAX}};
    // A bucket with limit L holds values from L - 1 up to but not including L. So 99.7 lands at
    // limit 100 and 100.0 at limit 110, and from 2000 us upward every value falls in the INT_MAX
    // bucket.
    for (const Case& c : cases) EXPECT_EQ(bucket_break[bucket_number(c.us)], c.limit) << c.us;
}

TEST(RinglatPermutation, EveryPageOnceAndTheSameEachTime) {
    // The generator's fixed seed makes a second build give exactly the same order, which the end
    // of this test checks.
    build_permutation_table();
    std::vector<int> first(permutable, permutable + STREAM_PAGES);
    std::set<int> pages(first.begin(), first.end());
    EXPECT_EQ(pages.size(), size_t(STREAM_PAGES));
    EXPECT_EQ(*pages.begin(), 0);
    EXPECT_EQ(*pages.rbegin(), STREAM_PAGES - 1);
    // The C library's generator seeded with 987654321 fixes the order: a few of its entries.
    struct Entry {
        int index, page;
    } entries[] = {{0, 511}, {1, 549}, {2, 2543}, {3, 211}, {11, 521}, {999, 2188}, {1999, 1691}, {2559, 566}};
    for (const Entry& e : entries) EXPECT_EQ(first[size_t(e.index)], e.page) << e.index;
    build_permutation_table();
    EXPECT_EQ(std::vector<int>(permutable, permutable + STREAM_PAGES), first);
}

TEST(RinglatStatistics, EqualSamplesHaveNoSpread) {
    build_buckets();
    FakeRun run(1, 2);
    for (int b = 0; b < 2; ++b)
        for (int j = 0; j < 1000; ++j) run.r(0, b).raw[j] = 3;  // 1.5 us each
    summary s;
    compute_statistics(run.in, s);
    for (const results_t* r : {&run.r(0, 0), &run.r(0, 1), s.global}) {
        EXPECT_EQ(r->stddev, 0.0);
        EXPECT_EQ(r->var, 0.0);
        EXPECT_EQ(r->conf, 0.0);
        EXPECT_DOUBLE_EQ(r->avg, 1.5);
        // mean is the limit of the bucket holding the middle sample. At 1.5 us that is the bucket
        // with limit 2.
        EXPECT_EQ(r->mean, 2);
    }
    // The global figures pool both boards: 2 times 1000 samples.
    EXPECT_EQ(s.global->count, 2000);
    free_summary(s);
}

TEST(RinglatStatistics, MedianEightiethAndOverflow) {
    build_buckets();
    FakeRun run(1, 2);
    results_t& r = run.r(0, 0);
    // 4 samples in bucket 5, 4 in bucket 6, 2 in bucket 7 (ticks of 0.5 us), then 3 beyond 2000 us.
    uint64_t ticks[] = {9, 9, 9, 9, 11, 11, 11, 11, 13, 13, 4000, 5000, uint64_t(1) << 62};
    for (size_t j = 0; j < std::size(ticks); ++j) r.raw[j] = ticks[j];
    summary s;
    compute_statistics(run.in, s);
    EXPECT_EQ(r.count, 10);
    EXPECT_EQ(r.mean, 6);
    EXPECT_EQ(r.eighty, 6);
    EXPECT_EQ(r.bucket[NUM_BUCKETS - 1], 3);
    EXPECT_DOUBLE_EQ(r.max, 6.5);
    EXPECT_FALSE(std::isnan(r.stddev));
    // The board without samples shows min 0 and takes no part in the extremes.
    EXPECT_EQ(run.r(0, 1).min, 0.0);
    EXPECT_EQ(run.r(0, 1).count, 0);
    // Only board 0 has samples, so the smallest average is its 4.5 us, not the empty board's 0.
    EXPECT_DOUBLE_EQ(s.minmin, 4.5);
    EXPECT_DOUBLE_EQ(s.maxmax, 6.5);
    free_summary(s);
}

TEST(RinglatReport, SectionsAndCounts) {
    build_buckets();
    FakeRun run(1, 2);
    run.in.c_start_time = 20;
    run.in.c_end_time = 21;
    for (int b = 0; b < 2; ++b) {
        // Ticks of j % 7 + 2 cover 2 to 8. Since 100 = 14*7 + 2, ticks 2 and 3 occur 15 times each
        // and the rest 14 times.
        for (int j = 0; j < 100; ++j) run.r(0, b).raw[j] = uint64_t(2 + j % 7);
        run.r(0, b).raw[100] = 10000;  // 5000 us: overflow bucket
        for (int k = 0; k < PASSES; ++k) run.chains[0].c_times[b].c_raw[k] = 5120;
        // Board 0 takes index 3 (CPU 103) from index 7 (CPU 107), which prints as the column
        // 107->103.
        run.r(0, b).to = 4 * b + 3;
        run.r(0, b).from = 4 * (1 - b) + 3;
    }
    std::string text = report_text(run.in);
    EXPECT_EQ(lines_with(text, "DSRAM")[0], "DSRAM\tRuntime:\t2.000\tBandwidth:\t200.000 MB/s\tDSRAM every 19.5 us");
    EXPECT_EQ(lines_with(text, "CPT\t")[0], "CPT\tRuntime:\t1.000\tBandwidth:\t400.000 MB/s\t=\t9.8 us/page");
    auto sls = lines_with(text, "sls:");
    ASSERT_EQ(sls.size(), 2u);
    EXPECT_EQ(sls[0],
              "sls:\tHost\tStress\tStreams\tvDSM\tMB/s\tAvg\tMean\tStdDev\tmin Avg\tmax Avg\tmin Min\tmax Min"
              "\tmin Max\tmax Max\t80%\tCPT:\tMB/s\tAvg\tMin\tMax");
    EXPECT_EQ(sls[1],
              "sls:\tnode\t1\t1\tN/A\t200.0\t2.5\t3\t1.0\t2.5\t2.5\t1.0\t1.0\t4.0\t4.0\t4\t\t400.0\t1.0\t1.0\t1.0");
    EXPECT_NE(text.find("slh:\tCount:\t200\nslh:\tbucket\tGlobal\t%\tAcc%\n"), std::string::npos);
    auto slh = lines_with(text, "slh:\t");
    ASSERT_EQ(slh.size(), 2u + NUM_BUCKETS);
    long total = 0;
    for (size_t k = 2; k < slh.size(); ++k) total += std::stol(slh[k].substr(slh[k].find('\t', 5) + 1));
    // The total is 202 because each of the 2 boards has 100 in-range samples plus 1 overflow.
    EXPECT_EQ(total, 202);  // every sample taken, the overflow ones included
    // Percentages are taken over the 200 counted samples. The 2 overflow samples are 1.0%, which
    // pushes the running total to 101.0%.
    EXPECT_EQ(slh.back(), "slh:\t2147483647\t2\t1.0%\t101.0%");
    auto cls = lines_with(text, "cls:");
    ASSERT_EQ(cls.size(), 3u);
    EXPECT_EQ(cls[0], "cls:\tSrc\tDest\tAvg\tMean\tMax\tMin\tVar\tConf\tStdDev\t80%");
    // Samples of 1.0 to 4.0 us: 15, 15 and 14 each of the rest, in 0.5 us steps.
    EXPECT_EQ(cls[1], "cls:\t107\t103\t2.5 \t3 \t 4.0\t1.0 \t1.0\t0.1972\t1.01\t4 ");
    // The bucket with limit 3 holds 2.0 and 2.5 us, 14 + 14 per board, giving 56, which is 28%.
    // The limit-2 bucket already held 60 (1.0 and 1.5 us), so the running total is 116 of 200, or
    // 58%.
    EXPECT_NE(text.find("slh:\t3\t56\t28.0%\t58.0%\n"), std::string::npos);
    EXPECT_EQ(lines_with(text, "clh:\tTotal")[0], "clh:\tTotal\t100\t100");
    EXPECT_EQ(lines_with(text, "clh:\tbucket")[0], "clh:\tbucket\t107->103\t103->107");
    EXPECT_EQ(lines_with(text, "clh:\t").size(), 2u + NUM_BUCKETS);
    EXPECT_EQ(text.find("cdr:"), std::string::npos);
    // Debug mode 3 adds cdr lines, one header and then one row per pass.
    run.in.debug_mode = 3;
    auto cdr = lines_with(report_text(run.in), "cdr:\t");
    ASSERT_EQ(cdr.size(), 1u + PASSES);
    EXPECT_EQ(cdr[0], "cdr:\tsample\t107->103\t103->107");
    // 5120 ticks at 0.5 us print as 2560.
    EXPECT_EQ(cdr[PASSES], "cdr:\t19\t2560\t2560");
}

TEST(RinglatReport, EndsAfterHistogramHeaderWithoutSamples) {
    build_buckets();
    FakeRun run(1, 2);
    // With only an overflow sample the counted total is 0, and the report stops right after the
    // histogram header.
    run.r(0, 0).raw[0] = 100000;  // only an overflow sample
    std::string text = report_text(run.in);
    EXPECT_EQ(text.substr(text.size() - 40), "slh:\tCount:\t0\nslh:\tbucket\tGlobal\t%\tAcc%\n");
    // Without the CPT times that SectionsAndCounts sets, the summary line carries no CPT columns.
    EXPECT_EQ(lines_with(text, "sls:")[0].find("CPT:"), std::string::npos);
}

// Worked examples: -m 8 -n 20 gives 20/8 = 2 boards; -b 2 -n 20 gives 20/2 = 10 CPUs per board; -m
// 8 -n 7 gives 0 boards; and -m 1 -n 100 comes down to 64 boards.
TEST(RinglatSettings, BoardRuleAndLimits) {
    struct Case {
        const char* name;
        settings in;
        int numa_boards, numa_cpb;
        int boards, cpb, load, streams;
    };
    Case cases[] = {
        {"defaults", {}, 4, 16, 4, 16, 1, 1},
        {"-l 300", {.load_stress = 300}, 4, 16, 4, 16, 16, 1},
        {"-c 14 -l 4", {.first_cpu = 14, .cpu_specified = 1, .load_stress = 4}, 4, 16, 4, 16, 2, 1},
        {"-s 8", {.num_streams = 8}, 4, 16, 4, 16, 1, 4},
        {"-b 2 -m 8", {.use_boards = 2, .cpus_per_board = 8}, 2, 16, 2, 8, 1, 1},
        {"-b 2 -n 20", {.use_boards = 2, .ncpus = 20}, 2, 16, 2, 10, 1, 1},
        {"-m 8 -n 20", {.cpus_per_board = 8, .ncpus = 20}, 4, 16, 2, 8, 1, 1},
        {"-m 8 alone", {.cpus_per_board = 8}, 4, 16, 4, 16, 1, 1},
        {"-n 20 alone", {.ncpus = 20}, 4, 16, 4, 16, 1, 1},
        {"-m 8 -n 7", {.cpus_per_board = 8, .ncpus = 7}, 4, 16, 0, 8, 1, 1},
        {"-m 1 -n 100", {.cpus_per_board = 1, .ncpus = 100}, 4, 16, 64, 1, 1, 1},
    };
    for (Case& c : cases) {
        settings s = c.in;
        apply_board_rule(s, c.numa_boards, c.numa_cpb);
        // The limits apply only when the board rule leaves at least two boards, as the -m 8 -n 7
        // row shows with 0.
        if (s.boards >= 2) apply_limits(s);
        EXPECT_EQ(s.boards, c.boards) << c.name;
        EXPECT_EQ(s.cpus_per_board, c.cpb) << c.name;
        EXPECT_EQ(s.load_stress, c.load) << c.name;
        EXPECT_EQ(s.num_streams, c.streams) << c.name;
    }
}

TEST(RinglatSettings, ShapeChecks) {
    auto shape = [](int boards, int cpb, int first, int load, int streams, size_t map) {
        settings s{
            .first_cpu = first, .load_stress = load, .cpus_per_board = cpb, .num_streams = streams, .boards = boards};
        step_result r = check_run_shape(s, map);
        // An empty string means the shape passed, and otherwise the refusal message is returned.
        return r.ends ? r.message : std::string();
    };
    EXPECT_EQ(shape(2, 8, 0, 1, 1, 16), "");
    // The first CPU must lie from 0 to CPUs per board minus 1, so 7 passes while 8 and -1 are
    // refused.
    EXPECT_EQ(shape(2, 8, 7, 1, 1, 16), "");
    // Three boards of 8 CPUs need 24 entries, more than the map's 16.
    EXPECT_EQ(shape(3, 8, 0, 1, 1, 16),
              "ERROR: 3 boards of 8 CPUs need more CPUs than the 16 the topology provides.\n");
    EXPECT_EQ(shape(2, 8, 8, 1, 1, 16), "ERROR: First CPU 8 is not one of the 8 CPUs per board.\n");
    EXPECT_EQ(shape(2, 8, -1, 1, 1, 16), "ERROR: First CPU -1 is not one of the 8 CPUs per board.\n");
    EXPECT_EQ(shape(2, 8, 0, 0, 1, 16), "ERROR: The load must be at least 1.\n");
    EXPECT_EQ(shape(2, 8, 0, 1, 0, 16), "ERROR: The number of streams must be at least 1.\n");
    EXPECT_EQ(shape(2, 0, 0, 1, 1, 16), "ERROR: Unable to determine number of CPUs per board.\n");
}
