/*
 * Checks the walk library from the outside: the page pattern and share arithmetic, the timing
 * helpers, whole passes over a two-thread region, and the progress and summary lines. `captured`
 * collects each output stream in memory so a test can compare exact text. `region` gives
 * page-aligned zeroed memory that `pages_off_pattern` checks against `pattern_word`. In the
 * `WalkPasses` fixture a write pass p fills every page with the pattern of base p, and pass p + 1
 * verifies it, reporting each bad word before its summary line. `WalkReport` drives `walk_report`,
 * `walk_check_progress` and `walk_summary` directly on a hand-built pass context.
 */
#include "walk.h"
#include "sizing.h"
#include "text_lines.h"
#include "timing.h"

#include <omp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <regex>
#include <string>

using tsupport::lines_of;

namespace {

// A stream whose text can be read back.
class captured {
public:
    // `open_memstream` keeps `buf_` and `len_` up to date on each flush; `buf_` is freed only
    // after `fclose`, because closing can still update it.
    captured() : f_(open_memstream(&buf_, &len_)) {}
    ~captured() {
        if (f_) fclose(f_);
        free(buf_);
    }
    FILE* file() { return f_; }
    std::string text() {
        // The flush is needed before reading `buf_` and `len_`. Repeated calls return the whole
        // text so far, so tests record its size first and then take only what a later pass adds.
        fflush(f_);
        return std::string(buf_, len_);
    }

private:
    char* buf_ = nullptr;
    size_t len_ = 0;
    FILE* f_;
};

// A page-aligned, zeroed region of a number of walk pages.
struct region {
    explicit region(uint64_t pages)
        : bytes(pages * WALK_PAGE), mem(static_cast<char*>(std::aligned_alloc(WALK_PAGE, bytes))) {
        std::memset(mem, 0, bytes);
    }
    ~region() { std::free(mem); }
    region(const region&) = delete;
    region& operator=(const region&) = delete;
    // Word w sits at byte 4*w of its page; `memcpy` makes no alignment assumption. For example,
    // page 3 word 5 is at byte offset 3*WALK_PAGE + 20, the writeaddr the mismatch test expects.
    uint32_t word(uint64_t page, uint32_t w) const {
        uint32_t v;
        std::memcpy(&v, mem + page * WALK_PAGE + 4 * w, 4);
        return v;
    }
    void set_word(uint64_t page, uint32_t w, uint32_t v) { std::memcpy(mem + page * WALK_PAGE + 4 * w, &v, 4); }
    uint64_t bytes;
    char* mem;
};

// Pages whose words do not all hold the pattern of base.
uint64_t pages_off_pattern(const region& r, uint32_t base) {
    uint64_t bad = 0;
    // A page counts once at its first differing word; the expected word depends on the word index,
    // the page's byte offset and the base.
    for (uint64_t p = 0; p < r.bytes / WALK_PAGE; ++p)
        for (uint32_t w = 0; w < PAGE_WORDS; ++w)
            if (r.word(p, w) != pattern_word(w, p * WALK_PAGE, base)) {
                ++bad;
                break;
            }
    return bad;
}

// The checks require the word index to repeat every 256 words and the page index to be taken
// modulo 2^32, since page 2^32 + 1 gives the same word as page 1.
TEST(WalkPattern, WordBytesFollowPagePositionAndBase) {
    EXPECT_EQ(pattern_word(0, 0, 0), 0xD5AA5500u);
    EXPECT_EQ(pattern_word(2, WALK_PAGE, 2), 0xDAAF5005u);
    EXPECT_EQ(pattern_word(256, 0, 0), pattern_word(0, 0, 0));
    EXPECT_EQ(pattern_word(0, ((1ull << 32) + 1) * WALK_PAGE, 0), pattern_word(0, WALK_PAGE, 0));
    EXPECT_NE(pattern_word(0, 0, 0), pattern_word(0, 0, 2));
    // The 512 indices make the byte `b` wrap once. The fourth byte wraps too: b = 0 gives 0 - 43 =
    // 213.
    for (uint32_t f = 0; f < 512; ++f) {
        const uint8_t b = uint8_t(f);
        const uint8_t bytes[4] = {b, uint8_t(b ^ 0x55), uint8_t(b ^ 0xAA), uint8_t(b - 43)};
        uint32_t want;
        std::memcpy(&want, bytes, 4);
        EXPECT_EQ(pattern_of_index(f), want) << f;
    }
}

TEST(WalkShare, StaticScheduleShares) {
    const struct {
        uint64_t pages;
        int n, t;
        uint64_t first, count;
    } cases[] = {{10, 3, 0, 0, 4}, {10, 3, 1, 4, 3}, {10, 3, 2, 7, 3}, {8, 2, 1, 4, 4},
                 {0, 2, 1, 0, 0},  {1, 2, 1, 1, 0},  {5, 2, 2, 0, 0}};
    for (const auto& c : cases) {
        walk_share s = share_of(c.pages, c.n, c.t);
        EXPECT_EQ(s.first, c.first) << c.pages << "/" << c.n << "/" << c.t;
        EXPECT_EQ(s.count, c.count) << c.pages << "/" << c.n << "/" << c.t;
    }
}

TEST(WalkTiming, EmptyOrUnknownIntervalsGiveZeroRates) {
    // (300 - 100) ticks at 100 per second is 2 s, and a tick rate of 0 gives 0 s. 10 / 4 truncates
    // to 2; non-positive, NaN or infinite seconds give 0, and an overflowing rate saturates at the
    // largest uint64_t.
    EXPECT_EQ(elapsed_seconds(100, 300, 100), 2.0);
    EXPECT_EQ(elapsed_seconds(0, 1000, 0), 0.0);
    EXPECT_EQ(rate_per_second(10, 4), 2u);
    EXPECT_EQ(rate_per_second(5, 0), 0u);
    EXPECT_EQ(rate_per_second(5, -1), 0u);
    EXPECT_EQ(rate_per_second(5, std::nan("")), 0u);
    EXPECT_EQ(rate_per_second(5, std::numeric_limits<double>::infinity()), 0u);
    EXPECT_EQ(rate_per_second(1, 1e-30), std::numeric_limits<uint64_t>::max());
}

// Two threads, 512 pages each (2 MiB groups per thread).
class WalkPasses : public testing::Test {
protected:
    static constexpr uint32_t PER_THREAD = 512;
    void SetUp() override {
        // The fixed `srand` seed makes the permutation table, and so the verify order in the tests
        // below, the same on every run.
        srand(1234567890);
        ASSERT_TRUE(build_perm_table(perm_sizes_for(int64_t(PER_THREAD) * 2 * WALK_PAGE, 2), perm));
        settings.thread_count = 2;
        settings.line_prefix = "0007: ";
        settings.out = out.file();
        settings.out_file = file.file();
        settings.primary_size = int64_t(mem.bytes);
        settings.ticks_per_sec = 1000000;
        settings.perm_table = perm.data();
        settings.perm_entries = uint32_t(perm.size());
    }
    void pass(int p) { walk_pass(settings, state, mem.mem, int64_t(mem.bytes), p); }
    std::string summary(int p) {
        char line[200];
        // The expected summary is only a prefix, since the rate fields depend on timing: 2 * 512
        // pages make 1024 pages and 4 MB.
        snprintf(line, sizeof line, "iter %d with    the primary total pages %12lu = %9lu MB - rate", p, 1024ul, 4ul);
        return line;
    }

