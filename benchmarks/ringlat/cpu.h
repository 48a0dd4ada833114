// CPU placement and clocks: thread pinning, the time-stamp counter, its frequency and the wall clock.
#pragma once
#include <cstdint>
#include <vector>

inline constexpr int TULM_CPU_SET_BYTES = 512;  // bytes of a CPU mask (4096 CPUs)

// CPU mask handed whole to the kernel: CPU n is bit n % 8 of byte n / 8.
struct tulm_cpu_set_t {
    unsigned char b[TULM_CPU_SET_BYTES];
};

// Where worker threads go: the board-major CPU table and how a chain's CPU number picks a slot.
struct placement {
    const std::vector<int>* cpu_map = nullptr;  // board-major CPU ids
    int cpus_per_board = 0;                     // row length used to index cpu_map
    int cpu_specified = 0;                      // 1: slots counted from the bottom of a board
};

// Pins the calling thread to the CPU of chain CPU number cpu on board thread_number; returns the
// cpu_map index. Prints "Error (%d) setting affinity to CPU %d" and aborts when that fails.
int pin_thread_to_cpu(const placement& pl, int cpu, int thread_number);

// Time-stamp-counter frequency in MHz from the CPUID answers: the base frequency of leaf 0x16 (bits 0-15 of
// its EAX) when the highest basic leaf is above 0x15; 0 when there is no such leaf or it reports 0 (the
// frequency must then be measured).
double tsc_mhz_from_cpuid(unsigned max_leaf, unsigned leaf16_eax);

// Time-stamp-counter frequency in MHz, determined once (CPUID leaf 0x16, else one second of measurement that
// leaves the calling thread pinned to CPU 0).
double get_cpu_mhz();

// Bare counter read: RDTSC alone, no fence or serialising instruction; the compiler keeps memory accesses
// on their side of it.
inline uint64_t read_tsc() {
    unsigned lo, hi;
    asm volatile("rdtsc" : "=a"(lo), "=d"(hi)::"memory");
    return uint64_t(hi) << 32 | lo;
}

// Ticks between the counter reads on either side of one byte store.
inline uint64_t timed_store(volatile unsigned char* p) {
    uint64_t a = read_tsc();
    *p = 0;
    uint64_t b = read_tsc();
    return b - a;
}

// Wall-clock seconds.
double timeofday();
