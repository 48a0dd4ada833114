// Local time and processor-time wait of the utility library.
#pragma once
#include <cstdint>
#include <ctime>

// Points result at the C library's broken-down local time of now; 1 ok, 0 failure.
int get_local_time(struct tm** result);

// Spins (yielding) until the process has used the given seconds of processor time.
void busy_wait_seconds(uint8_t seconds);