    region mem{PER_THREAD * 2};
    std::vector<uint32_t> perm;
    captured out, file;
    walk_settings settings;
    walk_state state;
};

TEST_F(WalkPasses, EightPassesWriteAndVerifyEveryPage) {
    // Only even (write) passes are checked for the pattern of base p. Each pass still adds one
    // summary line to both streams, and only the `out` lines carry the prefix.
    for (int p = 0; p < PASS_COUNT; ++p) {
        pass(p);
        if (p % 2 == 0) {
            EXPECT_EQ(pages_off_pattern(mem, uint32_t(p)), 0u) << "pass " << p;
        }
    }
    std::vector<std::string> o = lines_of(out.text()), f = lines_of(file.text());
    ASSERT_EQ(o.size(), size_t(PASS_COUNT)) << out.text();
    ASSERT_EQ(f.size(), size_t(PASS_COUNT)) << file.text();
    for (int p = 0; p < PASS_COUNT; ++p) {
        EXPECT_EQ(o[p].rfind("0007: " + summary(p), 0), 0u) << o[p];
        EXPECT_EQ(f[p].rfind(summary(p), 0), 0u) << f[p];
    }
}

TEST_F(WalkPasses, MismatchIsReportedAndCounted) {
    // Passes 0 and 4 cover both the address-order and the shuffled write/verify pairs.
    for (int write_pass : {0, 4}) {
        SCOPED_TRACE(write_pass);
        pass(write_pass);
        // The correct words are saved before spoiling them so that the expected message can quote
        // them.
        const uint32_t want5 = mem.word(3, 5), want6 = mem.word(3, 6);
        mem.set_word(3, 5, 0xDEADBEEF);
        mem.set_word(3, 6, 0x00000001);
        uint64_t first8;
        std::memcpy(&first8, mem.mem + 3 * WALK_PAGE, 8);
        size_t before = out.text().size();
        pass(write_pass + 1);
        std::string o = out.text().substr(before);
        char lines[512];
        char* b = mem.mem;
        // Each bad word gets one line in word order. addr is the region base, i is the page's byte
        // offset (0x3000 for page 3), writeaddr is the word's address, and first8b is the page's
        // first 8 bytes as found.
        snprintf(lines, sizeof lines,
                 "iter %d ERROR addr=0x%016llx i=0x0000000000003000 writeaddr=0x%016llx is 0xdeadbeef should have "
                 "been 0x%08x - first8b 0x%016llx\n"
                 "iter %d ERROR addr=0x%016llx i=0x0000000000003000 writeaddr=0x%016llx is 0x00000001 should have "
                 "been 0x%08x - first8b 0x%016llx\n",
                 write_pass + 1, (unsigned long long)(uintptr_t)b, (unsigned long long)(uintptr_t)(b + 3 * 4096 + 20),
                 want5, (unsigned long long)first8, write_pass + 1, (unsigned long long)(uintptr_t)b,
                 (unsigned long long)(uintptr_t)(b + 3 * 4096 + 24), want6, (unsigned long long)first8);
        // Only the text before the prefixed summary line is compared.
        EXPECT_EQ(o.substr(0, o.find("0007: ")), lines);
        EXPECT_EQ(want5, pattern_word(5, 3 * WALK_PAGE, uint32_t(write_pass)));
    }
}

TEST_F(WalkPasses, VerifyVisitsPagesAscendingThenInTablePermutedOrder) {
    for (int write_pass : {0, 4}) {
        SCOPED_TRACE(write_pass);
        pass(write_pass);
        // In each thread's share, spoil the pages at two table positions whose pages run backwards.
        std::vector<uint64_t> expected[2];
        for (uint64_t t = 0; t < 2; ++t) {
            const uint64_t first = t * PER_THREAD;
            // Searches forward for the first table entry smaller than `perm[0]`, so that page
            // `late` lies below page `early` while coming later in the table.
            size_t y = 1;
            while (perm[y] > perm[0]) ++y;
            const uint64_t early = first + perm[0], late = first + perm[y];
            // Inverting word 0 guarantees a mismatch on exactly these two pages.
            for (uint64_t page : {early, late}) mem.set_word(page, 0, ~mem.word(page, 0));
            // The ascending verify after pass 0 reaches the lower page `late` first, while the
            // table-ordered verify after pass 4 reaches `early` first.
            expected[t] = write_pass == 4 ? std::vector<uint64_t>{early, late} : std::vector<uint64_t>{late, early};
        }
        size_t before = out.text().size();
        pass(write_pass + 1);
        std::vector<uint64_t> seen[2];
        for (const auto& l : lines_of(out.text().substr(before))) {
            size_t at = l.find(" i=0x");
            if (l.find(" ERROR ") == std::string::npos || at == std::string::npos) continue;
            // The 16 hex digits after " i=0x" are the page's byte offset; dividing by the page
            // size gives the page, and page / PER_THREAD gives the owning share.
            uint64_t page = std::stoull(l.substr(at + 5, 16), nullptr, 16) / WALK_PAGE;
            seen[page / PER_THREAD].push_back(page);
        }
        EXPECT_EQ(seen[0], expected[0]);
        EXPECT_EQ(seen[1], expected[1]);
    }
}

TEST_F(WalkPasses, SmallerTeamStillWalksEveryPageOnce) {
    // Inside an active region the nested team has one thread, while the settings name two.
#pragma omp parallel num_threads(2)
#pragma omp single
    {
        // With one active level, `walk_pass`'s own parallel region runs on a single thread, and it
        // must still cover both shares named in the settings.
        EXPECT_EQ(omp_get_max_active_levels(), 1);
        for (int p = 0; p < PASS_COUNT; ++p) pass(p);
    }
    // Base 6 is the last write pass.
    EXPECT_EQ(pages_off_pattern(mem, 6), 0u);
    std::vector<std::string> o = lines_of(out.text());
    ASSERT_EQ(o.size(), size_t(PASS_COUNT)) << out.text();
    for (int p = 0; p < PASS_COUNT; ++p) EXPECT_EQ(o[p].rfind("0007: " + summary(p), 0), 0u) << o[p];
}

TEST(WalkPassesEmpty, NoPagesPerThreadGiveZeroSummaries) {
    captured out;
    walk_settings st;
    st.thread_count = 2;
    st.out = out.file();
    walk_state state;
    char page[1] = {};
    // A zero size leaves each thread no pages; every summary must still print, with zero counts
    // and rates.
    for (int p = 0; p < PASS_COUNT; ++p) walk_pass(st, state, page, 0, p);
    std::vector<std::string> lines = lines_of(out.text());
    ASSERT_EQ(lines.size(), size_t(PASS_COUNT)) << out.text();
    for (int p = 0; p < PASS_COUNT; ++p) {
        char line[200];
        snprintf(line, sizeof line,
                 " iter %d with    the primary total pages %12d = %9d MB - rate %12d pages/sec = %9d MB/s", p, 0, 0, 0,
                 0);
        EXPECT_EQ(lines[p].rfind(line, 0), 0u) << lines[p];
    }
}

TEST(WalkMonitor, InWalkLinesHaveNoPrefixAndTheMonitorsDo) {
    region mem{512};
    captured out;
    walk_settings st;
    st.thread_count = 2;
    st.line_prefix = "0007: ";
    st.out = out.file();
    st.primary_size = 10000LL << 20;
    st.ticks_per_sec = 1000000;
    walk_state state;
    std::atomic<int32_t> done{0};
    std::atomic<uint64_t> counters[2];
    counters[0] = 0;
    // Starting thread 1's counter at 8195 MiB puts the total just past the reporting threshold
    // once thread 0 adds its first group.
    counters[1] = 8195;
    walk_pass_ctx ctx;
    ctx.base = mem.mem;
    ctx.walk_size = int64_t(mem.bytes);
    ctx.done_count = &done;
    ctx.group_counters = counters;
    ctx.settings = &st;
    ctx.state = &state;
    // Only thread 0 of a real two-thread team sets `team`, so the assertion below detects a team
    // that was not formed.
    int team = 0;
#pragma omp parallel num_threads(2)
    {
        if (omp_get_num_threads() == 2 && omp_get_thread_num() == 0) {
            team = 2;
            walk_pass_worker(ctx);
        } else if (omp_get_num_threads() == 2) {
            // Thread 1 stands in for a worker that adds 8196 MiB while thread 0 monitors, and finishes only
            // once the monitor has reported it.
            while (done.load() < 1) {}
            const uint64_t stamp = ctx.last_report_stamp.load();
            counters[1].store(8195 + 8196);
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (ctx.last_report_stamp.load() == stamp && std::chrono::steady_clock::now() < give_up) {}
            done.fetch_add(1);
#pragma omp barrier
        }
    }
    ASSERT_EQ(team, 2) << "no team of two threads";
    // Thread 0's own first group brings the total to 8196 MiB (reported in the walk, without prefix, below the
    // primary size); the monitor then sees 16392 MiB (with prefix, beyond the primary size).
    std::vector<std::string> lines = lines_of(out.text());
    ASSERT_EQ(lines.size(), 2u) << out.text();
    const std::string rate = R"( - rate +[0-9]+ pages/sec = +[0-9]+ MB/s \(sec=[0-9]+\.[0-9][0-9]\) )";
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(iter 0 [0-9]+ \[--\]      2098176 pages \(     2098176 so far =      8196 MB\))" +
                             rate + R"(\(0/2\) P)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(0007: iter 0 [0-9]+ \[--\]      2098176 pages \(     4196352 so far =     16392 MB\))" +
                             rate + R"(\(1/2\) E)")))
        << lines[1];
    EXPECT_NE(ctx.crossing_stamp, 0u);
    // Thread 0 walks only its own share of 256 pages, so the 256 pages of thread 1's share stay
    // zero.
    EXPECT_EQ(pages_off_pattern(mem, 0), 256u);
}

