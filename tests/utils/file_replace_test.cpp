#include "file_replace.h"
#include "full_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Content is held in memory only while it takes at most half of what is available.
TEST(FileReplace, HeldWhileItTakesAtMostHalfTheMemory) {
    const struct {
        uint64_t len, avail;
        bool held;
    } cases[] = {
        {0, 0, true},  {1, 1, false}, {1, 2, true}, {4096, 8192, true}, {4097, 8192, false}, {4096, 8193, true},
        {uint64_t(1) << 40, uint64_t(1) << 41, true}, {(uint64_t(1) << 40) + 1, uint64_t(1) << 41, false},
    };
    for (const auto& c : cases) EXPECT_EQ(replace_can_hold(c.len, c.avail), c.held) << c.len << " of " << c.avail;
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
