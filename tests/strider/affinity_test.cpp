/*
 * Tests the parsing and pinning steps that start-up CPU placement relies on: the CPU-list parser,
 * the verbose-level parser, the mapping from thread number to CPU, pinning of one thread, and the
 * removal of environment entries by name. Each parse case is checked either against its expanded
 * CPU list or against an error message and the character index the error points at. Pinning runs
 * in a separate thread, so the test process's own mask can be compared before and after.
 */
#include "affinity.h"
#include "startup_env.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// room caps how many CPUs the list keeps, but the rest of the text is still checked. For example,
// "0-7" with room 3 gives {0, 1, 2}, while "0-7 1 y" with room 3 still fails at the y (index 6).
// position is the index in text where the error points: at the bad CPU, or at the first character
// after the colon for a stride.
struct parse_case {
    const char* text;
    int32_t cpus;
    size_t room;
    std::vector<int32_t> list;  // expected list when valid
    const char* message;        // expected message when invalid
    size_t position;
};

const char* const CPU = "invalid CPU number";
const char* const STRIDE = "invalid stride";

// A range may run downwards, with an implied step of -1 ("6-1"). An explicit stride must be
// nonzero and point the same way as the range, so "5-2:1" and "0-4:-1" are refused. A stride that
// steps past the end yields only the first CPU, as in "0-7:2147483647". Numbers take 0x and
// leading-0 prefixes, so "0x3,010" gives 3 and 8. Empty items between commas are skipped. Empty or
// blank text is an error at index 0.
TEST(AffinityParse, ListsRangesStridesAndErrors) {
    const parse_case cases[] = {
        {"0-6:2,1 7", 8, 64, {0, 2, 4, 6, 1, 7}, nullptr, 0},
        {"6-1", 8, 64, {6, 5, 4, 3, 2, 1}, nullptr, 0},
        {"3-3:-1", 8, 64, {3}, nullptr, 0},
        {"0,,2", 8, 64, {0, 2}, nullptr, 0},
        {" 1,\t 2 ,", 8, 64, {1, 2}, nullptr, 0},
        {"7-0:-3", 8, 64, {7, 4, 1}, nullptr, 0},
        {"0-7:3", 8, 64, {0, 3, 6}, nullptr, 0},
        {"0x3,010", 16, 64, {3, 8}, nullptr, 0},
        {"0-7", 8, 3, {0, 1, 2}, nullptr, 0},
        {"0-4:-1", 8, 64, {}, STRIDE, 4},
        {"2-5:0", 8, 64, {}, STRIDE, 4},
        {"5-2:1", 8, 64, {}, STRIDE, 4},
        {"0-3:", 8, 64, {}, STRIDE, 4},
        {"0-7:4294967297", 8, 64, {}, STRIDE, 4},
        {"7-0:-4294967297", 8, 64, {}, STRIDE, 4},
        {"0-7:2147483647", 8, 64, {0}, nullptr, 0},
        {"8", 8, 64, {}, CPU, 0},
        {"1-9", 8, 64, {}, CPU, 2},
        {"0-", 8, 64, {}, CPU, 2},
        {"1--2", 8, 64, {}, CPU, 2},
        {"0,x", 8, 64, {}, CPU, 2},
        {"3:2", 8, 64, {}, CPU, 1},
        {"-1", 8, 64, {}, CPU, 0},
        {"", 8, 64, {}, CPU, 0},
        {"   ", 8, 64, {}, CPU, 0},
        {"4294967296", 8, 64, {}, CPU, 0},
        {"0-4294967297", 8, 64, {}, CPU, 2},
        {"0-7 1 y", 8, 3, {}, CPU, 6},
    };
    // SCOPED_TRACE adds the case text to every failure inside this iteration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        affinity_parse_result r = parse_cpu_affinity(c.text, c.cpus, c.room);
        if (c.message) {
            EXPECT_FALSE(r.ok);
            EXPECT_STREQ(r.message, c.message);
            EXPECT_EQ(r.position, c.position);
        } else {
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.cpus, c.list);
        }
    }
}

