// Thread pinning from the GOMP_CPU_AFFINITY list, with GOMP_VERBOSE diagnostics.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Outcome of parsing a CPU list text.
struct affinity_parse_result {
    bool ok = false;                // the whole text was parsed
    std::vector<int32_t> cpus;      // CPU of each list entry, in order (empty when not ok)
    const char* message = nullptr;  // "invalid CPU number" or "invalid stride" when not ok
    size_t position = 0;            // index of the offending character when not ok
};

// Parses a CPU list for a machine with cpu_count online CPUs, keeping at most room entries.
affinity_parse_result parse_cpu_affinity(const char* text, int32_t cpu_count, size_t room);

// Verbosity level of a GOMP_VERBOSE value: "YES" in any case is 1, else a number with base prefix; null is 0.
int32_t parse_verbose_level(const char* value);

// CPU of a thread: list entry (thread mod list length); -1 for an empty list or a negative thread.
int32_t cpu_for_thread(const std::vector<int32_t>& cpus, int32_t thread);

// Pins the calling thread to one CPU out of cpu_count; the result of sched_setaffinity (0 or -1).
int pin_calling_thread(int32_t cpu, int32_t cpu_count);

// Prints a CPU list syntax error on standard error: the message, the text and a caret under position.
void affinity_report_error(const char* message, const char* text, size_t position);

// Reads the environment on the first call, then pins the calling thread as the given thread number.
// Returns 0 when nothing was done, else the result of sched_setaffinity.
int set_thread_affinity(int32_t thread);

// Body of a parallel region: pins the calling OpenMP thread by its thread number.
void pin_omp_thread();
