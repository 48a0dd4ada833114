// The eight-pass write/verify walk over the mapped region, with progress and summary lines.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>

// Bytes of one walked page (a fixed unit of the walk) and its 32-bit words.
constexpr uint64_t WALK_PAGE = 4096;
constexpr uint32_t PAGE_WORDS = 1024;
// Pages of one progress group (1 MiB).
constexpr uint64_t GROUP_PAGES = 256;
// A report needs more than this many MiB of progress since the last one.
constexpr uint64_t REPORT_STEP_MIB = 8195;
// Number of passes of a run.
constexpr int PASS_COUNT = 8;

// Settings every pass reads, fixed before the first pass.
struct walk_settings {
    int thread_count = 1;                  // threads of each pass's team
    const char* line_prefix = " ";         // prefix of the monitor's and the summary lines on out
    FILE* out = stdout;                    // progress, mismatch and summary lines
    FILE* out_file = nullptr;              // copy of the summary lines (optional)
    int64_t primary_size = 0;              // bytes of the primary board's memory
    uint64_t ticks_per_sec = 1;            // time-stamp counter rate
    const uint32_t* perm_table = nullptr;  // page order of passes 4 to 7 within a share
    uint32_t perm_entries = 0;             // entries of perm_table
};

// State carried from pass to pass.
struct walk_state {
    uint32_t pattern_base = 0;  // number of the last write pass
};

// The word of pattern index f (word index + page number + pattern base): bytes f, f ^ 0x55, f ^ 0xAA and
// f - 43 (mod 256) in ascending address order.
constexpr uint32_t pattern_of_index(uint32_t f) { return (((f & 0xFFu) * 0x01010101u) ^ 0x00AA5500u) - 0x2B000000u; }

// The word stored at word index w of the page at byte offset page_offset, for pattern base base.
constexpr uint32_t pattern_word(uint32_t w, uint64_t page_offset, uint32_t base) {
    return pattern_of_index(w + uint32_t(page_offset / WALK_PAGE) + base);
}

// One thread's pages of a pass: count pages from page first.
struct walk_share {
    uint64_t first = 0;
    uint64_t count = 0;
};

// The static-schedule share of thread t in a team of n over pages pages.
walk_share share_of(uint64_t pages, int n, int t);

// Pass record, shared by the team of one pass.
struct walk_pass_ctx {
    char* base = nullptr;                             // region base
    int64_t walk_size = 0;                            // bytes walked
    char message[512] = {};                           // line being formatted by thread 0
    uint64_t running_total = 0;                       // MiB completed by all threads, as last summed
    std::atomic<uint64_t> last_report_stamp{0};       // start of the current report interval
    uint64_t current_stamp = 0;                       // time stamp of the report being made
    uint64_t crossing_stamp = 0;                      // when the total first exceeded the primary size (0: not yet)
    std::atomic<int32_t>* done_count = nullptr;       // workers that finished their share
    std::atomic<uint64_t>* group_counters = nullptr;  // MiB groups completed, one counter per thread
    int pass = 0;                                     // pass number 0 to 7
    uint64_t last_report_total = 0;                   // running total at the last report
    const walk_settings* settings = nullptr;
    walk_state* state = nullptr;
};

// Stores the pattern words of the page from pattern index f0 on, one 32-bit store per word in ascending order.
void walk_write_page(char* page, uint32_t f0);

// Reads the words of the page at offset, one 32-bit load each in ascending order, and prints a mismatch line
// for each that differs from the pattern words from index f0 on.
void walk_verify_page(const walk_pass_ctx& ctx, uint64_t offset, uint32_t f0);

// Runs one pass over walk_size bytes from base and prints its summary lines.
void walk_pass(const walk_settings& settings, walk_state& state, char* base, int64_t walk_size, int pass);

// What each thread of a pass's team runs: its share, then the barrier (thread 0 monitors in between).
void walk_pass_worker(walk_pass_ctx& ctx);

// Sums the group counters into the running total; reports when more than REPORT_STEP_MIB MiB were added.
void walk_check_progress(walk_pass_ctx& ctx, const char* prefix);

// Prints one progress line at time stamp now after prefix and starts the next report interval.
void walk_report(walk_pass_ctx& ctx, uint64_t now, const char* prefix);

// Prints the pass summary lines for total MiB between time stamps t0 and t1.
void walk_summary(const walk_pass_ctx& ctx, uint64_t total, uint64_t t0, uint64_t t1);