// A null value means unset and gives 0. "yes" in any letter case gives 1. Numbers take base
// prefixes, so "0x10" is 16 and "010" is 8. Other text gives 0, including "yes" followed by more
// words.
TEST(AffinityParse, VerboseLevels) {
    const struct {
        const char* value;
        int32_t level;
    } cases[] = {{nullptr, 0}, {"yes", 1}, {"YeS", 1}, {"5", 5},   {"0x10", 16},
                 {"010", 8},   {"abc", 0}, {"0", 0},   {"-1", -1}, {"yes please", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(parse_verbose_level(c.value), c.level);
    }
}

// Thread t takes list[t % size], so threads 6 and 7 wrap to 0 and 2. A negative thread number or
// an empty list gives -1.
TEST(AffinityParse, ThreadsWrapAroundTheList) {
    const std::vector<int32_t> list = {0, 2, 4, 6, 1, 7};
    const int32_t expected[] = {0, 2, 4, 6, 1, 7, 0, 2};
    for (int32_t t = 0; t < 8; ++t) EXPECT_EQ(cpu_for_thread(list, t), expected[t]);
    EXPECT_EQ(cpu_for_thread(list, -1), -1);
    EXPECT_EQ(cpu_for_thread({}, 0), -1);
}

// The target is the highest CPU that is both below the online count and in the process's allowed
// mask. The test asserts that one exists.
TEST(AffinityPin, PinsOnlyTheCallingThread) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int32_t online = int32_t(sysconf(_SC_NPROCESSORS_ONLN));
    int32_t target = -1;
    for (int32_t c = online - 1; c >= 0 && target < 0; --c)
        if (CPU_ISSET(c, &allowed)) target = c;
    ASSERT_GE(target, 0);

    int rc = -2, count = 0;
    bool on_target = false;
    // Pinning happens inside a new thread. sched_getaffinity(0) there reads that thread's own
    // mask, so count and on_target show what the pin did to it.
    std::thread([&] {
        rc = pin_calling_thread(target, online);
        cpu_set_t now;
        sched_getaffinity(0, sizeof now, &now);
        count = CPU_COUNT(&now);
        on_target = CPU_ISSET(target, &now);
    }).join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(on_target);

    // The test thread's mask must still equal the one read before, so only the calling thread is
    // pinned. A CPU equal to the online count, or -1, is refused with -1.
    cpu_set_t after;
    sched_getaffinity(0, sizeof after, &after);
    EXPECT_TRUE(CPU_EQUAL(&after, &allowed));
    EXPECT_EQ(pin_calling_thread(online, online), -1);
    EXPECT_EQ(pin_calling_thread(-1, online), -1);
}

// Every entry whose name is exactly GOMP_CPU_AFFINITY followed by '=' is removed, and the value of
// the first one is returned. The remaining entries close up in their original order. An entry with
// no '=', a longer name, or the name after another '=' does not match. An empty value returns ""
// rather than null.
TEST(StartupEnv, TakesEveryEntryOfTheNameAndKeepsTheOthersInOrder) {
    const struct {
        std::vector<std::string> env;
        const char* value;  // first value taken, or null
        std::vector<std::string> kept;
    } cases[] = {
        {{"A=1", "GOMP_CPU_AFFINITY=7 8", "B=2", "GOMP_CPU_AFFINITY=0"}, "7 8", {"A=1", "B=2"}},
        {{"GOMP_CPU_AFFINITY="}, "", {}},
        {{"GOMP_CPU_AFFINITYX=1", "GOMP_CPU_AFFINITY", "GOMP_CPU=1", "X=GOMP_CPU_AFFINITY=1"},
         nullptr,
         {"GOMP_CPU_AFFINITYX=1", "GOMP_CPU_AFFINITY", "GOMP_CPU=1", "X=GOMP_CPU_AFFINITY=1"}},
        {{}, nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env));
        // storage owns the strings that env points into, and it stays alive through the checks, so
        // the returned value can still be read after its entry has left env.
        std::vector<std::string> storage = c.env;
        std::vector<char*> env;
        for (auto& e : storage) env.push_back(e.data());
        // The array ends with a null pointer, as environ does. Both env_take and the loop that
        // collects kept stop at it.
        env.push_back(nullptr);
        const char* value = env_take(env.data(), "GOMP_CPU_AFFINITY");
        if (c.value) {
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(value, c.value);
        } else {
            EXPECT_EQ(value, nullptr);
        }
        std::vector<std::string> kept;
        for (char** e = env.data(); *e; ++e) kept.push_back(*e);
        EXPECT_EQ(kept, c.kept);
    }
}

}  // namespace
