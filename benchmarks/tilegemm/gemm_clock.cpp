#include "gemm_clock.hpp"

#include <ctime>

static bool base_set = false;
static time_t base_seconds = 0;

double gemm_clock()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!base_set) {
        base_seconds = now.tv_sec;
        base_set = true;
    }
    return static_cast<double>(now.tv_sec - base_seconds) + static_cast<double>(now.tv_nsec) * 1e-9;
}