// A pass record with counters for two threads, as thread 0 sees it during a pass.
class WalkReport : public testing::Test {
protected:
    void SetUp() override {
        settings.thread_count = 2;
        settings.out = out.file();
        settings.ticks_per_sec = 1000;
        settings.primary_size = 1 << 20;
        ctx.settings = &settings;
        ctx.state = &state;
        ctx.done_count = &done;
        ctx.group_counters = counters;
        ctx.pass = 3;
        // The last report was at tick 1000, with 1000 ticks per second and a primary size of 1
        // MiB.
        ctx.last_report_stamp = 1000;
    }
    walk_settings settings;
    walk_state state;
    std::atomic<int32_t> done{1};
    std::atomic<uint64_t> counters[2];
    walk_pass_ctx ctx;
    captured out;
};

TEST_F(WalkReport, ProgressLineMarksTheCrossingOfThePrimarySize) {
    ctx.running_total = 1;
    // At tick 3000: 2 s since 1000, and 1 MiB new gives 256 pages, 128 pages/s and 0 MB/s after
    // truncation. A total of 1 MiB does not exceed the 1 MiB primary size, hence P. "so far" is
    // running_total * 256.
    walk_report(ctx, 3000, "");
    ctx.running_total = 3;
    // At tick 4000: 2 MiB in 1 s gives 512 pages/s and 2 MB/s. The total of 3 MiB passes the
    // primary size (E), which sets `crossing_stamp`.
    walk_report(ctx, 4000, "0007: ");
    ctx.running_total = 4;
    // A second report at the same tick has a zero interval and so a zero rate; `crossing_stamp`
    // keeps the first crossing.
    walk_report(ctx, 4000, "");
    EXPECT_EQ(out.text(),
              "iter 3 3000 [--]          256 pages (         256 so far =         1 MB) - rate          128 "
              "pages/sec =         0 MB/s (sec=2.00) (1/2) P\n"
              "0007: iter 3 4000 [--]          512 pages (         768 so far =         3 MB) - rate          512 "
              "pages/sec =         2 MB/s (sec=1.00) (1/2) E\n"
              "iter 3 4000 [--]          256 pages (        1024 so far =         4 MB) - rate            0 "
              "pages/sec =         0 MB/s (sec=0.00) (1/2) E\n");
    EXPECT_EQ(ctx.crossing_stamp, 4000u);
    EXPECT_EQ(ctx.last_report_total, 4u);
    EXPECT_EQ(ctx.last_report_stamp.load(), 4000u);
}

