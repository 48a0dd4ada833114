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

// Applies a one-CPU mask to the calling thread through the raw system call; 0 or an errno value.
int set_thread_cpu(int cpu);

// Time-stamp-counter frequency in MHz from CPUID leaf 0x15 (denominator, numerator, crystal Hz);
// 0 when the leaf is missing or incomplete (the frequency must then be measured).
double tsc_mhz_from_cpuid(unsigned max_leaf, const unsigned leaf15[3]);

// Time-stamp-counter frequency in MHz, determined once (CPUID, else one second of measurement).
double get_cpu_mhz();

// Bare counter read.
inline uint64_t read_tsc() {
    unsigned lo, hi;
    asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
    return uint64_t(hi) << 32 | lo;
}

// Counter read that waits for every earlier load and store to complete and lets nothing later start.
inline uint64_t read_tsc_fenced() {
    unsigned lo, hi;
    asm volatile("mfence\n\tlfence\n\trdtsc\n\tlfence" : "=a"(lo), "=d"(hi)::"memory");
    return uint64_t(hi) << 32 | lo;
}

// Ticks taken by one byte store, including the line's transfer to this CPU.
inline uint64_t timed_store(volatile unsigned char* p) {
    uint64_t a = read_tsc_fenced();
    *p = 0;
    uint64_t b = read_tsc_fenced();
    return b - a;
}

// Wall-clock seconds.
double timeofday();
