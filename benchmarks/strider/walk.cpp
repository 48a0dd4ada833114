/*
 * Runs one pass of the memory walk. Each OpenMP thread takes a contiguous share of pages; on even
 * passes it writes a pattern derived from each word's index, and on odd passes it checks that
 * pattern. Passes 0-3 visit pages in order, and from pass 4 pages are visited through the
 * permutation table. Threads count finished groups in per-thread counters. Thread 0 sums them and
 * prints progress, and once its own share is done it polls every millisecond until the others
 * finish. walk_state carries each writing pass's pattern base to the verifying pass after it.
 */
#include "walk.h"

#include "timing.h"

#include <omp.h>

#include <memory>

namespace {

constexpr uint64_t MIB = 1ull << 20;

// Prints the mismatch line of word w of the page at offset, which held got instead of want.
__attribute__((noinline, cold)) void report_mismatch(const walk_pass_ctx& ctx, uint64_t offset, uint64_t w,
                                                     uint32_t got, uint32_t want) {
    const char* page = ctx.base + offset;
    // The first eight bytes are read through volatile, so the line shows what memory holds now.
    uint64_t first8 = *reinterpret_cast<const volatile uint64_t*>(page);
    fprintf(ctx.settings->out,
            "iter %d ERROR addr=0x%016llx i=0x%016llx writeaddr=0x%016llx is 0x%08x should have been 0x%08x"
            " - first8b 0x%016llx\n",
            ctx.pass, (unsigned long long)(uintptr_t)ctx.base, (unsigned long long)offset,
            (unsigned long long)(uintptr_t)(page + 4 * w), got, want, (unsigned long long)first8);
}

}  // namespace

// Out of line, so that the binary holds the walk's loads and stores exactly as they run.
__attribute__((noinline)) void walk_write_page(char* page, uint32_t f0) {
    volatile uint32_t* const words = reinterpret_cast<volatile uint32_t*>(page);
    uint32_t f = f0;
    // Word j of the page gets pattern_of_index(f0 + j), with the index wrapping in 32 bits.
    for (volatile uint32_t* p = words; p != words + PAGE_WORDS; ++p, ++f) *p = pattern_of_index(f);
}

__attribute__((noinline)) void walk_verify_page(const walk_pass_ctx& ctx, uint64_t offset, uint32_t f0) {
    const volatile uint32_t* const words = reinterpret_cast<const volatile uint32_t*>(ctx.base + offset);
    uint32_t f = f0;
    for (const volatile uint32_t* p = words; p != words + PAGE_WORDS; ++p, ++f) {
        const uint32_t got = *p, want = pattern_of_index(f);
        // A mismatch does not stop the loop, so every bad word in the page is reported.
        if (__builtin_expect(got != want, 0)) report_mismatch(ctx, offset, uint64_t(p - words), got, want);
    }
}

walk_share share_of(uint64_t pages, int n, int t) {
    walk_share s;
    if (n <= 0 || t < 0 || t >= n) return s;
    // The first r threads take one extra page: 10 pages over 3 threads give shares 0-3, 4-6 and
    // 7-9.
    uint64_t q = pages / uint64_t(n), r = pages % uint64_t(n), ut = uint64_t(t);
    if (ut < r) {
        s.count = q + 1;
        s.first = ut * (q + 1);
    } else {
        s.count = q;
        s.first = r + ut * q;
    }
    return s;
}

void walk_report(walk_pass_ctx& ctx, uint64_t now, const char* prefix) {
    const walk_settings& st = *ctx.settings;
    ctx.current_stamp = now;
    double secs = elapsed_seconds(ctx.last_report_stamp.load(std::memory_order_relaxed), now, st.ticks_per_sec);
    char mark = 'P';
    // Once the crossing is recorded the mark stays 'E'; while the total is at or below the primary
    // size in MiB it is 'P'.
    if (ctx.crossing_stamp != 0) {
        mark = 'E';
    } else if (ctx.running_total > uint64_t(st.primary_size / int64_t(MIB))) {
        // Only the first report past the primary size records this stamp, which walk_summary uses
        // for its second line.
        ctx.crossing_stamp = now;
        mark = 'E';
    }
    // Groups finished since the last report, printed as pages (× GROUP_PAGES) and as MB.
    uint64_t diff = ctx.running_total - ctx.last_report_total;
    snprintf(ctx.message, sizeof ctx.message,
             "iter %d %llu [--] %12lu pages (%12lu so far = %9lu MB) - rate %12lu pages/sec = %9lu MB/s (sec=%.2f)"
             " (%d/%d) %c\n",
             ctx.pass, (unsigned long long)now, diff * GROUP_PAGES, ctx.running_total * GROUP_PAGES, ctx.running_total,
             rate_per_second(double(diff * GROUP_PAGES), secs), rate_per_second(double(diff), secs), secs,
             ctx.done_count->load(std::memory_order_relaxed), st.thread_count, mark);
    fprintf(st.out, "%s%s", prefix, ctx.message);
    ctx.last_report_total = ctx.running_total;
    ctx.last_report_stamp.store(ctx.current_stamp, std::memory_order_relaxed);
}

void walk_check_progress(walk_pass_ctx& ctx, const char* prefix) {
    uint64_t total = 0;
    // Relaxed loads may lag the workers slightly; the sum only drives the progress lines.
    for (int i = 0; i < ctx.settings->thread_count; ++i) total += ctx.group_counters[i].load(std::memory_order_relaxed);
    ctx.running_total = total;
    // A line is printed only after more than REPORT_STEP_MIB groups since the previous one.
    if (total - ctx.last_report_total > REPORT_STEP_MIB) walk_report(ctx, read_time_stamp(), prefix);
}

