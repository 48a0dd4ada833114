#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "proc.h"

namespace {

using tsupport::TempDir;

mode_t mode_of(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

TEST(FileLock, MissingFileCreatedReadOnlyAndLocked) {
    TempDir dir;
    std::string path = dir / "lock";
    mode_t old = umask(0777);  // the mode holds whatever the creation mask
    lock_data ld{};
    EXPECT_EQ(file_lock_init(path.c_str(), &ld), 0);
    umask(old);
    EXPECT_EQ(mode_of(path), 0444u);
    EXPECT_EQ(std::string(ld.lock_filename), path);
    ASSERT_NE(ld.file_fp, nullptr);
    EXPECT_EQ(fcntl(fileno(ld.file_fp), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(file_lock_acquire(&ld), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(file_lock_destroy(&ld), 0);
    EXPECT_EQ(ld.file_fp, nullptr);
    EXPECT_EQ(ld.lock_filename[0], '\0');

    lock_data again{};  // a second run opens the existing read-only file
    EXPECT_EQ(file_lock_init(path.c_str(), &again), 0);
    EXPECT_EQ(file_lock_acquire(&again), 0);
    EXPECT_EQ(file_lock_destroy(&again), 0);
}

TEST(FileLock, ExistingFileKeptUnchanged) {
    TempDir dir;
    std::string path = dir / "lock";
    tsupport::write_file(path, "content", 0640);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    lock_data ld{};
    EXPECT_EQ(file_lock_init(path.c_str(), &ld), 0);
    EXPECT_EQ(file_lock_destroy(&ld), 0);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(mode_of(path), 0640u);
    EXPECT_EQ(tsupport::read_file(path), "content");
}

TEST(FileLock, SymlinkNotFollowed) {
    TempDir dir;
    std::string target = dir / "target";
    std::string link = dir / "lock";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);  // dangling: nothing may be created
    lock_data ld{};
    EXPECT_EQ(file_lock_init(link.c_str(), &ld), 4);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(ld.file_fp, nullptr);
    EXPECT_EQ(std::string(lock_error_text), "could not fopen(" + link + ", 'w')");
    EXPECT_FALSE(tsupport::exists(target));
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link is neither removed nor replaced

    tsupport::write_file(target, "x", 0600);  // a link to an existing file is refused too
    EXPECT_EQ(file_lock_init(link.c_str(), &ld), 4);
    EXPECT_EQ(mode_of(target), 0600u);
}

// A FIFO planted at the lock path must not hold the tool at the open; it locks like a file.
TEST(FileLock, FifoDoesNotBlockTheOpen) {
    TempDir dir;
    std::string path = dir / "lock";
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(10);  // a blocking open never returns: the child dies instead
        lock_data ld{};
        if (file_lock_init(path.c_str(), &ld) != 0 || file_lock_acquire(&ld) != 0) _exit(1);
        _exit(file_lock_destroy(&ld) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(FileLock, PathLengthLimit) {
    TempDir dir;
    std::string path = dir.path() + "/";
    while (path.size() < 4095) path += path.size() % 200 == 0 ? '/' : 'a';
    // 4095 characters are accepted: the failure is only that the directories are missing.
    lock_data ld{};
    EXPECT_EQ(file_lock_init(path.c_str(), &ld), 4);
    path += 'b';
    EXPECT_EQ(file_lock_init(path.c_str(), &ld), 2);
    EXPECT_EQ(errno, 0);
    EXPECT_STREQ(lock_error_text, "lock file name too long [lock_filename length = 4096 > 4095]\n");
}

TEST(FileLock, MissingArgumentsAndClearedRecord) {
    lock_data ld{};
    EXPECT_EQ(file_lock_init(nullptr, &ld), 1);
    EXPECT_EQ(file_lock_init("/x", nullptr), 1);
    EXPECT_EQ(file_lock_check(nullptr), 1);
    EXPECT_EQ(file_lock_acquire(nullptr), 1);
    EXPECT_EQ(file_lock_acquire(&ld), 3);
    EXPECT_EQ(errno, 0);
    EXPECT_STREQ(lock_error_text, "lock data uninitialized [file_fp = (nil)]\n");
    EXPECT_EQ(file_lock_release(&ld), 3);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(file_lock_destroy(&ld), 3);
}

TEST(FileLock, DestroyReleasesForOthers) {
    TempDir dir;
    std::string path = dir / "lock";
    lock_data first{}, second{};
    ASSERT_EQ(file_lock_init(path.c_str(), &first), 0);
    ASSERT_EQ(file_lock_acquire(&first), 0);
    ASSERT_EQ(file_lock_init(path.c_str(), &second), 0);
    int fd = fileno(second.file_fp);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);  // its own stream competes like another process
    EXPECT_EQ(file_lock_destroy(&first), 0);
    EXPECT_EQ(file_lock_destroy(&first), 3);
    EXPECT_EQ(file_lock_acquire(&second), 0);
    EXPECT_EQ(file_lock_release(&second), 0);
    EXPECT_EQ(file_lock_destroy(&second), 0);
}

// A child holds the lock until it has seen the parent try once, then lets go.
TEST(FileLock, ContentionWithChildProcess) {
    TempDir dir;
    std::string path = dir / "lock";
    int held[2], go[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
        char c = 'h';
        if (write(held[1], &c, 1) != 1) _exit(1);
        if (read(go[0], &c, 1) != 1) _exit(1);  // hold until the parent has been refused
        sleep(1);
        _exit(0);  // the lock goes with the process
    }
    char c;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    lock_data ld{};
    ASSERT_EQ(file_lock_init(path.c_str(), &ld), 0);
    EXPECT_EQ(flock(fileno(ld.file_fp), LOCK_EX | LOCK_NB), -1);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    EXPECT_EQ(file_lock_acquire(&ld), 0);  // one or two refusals, then the child is gone
    EXPECT_EQ(file_lock_destroy(&ld), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
}

}  // namespace
