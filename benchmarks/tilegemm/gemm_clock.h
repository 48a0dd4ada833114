// Elapsed seconds on the monotonic clock, counted from the whole second of the first reading.
#pragma once
#include <cstdint>

// Seconds since the whole second of the run's first reading; that first reading sets the base.
double gemm_clock();

// One reading at seconds and nanoseconds of the clock, with base whole seconds: whole seconds since the base
// plus the whole microseconds of the reading.
double clock_reading(int64_t seconds, int64_t nanoseconds, int64_t base);
