/*
 * Tests how strider's arguments become its sizes, how the used size splits into a per-thread
 * permutation count and limit with its overflow check, and the shuffled page-order table drawn
 * from rand(). The sizes tests give physical memory as a parameter, so their expected values are
 * exact arithmetic. The table tests reseed srand before each build.
 */
#include "sizing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace {

// Leading blanks and one sign are accepted. Parsing stops at the first non-digit, and no digits
// gives 0. 8589934592 is above 32 bits, so the result must be 64-bit.
TEST(Sizing, DecimalNumbers) {
    EXPECT_EQ(parse_decimal("  -12x"), -12);
    EXPECT_EQ(parse_decimal("+7"), 7);
    EXPECT_EQ(parse_decimal("abc"), 0);
    EXPECT_EQ(parse_decimal(""), 0);
    EXPECT_EQ(parse_decimal("8589934592"), 8589934592LL);
}

// One argument list and the strider_args it should produce. The fields after status are compared
// only when status is SIZING_OK.
struct args_case {
    std::vector<const char*> args;  // argv[1..]
    sizing_status status;
    const char* out_name;
    int percentage;
    int64_t used;
    bool primary_given;
    int64_t primary;
    const char* prefix;
};

// Here phys is 409600000, so p95 = 409600000 - 20480000 = 389120000. A percentage of 0, 100, a
// negative number or non-numeric text falls back to 95, while " 7x" gives 7. The third argument
// sets primary_size. A fourth argument alone is ignored. With a fifth argument, used_size is
// divided by the fourth and the prefix becomes the fifth, zero-padded to four digits and followed
// by ": ". A divisor of 0 or text that is not a number is refused.
TEST(Sizing, ArgumentsAndDefaults) {
    const int64_t phys = 1000LL * 4096 * 100;  // 409600000 bytes
    const int64_t p95 = phys - phys * 5 / 100, p50 = phys / 2;
    const args_case cases[] = {
        {{}, SIZING_OK, "", 95, p95, false, p95, " "},
        {{""}, SIZING_OK, "", 95, p95, false, p95, " "},
        {{"out", "50"}, SIZING_OK, "out", 50, p50, false, p50, " "},
        {{"out", "0"}, SIZING_OK, "out", 95, p95, false, p95, " "},
        {{"out", "100"}, SIZING_OK, "out", 95, p95, false, p95, " "},
        {{"out", "abc"}, SIZING_OK, "out", 95, p95, false, p95, " "},
        {{"out", "-5"}, SIZING_OK, "out", 95, p95, false, p95, " "},
        {{"out", " 7x"}, SIZING_OK, "out", 7, phys - phys * 93 / 100, false, phys - phys * 93 / 100, " "},
        {{"", "50", "123"}, SIZING_OK, "", 50, p50, true, 123, " "},
        {{"", "50", "123", "4"}, SIZING_OK, "", 50, p50, true, 123, " "},
        {{"", "50", "123", "4", "7"}, SIZING_OK, "", 50, p50 / 4, true, 123, "0007: "},
        {{"", "50", "0", "3", "12345"}, SIZING_OK, "", 50, p50 / 3, true, 0, "12345: "},
        {{"", "50", "0", "-2", "1"}, SIZING_OK, "", 50, -p50 / 2, true, 0, "0001: "},
        {{"", "50", "0", "0", "1"}, SIZING_ZERO_DIVISOR, "", 0, 0, false, 0, ""},
        {{"", "50", "0", "abc", "1"}, SIZING_ZERO_DIVISOR, "", 0, 0, false, 0, ""},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"strider"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(c.args));
        strider_args a;
        ASSERT_EQ(size_from_args(int(argv.size()), argv.data(), phys, a), c.status);
        // After a refusal the fields of a are not compared.
        if (c.status != SIZING_OK) continue;
        EXPECT_EQ(a.out_name, c.out_name);
        EXPECT_EQ(a.percentage, c.percentage);
        EXPECT_EQ(a.used_size, c.used);
        EXPECT_EQ(a.primary_given, c.primary_given);
        EXPECT_EQ(a.primary_size, c.primary);
        EXPECT_EQ(a.line_prefix, c.prefix);
    }
}

