/*
 * Wraps the time-stamp counter. Readings are serialised with CPUID, calibration divides the ticks
 * counted across a sleep by its seconds, and elapsed_seconds and rate_per_second turn two readings
 * into the figures the walker prints.
 */
#include "timing.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <cerrno>
#include <cmath>
#include <ctime>

uint64_t read_time_stamp() {
    unsigned a, b, c, d;
    // CPUID waits for earlier instructions to finish, so RDTSC is not read ahead of them.
    __cpuid(0, a, b, c, d);
    return __rdtsc();
}

double elapsed_seconds(uint64_t from, uint64_t to, uint64_t ticks_per_sec) {
    if (ticks_per_sec == 0) return 0.0;
    // The division is done in float, so the seconds keep only about seven significant digits.
    return double(float(to - from) / float(ticks_per_sec));
}

uint64_t rate_per_second(double amount, double seconds) {
    if (!(seconds > 0.0) || !std::isfinite(seconds)) return 0;
    double rate = amount / seconds;
    if (!(rate >= 0.0)) return 0;
    // The bound is 2^64; converting anything at or above it to uint64_t would be undefined.
    if (rate >= 18446744073709551616.0) return UINT64_MAX;
    return uint64_t(rate);
}

void sleep_seconds(unsigned seconds) {
    struct timespec left = {time_t(seconds), 0};
    // nanosleep writes the time left back into left, so a signal only resumes the sleep for the
    // remainder.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

uint64_t measure_ticks_per_sec(unsigned seconds) {
    if (seconds == 0) return 0;
    const uint64_t t0 = read_time_stamp();
    sleep_seconds(seconds);
    const uint64_t t1 = read_time_stamp();
    return (t1 - t0) / seconds;
}

void sleep_one_ms() {
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
}
