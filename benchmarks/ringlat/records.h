// Records shared by ringlat's threads and its report: pages, streams, barriers, chains and results.
#pragma once
#include <atomic>
#include <cstdint>

inline constexpr int PAGE_SIZE = 4096;                       // bytes per page
inline constexpr int STREAM_PAGES = 2560;                    // pages per stream (10 MiB)
inline constexpr int PASSES = 20;                            // timed passes per thread and phase
inline constexpr int DSRAM_SAMPLES = PASSES * STREAM_PAGES;  // timed writes per DSRAM thread
inline constexpr int NUM_BUCKETS = 156;                      // latency buckets, the last one the overflow
inline constexpr int MAX_BOARDS = 64;                        // entries of bsync
inline constexpr int MAX_LOAD = 256;                         // threads per board
inline constexpr int PERMUTABLE_SLOTS = 3413;                // slots of the page shuffle

// One page, page aligned so that timed data and polled words never share a page.
struct alignas(PAGE_SIZE) page {
    unsigned char b[PAGE_SIZE];
};

// A stream of pages passed from board to board.
struct page_stream_t {
    page padding1;
    std::atomic<int> turn_counter;  // board (turn_counter mod boards) owns the stream
    page padding2;
    page data[STREAM_PAGES];
    page padding3;
};

// Per-board two-phase barrier.
struct board_sync_t {
    page padding1;
    std::atomic<int> action;            // leader: 0 initial, 1 gather, 2 release, 3 finished
    std::atomic<int> status[MAX_LOAD];  // per thread of the board: 0, 1 arrived, 2 released, 3 finished
    page padding2;
};

// DSRAM results of one thread (one chain on one board).
struct results_t {
    long count;  // samples in the statistics
    int from;    // cpu_map index of the previous board's CPU in the same slot
    int to;      // cpu_map index of the thread's CPU
    int mean;    // median bucket limit, microseconds
    int eighty;  // 80th percentile bucket limit, microseconds
    double avg, min, max, sum, sq_sum, stddev, var, conf;
    int bucket[NUM_BUCKETS];
    uint64_t raw[DSRAM_SAMPLES];  // counter ticks per timed write; 0 = no sample
    page padding;
};

// CPT results of one thread.
struct c_results_t {
    long c_count;
    double c_avg, c_min, c_max, c_sum;
    uint64_t c_raw[PASSES];  // counter ticks per timed copy; 0 = no sample
    page padding;
};

// One load level: the same CPU slot on every board, with its own streams.
struct chain_t {
    page padding1;
    int number;              // chain number
    int cpu;                 // first_cpu + number
    page_stream_t* streams;  // num_streams streams
    results_t* times;        // one per board
    c_results_t* c_times;    // one per board
    page padding2;
};
