/*
 * Checks that get_local_time gives the same struct tm pointer on each call with a year from 2000
 * on, and that busy_wait_seconds consumes processor time.
 */
#include "utils_time.h"

#include <gtest/gtest.h>

TEST(UtilsTime, LocalTimeIsTheLibraryRecord) {
    struct tm* a = nullptr;
    struct tm* b = nullptr;
    ASSERT_EQ(get_local_time(&a), 1);
    ASSERT_EQ(get_local_time(&b), 1);
    EXPECT_EQ(a, b);
    EXPECT_GE(a->tm_year, 100);
}

TEST(UtilsTime, BusyWaitUsesProcessorTime) {
    busy_wait_seconds(0);
    clock_t before = clock();
    busy_wait_seconds(1);
    EXPECT_GE(clock() - before, CLOCKS_PER_SEC);
}
