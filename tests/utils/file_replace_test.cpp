#include "file_replace.h"
#include "full_io.h"
#include "proc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// Content is held in memory only while it takes at most half of the room: the least of the available bytes
// and, for each cgroup, the lower of its limit and high less its use.
TEST(FileReplace, HeldWhileItTakesAtMostHalfTheRoom) {
    constexpr uint64_t MiB = 1 << 20, NONE = UINT64_MAX;
    const struct {
        uint64_t len, available;
        std::vector<cgroup_memory> groups;
        bool held;
    } cases[] = {
        {0, 0, {}, true},
        {1, 1, {}, false},
        {1, 2, {}, true},
        {4096, 8192, {}, true},
        {4097, 8192, {}, false},
        {4096, 8193, {}, true},
        {uint64_t(1) << 40, uint64_t(1) << 41, {}, true},
        {(uint64_t(1) << 40) + 1, uint64_t(1) << 41, {}, false},
        // a cgroup without a limit leaves the machine's figure
        {8 * MiB, 16 * MiB, {{NONE, 15 * MiB}}, true},
        // 64 MiB with 8 in use: 28 MiB may be held, although the machine has 20 GiB
        {28 * MiB, 20480 * MiB, {{64 * MiB, 8 * MiB}}, true},
        {28 * MiB + 1, 20480 * MiB, {{64 * MiB, 8 * MiB}}, false},
        // the tightest of the process's cgroup and its ancestors counts, wherever it stands
        {10 * MiB, 20480 * MiB, {{NONE, 1 * MiB}, {100 * MiB, 80 * MiB}, {1024 * MiB, 100 * MiB}}, true},
        {10 * MiB + 1, 20480 * MiB, {{NONE, 1 * MiB}, {100 * MiB, 80 * MiB}, {1024 * MiB, 100 * MiB}}, false},
        {10 * MiB + 1, 20480 * MiB, {{1024 * MiB, 100 * MiB}, {100 * MiB, 80 * MiB}}, false},
        // the machine can be tighter than the cgroup
        {3 * MiB, 5 * MiB, {{64 * MiB, 8 * MiB}}, false},
        // a cgroup at or over its limit has no room
        {0, 20480 * MiB, {{64 * MiB, 64 * MiB}}, true},
        {1, 20480 * MiB, {{64 * MiB, 64 * MiB}}, false},
        {1, 20480 * MiB, {{64 * MiB, 65 * MiB}}, false},
        // memory.high (the third figure) is a limit beside memory.max: the lower of the two counts
        {16 * MiB, 20480 * MiB, {{64 * MiB, 8 * MiB, 40 * MiB}}, true},
        {16 * MiB + 1, 20480 * MiB, {{64 * MiB, 8 * MiB, 40 * MiB}}, false},
        {28 * MiB, 20480 * MiB, {{64 * MiB, 8 * MiB, NONE}}, true},
        {28 * MiB + 1, 20480 * MiB, {{64 * MiB, 8 * MiB, NONE}}, false},
        {28 * MiB, 20480 * MiB, {{64 * MiB, 8 * MiB, 100 * MiB}}, true},
        {28 * MiB + 1, 20480 * MiB, {{64 * MiB, 8 * MiB, 100 * MiB}}, false},
        {16 * MiB, 20480 * MiB, {{NONE, 8 * MiB, 40 * MiB}}, true},
        {16 * MiB + 1, 20480 * MiB, {{NONE, 8 * MiB, 40 * MiB}}, false},
        {0, 20480 * MiB, {{64 * MiB, 50 * MiB, 40 * MiB}}, true},
        {1, 20480 * MiB, {{64 * MiB, 50 * MiB, 40 * MiB}}, false},
        {10 * MiB, 20480 * MiB, {{NONE, 1 * MiB}, {1024 * MiB, 100 * MiB, 120 * MiB}}, true},
        {10 * MiB + 1, 20480 * MiB, {{NONE, 1 * MiB}, {1024 * MiB, 100 * MiB, 120 * MiB}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replace_can_hold(c.len, c.available, c.groups), c.held)
            << c.len << " of " << c.available << " in " << c.groups.size() << " cgroups";
}

// A cgroup's figures come from its memory.* files: v2's max, high and current, where a high that is missing,
// unreadable or "max" is no limit; v1's limit_in_bytes and usage_in_bytes, with no high read.
TEST(FileReplace, ReadsACgroupsMemoryFiles) {
    constexpr uint64_t NONE = UINT64_MAX;
    const struct {
        const char* name;
        bool v2;
        std::vector<std::pair<const char*, const char*>> files;
        uint64_t limit, high, current;
    } cases[] = {
        {"v2", true, {{"max", "1000\n"}, {"high", "600\n"}, {"current", "200\n"}}, 1000, 600, 200},
        {"v2 without high", true, {{"max", "1000\n"}, {"current", "200\n"}}, 1000, NONE, 200},
        {"v2 high max", true, {{"max", "1000\n"}, {"high", "max\n"}, {"current", "200\n"}}, 1000, NONE, 200},
        {"v2 high unreadable", true, {{"max", "1000\n"}, {"high", "600k\n"}, {"current", "200\n"}}, 1000, NONE, 200},
        {"v1", false, {{"limit_in_bytes", "1000\n"}, {"usage_in_bytes", "200\n"}, {"high", "600\n"}}, 1000, NONE, 200},
    };
    for (const auto& c : cases) {
        tsupport::TempDir dir;
        for (const auto& [name, text] : c.files) tsupport::write_file(dir / (std::string("memory.") + name), text);
        cgroup_memory g{1, 2, 3};
        ASSERT_TRUE(read_cgroup_memory(dir / "memory.", c.v2, g)) << c.name;
        EXPECT_EQ(g.limit, c.limit) << c.name;
        EXPECT_EQ(g.high, c.high) << c.name;
        EXPECT_EQ(g.current, c.current) << c.name;
    }
}

}  // namespace

// A descriptor that took the place of a closed standard one moves above it, close-on-exec, and leaves it
// closed; others stay as they are.
TEST(FullIo, AboveStdMovesOffTheStandardDescriptors) {
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 3);
    close(STDIN_FILENO);
    const int fd = open("/dev/null", O_RDONLY);
    const int moved = above_std(fd);
    const bool zero_closed = fcntl(STDIN_FILENO, F_GETFD) == -1;
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(fd, STDIN_FILENO);
    EXPECT_GE(moved, 3);
    EXPECT_TRUE(zero_closed);
    EXPECT_EQ(fcntl(moved, F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(above_std(moved), moved);
    EXPECT_EQ(above_std(-1), -1);
    close(moved);
}
