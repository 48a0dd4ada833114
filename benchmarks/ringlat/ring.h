// The measuring engine: the DSRAM first-write phase and the CPT copy phase over a ring of boards.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "cpu.h"
#include "records.h"

extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned line,
                                           const char* function) noexcept;

// Aborts with the C library's assertion message naming what when cond is false, in every build.
#define RINGLAT_CHECK(cond, what) ((cond) ? void(0) : __assert_fail(what, __FILE__, __LINE__, __func__))

// Everything the workers read, fixed before test_once starts.
struct ring_config {
    placement pl;                     // cpu_map, cpus_per_board, cpu_specified
    int boards = 0;                   // boards in the ring
    int first_cpu = 0;                // chain 0's CPU number
    int load_stress = 1;              // chains (threads per board)
    int num_streams = 1;              // streams per chain
    int prefetch_order = 0;           // 1: pages in ascending order
    int do_cpt = 1;                   // 1: run the copy phase
    const int* permutable = nullptr;  // page order (STREAM_PAGES entries)
    double cpu_period = 0;            // microseconds per counter tick
};

// Progress markers of a worker.
enum : int {
    ST_CREATED = 0,
    ST_AT_GATE = 1,
    ST_WAIT_TURN = 10,
    ST_AT_BARRIER = 11,
    ST_TIMING = 12,
    ST_HANDING_ON = 13,
    ST_FINISHED = 20
};

// One worker's record; the record of chain c on board b is entry c x boards + b of the table.
struct thread_data_t {
    page padding1;
    thread_data_t* allargs;  // first record of the table
    chain_t* chain;
    page_stream_t* local;   // own pair of streams (copy target)
    page_stream_t* remote;  // previous board's pair (copy source)
    int board;
    std::atomic<int> status;
    std::atomic<int> stream_no;
    std::atomic<int> sample_no;
    std::atomic<int> dbg_stream[PASSES];
    std::atomic<int> dbg_counter[PASSES];
    double current_time, wait_time, sync_time, active_time;
    const ring_config* cfg;
    void* stack;         // the phase's stack, mapped by the main thread
    uint64_t* samples;   // DSRAM: the pass's sample buffer, mapped by the main thread
    results_t* res;      // DSRAM: the result record, mapped by the main thread
    c_results_t* c_res;  // CPT: the result record, mapped by the main thread
};

inline constexpr long STALL_POLLS = 10000000;      // polls between two looks at the counter
inline constexpr double STALL_MICROSECONDS = 8e6;  // a wait this long since the last look is reported
inline constexpr int STALL_REPORTS = 4;            // a wait gives up at the report after this many

// Bookkeeping of one turn wait.
struct stall_watch {
    uint64_t idle_time;   // counter at the wait's start or at its last report
    long idle_count = 0;  // unsuccessful polls since the last look at the counter
    int stuck_count = 0;  // reports in this wait
};

// What a waiting thread does after an unsuccessful poll.
enum stall_step { STALL_WAIT, STALL_REPORT, STALL_GIVE_UP };

// Counts an unsuccessful poll; every STALL_POLLS + 1 polls reads the counter with now() and, when more
// than STALL_MICROSECONDS have passed since idle_time, asks for a report; the fifth report gives up.
template <typename Now>
stall_step stall_poll(stall_watch& w, Now now, double cpu_period) {
    if (++w.idle_count <= STALL_POLLS) return STALL_WAIT;
    w.idle_count = 0;
    uint64_t after = now();
    if (double(after - w.idle_time) * cpu_period <= STALL_MICROSECONDS) return STALL_WAIT;
    w.idle_time = after;
    return w.stuck_count++ >= STALL_REPORTS ? STALL_GIVE_UP : STALL_REPORT;
}

// Writes one DSRAM stall report of arg's wait for stream in pass on standard error and in the thread's
// file "dbg<pid>-<chain>-<board>.txt", which it creates in the working directory at the first report.
void dsram_stall_report(thread_data_t* arg, int stream, int pass, FILE*& file);

// Wall-clock start and end of both phases; c_start_time stays 0 without a copy phase.
struct phase_times {
    double start_time = 0, end_time = 0, c_start_time = 0, c_end_time = 0;
};

// Allocates page-aligned, zero-filled memory that no thread has touched yet; nullptr on failure.
void* alloc_pages(size_t bytes);

// Returns memory from alloc_pages.
void free_pages(void* p, size_t bytes);

// Usable bytes of a worker's stack.
inline constexpr size_t THREAD_STACK = 16u << 20;

// Maps a thread's stack of THREAD_STACK bytes above a guard page, untouched; its lowest usable address, or
// nullptr on failure.
void* map_stack();

// Starts a joinable thread running routine(arg) on stack (from map_stack): pthread_create's result, EAGAIN
// without a stack.
int create_on_stack(pthread_t* tid, void* stack, void* (*routine)(void*), void* arg);

// Unmaps a stack from map_stack, once its thread has been joined.
void unmap_stack(void* stack);

// Allocates load_stress chains; nullptr on failure.
chain_t* alloc_chains(int load_stress);

// Runs both phases over the chains (load_stress of them): fills their times and c_times.
void test_once(const ring_config& cfg, chain_t* chains, phase_times& t);

// Per-board two-phase barrier for chain CPU number cpu.
void board_sync_barrier(const ring_config& cfg, int cpu, int board);

// Marks the thread of chain CPU number cpu finished in its board's barrier.
void board_sync_done(const ring_config& cfg, int cpu, int board);

// Memory fence, then a flush of the cache line that holds the address.
inline void clflush(const volatile void* p) { asm volatile("mfence\n\tclflush (%0)" ::"r"(p) : "memory"); }

// Copies count pages forwards with the string move instruction (both addresses rounded down to pages).
inline void my_copy(void* dst, const void* src, long count) {
    uintptr_t d = uintptr_t(dst) & ~uintptr_t(PAGE_SIZE - 1);
    uintptr_t s = uintptr_t(src) & ~uintptr_t(PAGE_SIZE - 1);
    size_t n = size_t(count) * PAGE_SIZE;
    asm volatile("cld\n\trep movsb" : "+D"(d), "+S"(s), "+c"(n)::"memory");
}
