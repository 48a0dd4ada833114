// Elapsed seconds on the monotonic clock, counted from the whole second of the first reading.
#pragma once

// Seconds since the whole second of the run's first reading; that first reading sets the base.
double gemm_clock();