TEST_F(WalkReport, ProgressIsReportedOnlyAfterMoreThan8195MiB) {
    counters[0] = 4000;
    counters[1] = 4195;
    // `running_total` is the sum of the counters; 8195 MiB is not enough for a report.
    walk_check_progress(ctx, "");
    EXPECT_EQ(ctx.running_total, 8195u);
    EXPECT_EQ(out.text(), "");
    counters[1] = 4196;
    walk_check_progress(ctx, "> ");
    EXPECT_EQ(out.text().rfind("> iter 3 ", 0), 0u);
    EXPECT_EQ(ctx.last_report_total, 8196u);
}

TEST_F(WalkReport, SummaryLinesWithAndWithoutThePrimary) {
    captured file;
    settings.out_file = file.file();
    settings.line_prefix = " ";
    settings.primary_size = 4 * (1 << 20) + 5;
    ctx.crossing_stamp = 3000;
    // 10 MiB over ticks 1000 to 5000 is 4 s: 2560 pages, 640 pages/s and 2 MB/s (2.5 truncated).
    walk_summary(ctx, 10, 1000, 5000);
    const std::string with =
        "iter 3 with    the primary total pages         2560 =        10 MB - rate          640 pages/sec =         "
        "2 MB/s (sec=4.00)\n";
    // Excluding the primary size, whose extra 5 bytes drop out, leaves 6 MB, or 1536 pages, over
    // the 2 s from the crossing at 3000: 768 pages/s and 3 MB/s.
    const std::string without =
        "iter 3 without the primary total pages         1536 =         6 MB - rate          768 pages/sec =         "
        "3 MB/s (sec=2.00)\n";
    // Prefixed lines go to `out`; the file gets the same lines without the prefix.
    EXPECT_EQ(out.text(), " " + with + " " + without);
    EXPECT_EQ(file.text(), with + without);
}

TEST_F(WalkReport, ZeroIntervalAndUnknownTickRateGiveZeroRates) {
    settings.ticks_per_sec = 0;
    walk_summary(ctx, 10, 1000, 1000);
    ctx.running_total = 2;
    walk_report(ctx, 1000, "");
    std::string o = out.text();
    EXPECT_NE(o.find("rate            0 pages/sec =         0 MB/s (sec=0.00)\n"), std::string::npos) << o;
    EXPECT_EQ(o.find("inf"), std::string::npos);
    EXPECT_EQ(o.find("nan"), std::string::npos);
}

}  // namespace
