// The measuring engine: the DSRAM first-write phase and the CPT copy phase over a ring of boards.
#pragma once
#include <atomic>
#include <cstdint>

#include "cpu.hpp"
#include "records.hpp"

extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned line,
                                          const char* function) noexcept;

// Aborts with the C library's assertion message naming what when cond is false, in every build.
#define RINGLAT_CHECK(cond, what) ((cond) ? void(0) : __assert_fail(what, __FILE__, __LINE__, __func__))

// Everything the workers read, fixed before test_once starts.
struct ring_config {
    placement pl;                 // cpu_map, cpus_per_board, cpu_specified
    int boards = 0;               // boards in the ring
    int first_cpu = 0;            // chain 0's CPU number
    int load_stress = 1;          // chains (threads per board)
    int num_streams = 1;          // streams per chain
    int prefetch_order = 0;       // 1: pages in ascending order
    int do_cpt = 1;               // 1: run the copy phase
    const int* permutable = nullptr;  // page order (STREAM_PAGES entries)
    double cpu_period = 0;        // microseconds per counter tick
};

// Wall-clock start and end of both phases; c_start_time stays 0 without a copy phase.
struct phase_times {
    double start_time = 0, end_time = 0, c_start_time = 0, c_end_time = 0;
};

// Allocates page-aligned, zero-filled memory that no thread has touched yet; nullptr on failure.
void* alloc_pages(size_t bytes);

// Returns memory from alloc_pages.
void free_pages(void* p, size_t bytes);

// Allocates load_stress chains; nullptr on failure.
chain_t* alloc_chains(int load_stress);

// Runs both phases over the chains (load_stress of them): fills their times and c_times.
void test_once(const ring_config& cfg, chain_t* chains, phase_times& t);

// Per-board two-phase barrier for chain CPU number cpu.
void board_sync_barrier(const ring_config& cfg, int cpu, int board);

// Marks the thread of chain CPU number cpu finished in its board's barrier.
void board_sync_done(const ring_config& cfg, int cpu, int board);

// Memory fence, then a flush of the cache line that holds the address.
inline void clflush(const volatile void* p) {
    asm volatile("mfence\n\tclflush (%0)" ::"r"(p) : "memory");
}

// Copies count pages forwards with the string move instruction (both addresses rounded down to pages).
inline void my_copy(void* dst, const void* src, long count) {
    uintptr_t d = uintptr_t(dst) & ~uintptr_t(PAGE_SIZE - 1);
    uintptr_t s = uintptr_t(src) & ~uintptr_t(PAGE_SIZE - 1);
    size_t n = size_t(count) * PAGE_SIZE;
    asm volatile("cld\n\trep movsb" : "+D"(d), "+S"(s), "+c"(n)::"memory");
}