void walk_pass_worker(walk_pass_ctx& ctx) {
    const walk_settings& st = *ctx.settings;
    const int t = omp_get_thread_num(), n = omp_get_num_threads();
    ctx.last_report_stamp.store(read_time_stamp(), std::memory_order_relaxed);

    // A partly covered last page still counts as a page.
    const uint64_t pages = (uint64_t(ctx.walk_size) + WALK_PAGE - 1) / WALK_PAGE;
    // A thread numbered at or above thread_count gets an empty share and no counter.
    const walk_share share = t < st.thread_count ? share_of(pages, n, t) : walk_share{};
    const bool permuted = ctx.pass >= 4 && st.perm_entries > 0;
    const bool writing = ctx.pass % 2 == 0;
    // A verifying pass reuses the base stored by the writing pass before it, so f0 = page + base
    // matches what was written.
    const uint32_t base = writing ? uint32_t(ctx.pass) : ctx.state->pattern_base;
    std::atomic<uint64_t>* mine = t < st.thread_count ? &ctx.group_counters[t] : nullptr;

    // Permuted passes shuffle each whole block of perm_entries pages (with a full team, the whole share);
    // a shorter last block, which only a smaller team leaves, is walked in order.
    uint64_t block = 0;  // position of the first page of k's block
    for (uint64_t k = 0; k < share.count; ++k) {
        if (permuted && k - block == st.perm_entries) block = k;
        const bool shuffled = permuted && block + st.perm_entries <= share.count;
        // For example, with perm_entries 4, share.first 100 and k 5, block is 4 and the page is
        // 104 + perm_table[1], as long as 8 pages fit in the share.
        uint64_t page = share.first + (shuffled ? block + st.perm_table[k - block] : k);
        uint64_t offset = page * WALK_PAGE;
        uint32_t f0 = uint32_t(page) + base;
        if (writing)
            walk_write_page(ctx.base + offset, f0);
        else
            walk_verify_page(ctx, offset, f0);
        // Only whole groups are counted, so a trailing partial group of a share never shows in the
        // totals.
        if ((k + 1) % GROUP_PAGES == 0) {
            // A plain load and store is enough because only thread t writes its own counter.
            mine->store(mine->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            if (t == 0) walk_check_progress(ctx, "");
        }
    }
    ctx.done_count->fetch_add(1, std::memory_order_acq_rel);
    if (t == 0) {
        // Thread 0 keeps printing progress until every member of the team has incremented
        // done_count.
        while (ctx.done_count->load(std::memory_order_acquire) < n) {
            sleep_one_ms();
            walk_check_progress(ctx, st.line_prefix);
        }
    }
#pragma omp barrier
}

void walk_summary(const walk_pass_ctx& ctx, uint64_t total, uint64_t t0, uint64_t t1) {
    const walk_settings& st = *ctx.settings;
    char line[512];
    double secs = elapsed_seconds(t0, t1, st.ticks_per_sec);
    snprintf(line, sizeof line,
             "iter %d with    the primary total pages %12lu = %9lu MB - rate %12lu pages/sec = %9lu MB/s (sec=%.2f)\n",
             ctx.pass, total * GROUP_PAGES, total, rate_per_second(double(total * GROUP_PAGES), secs),
             rate_per_second(double(total), secs), secs);
    fprintf(st.out, "%s%s", st.line_prefix, line);
    // The file gets the line without the prefix, flushed each pass, so an interrupted run keeps
    // the passes it finished.
    if (st.out_file) {
        fputs(line, st.out_file);
        fflush(st.out_file);
    }
    // The second line appears only when the pass went past the primary size; it is timed from the
    // crossing to the end.
    if (ctx.crossing_stamp == 0) return;
    uint64_t beyond = total - uint64_t(st.primary_size / int64_t(MIB));
    secs = elapsed_seconds(ctx.crossing_stamp, t1, st.ticks_per_sec);
    snprintf(line, sizeof line,
             "iter %d without the primary total pages %12lu = %9lu MB - rate %12lu pages/sec = %9lu MB/s (sec=%.2f)\n",
             ctx.pass, beyond * GROUP_PAGES, beyond, rate_per_second(double(beyond * GROUP_PAGES), secs),
             rate_per_second(double(beyond), secs), secs);
    if (st.out_file) {
        fputs(line, st.out_file);
        fflush(st.out_file);
    }
    fprintf(st.out, "%s%s", st.line_prefix, line);
}

void walk_pass(const walk_settings& settings, walk_state& state, char* base, int64_t walk_size, int pass) {
    uint64_t t0 = read_time_stamp();
    if (pass % 2 == 0) state.pattern_base = uint32_t(pass);
    const int threads = settings.thread_count > 0 ? settings.thread_count : 1;
    // The array form of make_unique value-initialises, so every counter starts at 0.
    auto counters = std::make_unique<std::atomic<uint64_t>[]>(size_t(threads));
    std::atomic<int32_t> done{0};
    walk_pass_ctx ctx;
    ctx.base = base;
    ctx.walk_size = walk_size > 0 ? walk_size : 0;
    ctx.done_count = &done;
    ctx.group_counters = counters.get();
    ctx.pass = pass;
    ctx.settings = &settings;
    ctx.state = &state;
#pragma omp parallel num_threads(threads)
    walk_pass_worker(ctx);
    uint64_t t1 = read_time_stamp();
    uint64_t total = 0;
    // The counters are summed after the parallel region has joined, so each holds its thread's
    // final count.
    for (int i = 0; i < threads; ++i) total += counters[i].load(std::memory_order_relaxed);
    walk_summary(ctx, total, t0, t1);
}