// count is used / 4096 / threads, and limit is count * 4 / 3 taken as unsigned. For example, 8 *
// 4096 bytes over 2 threads gives count 4 and limit 5. 8 * 4096 + 4095 bytes over 3 threads gives
// 8 whole pages, so count 2 and limit 2. A limit of 2147483646 passes and 2147483648 overflows. A
// negative used size gives a negative count and a huge unsigned limit.
TEST(Sizing, PermutationSizesAndOverflow) {
    const struct {
        int64_t used;
        int threads;
        int64_t count;
        uint64_t limit;
        bool overflow;
    } cases[] = {
        {8 * 4096, 2, 4, 5, false},
        {8 * 4096 + 4095, 3, 2, 2, false},
        {4095, 1, 0, 0, false},
        {1610612735LL * 4096, 1, 1610612735, 2147483646, false},
        {1610612736LL * 4096, 1, 1610612736, 2147483648, true},
        {-8 * 4096, 2, -4, uint64_t(-4LL) * 4 / 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.used);
        perm_sizes s = perm_sizes_for(c.used, c.threads);
        EXPECT_EQ(s.count, c.count);
        EXPECT_EQ(s.limit, c.limit);
        EXPECT_EQ(perm_overflow(s), c.overflow);
    }
    // A count of 0x80000000 overflows even though its limit of 0x7FFFFFFE would fit.
    EXPECT_TRUE(perm_overflow({0x80000000LL, 0x7FFFFFFE}));
}

// 1000 pages on one thread gives a table of 1000 entries. Two builds from the same seed must
// match, must hold each index 0-999 exactly once, and must not be in plain order.
TEST(Sizing, PermutationTableIsARepeatableShuffle) {
    const perm_sizes s = perm_sizes_for(1000 * 4096, 1);
    std::vector<uint32_t> first, second;
    srand(1234567890);
    ASSERT_TRUE(build_perm_table(s, first));
    srand(1234567890);
    ASSERT_TRUE(build_perm_table(s, second));
    EXPECT_EQ(first, second);
    ASSERT_EQ(first.size(), 1000u);
    std::vector<uint32_t> sorted = first, identity(1000);
    std::sort(sorted.begin(), sorted.end());
    std::iota(identity.begin(), identity.end(), 0u);
    EXPECT_EQ(sorted, identity);
    EXPECT_NE(first, identity);

    // The order the C library's generator gives from the fixed seed: scattered slots, probing upwards with
    // wrap-around, then compacted in slot order.
    const std::vector<uint32_t> head = {91, 540, 888, 583, 347, 409, 845, 942, 253, 65, 397, 25};
    const std::vector<uint32_t> tail = {993, 383, 520, 836};
    EXPECT_EQ(std::vector<uint32_t>(first.begin(), first.begin() + 12), head);
    EXPECT_EQ(std::vector<uint32_t>(first.end() - 4, first.end()), tail);
    // With 12 entries the whole order is pinned down, which tests the probing and compacting end
    // to end.
    std::vector<uint32_t> small;
    srand(1234567890);
    ASSERT_TRUE(build_perm_table(perm_sizes_for(12 * 4096, 1), small));
    EXPECT_EQ(small, (std::vector<uint32_t>{2, 9, 8, 11, 3, 4, 5, 6, 1, 7, 10, 0}));

    // A used size under one page gives count 0. The build still succeeds and drops the vector's
    // previous contents.
    std::vector<uint32_t> empty = {1, 2};
    EXPECT_TRUE(build_perm_table(perm_sizes_for(4095, 1), empty));
    EXPECT_TRUE(empty.empty());
}

}  // namespace
