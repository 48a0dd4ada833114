// The machine queries against the stub version and control tools, and the shell capture's limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host_info.h"
#include "proc.h"

namespace {

// What a query answers; the test fails when the query ends the run.
template <typename T>
T value_of(step_result (*query)(T&)) {
    T value{};
    step_result r = query(value);
    // A query that ends the run fails the test, but its value is still returned so the remaining
    // checks can run.
    EXPECT_FALSE(r.ends) << r.message;
    return value;
}

}  // namespace

TEST(RinglatCommands, SystemFiguresFromTheStubTools) {
    // Puts the stub directory first on PATH, so the queries' commands find the stub tools, and the
    // figures below are what those stubs print.
    std::string path = tsupport::source_path("tests/ringlat/stubs") + ":" + getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    EXPECT_STREQ(value_of(get_tulmversion), "10.0.1595.57");
    EXPECT_STREQ(value_of(get_tulm_total_memory), "64");
    EXPECT_STREQ(value_of(get_tulm_memory), "60");
    EXPECT_EQ(value_of(get_sockets), 2);
    EXPECT_EQ(value_of(get_cores), 16);
    EXPECT_EQ(value_of(get_tulm_cpus), 32);
    EXPECT_EQ(value_of(get_num_boards), 2);
    EXPECT_STREQ(value_of(get_tulm_longversion),
                 "Tulm Marrowvale 10.0.1595.57\nTotal memory: 64 GB\nSystem memory: 60 GB\n"
                 "Processors: 2 (cores: 8, threads: 2)\n");
    // get_cpus and get_kernel answer from the real host, so only a positive count and a nonempty
    // name are checked.
    EXPECT_GT(get_cpus(), 0);
    EXPECT_NE(value_of(get_kernel)[0], '\0');
}

TEST(RinglatCommands, OneLineModeAndBufferLimit) {
    char buf[8];
    // An eight-byte buffer keeps at most seven characters plus the terminator. A last argument of
    // 1 stops at the first newline, and 0 keeps newlines.
    ASSERT_FALSE(get_cmd_string("printf 'abcdefghijkl\\nmore'", buf, sizeof buf, 0).ends);
    EXPECT_STREQ(buf, "abcdefg");
    ASSERT_FALSE(get_cmd_string("printf 'ab\\ncd'", buf, sizeof buf, 1).ends);
    EXPECT_STREQ(buf, "ab");
    ASSERT_FALSE(get_cmd_string("printf 'ab\\ncd'", buf, sizeof buf, 0).ends);
    EXPECT_STREQ(buf, "ab\ncd");
}
