// Time-stamp counter readings, elapsed seconds and rates.
#pragma once
#include <cstdint>

// Seconds of strider's time-stamp counter calibration, between mapping the region and the first pass.
constexpr unsigned CALIBRATION_SECONDS = 5;

// Serialised time-stamp counter value (CPUID, then RDTSC).
uint64_t read_time_stamp();

// Seconds between two time stamps at ticks_per_sec, divided in single precision; 0 when the rate is unknown.
double elapsed_seconds(uint64_t from, uint64_t to, uint64_t ticks_per_sec);

// amount / seconds truncated to an unsigned integer; 0 for an empty or invalid interval, saturated when too large.
uint64_t rate_per_second(double amount, double seconds);

// Sleeps whole seconds, resuming after interruptions.
void sleep_seconds(unsigned seconds);

// Time-stamp counter ticks per second, measured across a sleep of whole seconds (0 when seconds is 0).
uint64_t measure_ticks_per_sec(unsigned seconds);

// Sleeps one millisecond.
void sleep_one_ms();
