// Local time and processor-time wait of the utility library.
#include "utils_time.h"

#include <sched.h>

#include "utils_log.h"

int get_local_time(struct tm** result) {
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        UTILS_PERROR("unable to get time");
        return 0;
    }
    // localtime returns the C library's shared static struct, so a later call overwrites what
    // *result points at.
    struct tm* t = localtime(&now);
    if (!t) {
        UTILS_PERROR("unable to get time");
        return 0;
    }
    if (result) *result = t;
    return 1;
}

void busy_wait_seconds(uint8_t seconds) {
    clock_t start = clock();
    for (;;) {
        // clock counts processor time, here taken as millionths of a second, so time given away by
        // sched_yield does not count.
        double spent = static_cast<double>(clock() - start) / 1000000.0;
        if (spent >= seconds) return;
        sched_yield();
    }
}
