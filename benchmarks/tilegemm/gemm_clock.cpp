/*
 * Gives monotonic-clock seconds since the whole second of the first call, which stores that base
 * in static state.
 */
#include "gemm_clock.h"

#include <ctime>

static bool base_set = false;
static int64_t base_seconds = 0;

double clock_reading(int64_t seconds, int64_t nanoseconds, int64_t base) {
    // Nanoseconds are cut to whole microseconds, so 2,500,999 ns adds 0.002500 s.
    return static_cast<double>(seconds - base) + static_cast<double>(nanoseconds / 1000) * 1e-6;
}

double gemm_clock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!base_set) {
        base_seconds = now.tv_sec;
        base_set = true;
    }
    return clock_reading(now.tv_sec, now.tv_nsec, base_seconds);
}
