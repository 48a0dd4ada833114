#include "output_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// How descriptors 0, 1 and 2 stand after hold_std_descriptors in a child started without the given ones:
// per descriptor "r" or "w" for /dev/null read-only or write-only, "keep" for the descriptor it had, "closed".
std::string held_after_closing(const std::vector<int>& closed) {
    int report[2];
    if (pipe(report) != 0) return "pipe failed";
    struct stat null_st;
    if (stat("/dev/null", &null_st) != 0) return "no /dev/null";
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        struct stat before[3];
        for (int fd = 0; fd <= 2; ++fd) fstat(fd, &before[fd]);
        for (int fd : closed) close(fd);
        hold_std_descriptors();
        std::string out;
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat st;
            const int fl = fcntl(fd, F_GETFL);
            if (fl == -1 || fstat(fd, &st) != 0) {
                out += "closed ";
            } else if (st.st_ino == before[fd].st_ino && st.st_dev == before[fd].st_dev &&
                       std::find(closed.begin(), closed.end(), fd) == closed.end()) {
                out += "keep ";
            } else if (st.st_rdev == null_st.st_rdev && S_ISCHR(st.st_mode)) {
                out += (fl & O_ACCMODE) == O_RDONLY ? "r " : (fl & O_ACCMODE) == O_WRONLY ? "w " : "rw ";
            } else {
                out += "other ";
            }
        }
        if (write(report[1], out.data(), out.size()) < 0) _exit(2);
        _exit(0);
    }
    close(report[1]);
    std::string got;
    char buf[64];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got;
}

}  // namespace

// A closed standard descriptor is taken with /dev/null: 0 and 1 read-only (printing then fails), 2 write-only
// (messages are dropped); open ones are left as they are.
TEST(OutputCheck, ClosedStandardDescriptorsGetDevNull) {
    const struct {
        std::vector<int> closed;
        const char* held;
    } cases[] = {
        {{}, "keep keep keep "}, {{0}, "r keep keep "}, {{1}, "keep r keep "},
        {{2}, "keep keep w "},   {{0, 2}, "r keep w "}, {{0, 1, 2}, "r r w "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.closed));
        EXPECT_EQ(held_after_closing(c.closed), c.held);
    }
}
