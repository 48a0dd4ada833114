/*
 * Wraps read, pread, write and pwrite in loops that go on after short transfers and EINTR. An
 * offset below 0 tells the shared loops to use the file position, so the _at wrappers refuse
 * negative offsets with EINVAL first. above_std and fopen_write keep new descriptors off 0-2.
 */
#include "full_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// One read (at < 0: at the file position) of at most n bytes, EINTR retried.
ssize_t read_once(int fd, char* p, size_t n, off_t at) {
    for (;;) {
        ssize_t r = at < 0 ? read(fd, p, n) : pread(fd, p, n, at);
        if (r >= 0 || errno != EINTR) return r;
    }
}

long long read_loop(int fd, void* buf, size_t n, off_t at) {
    char* p = static_cast<char*>(buf);
    size_t got = 0;
    while (got < n) {
        // The offset advances by the bytes already read, while file-position reads pass -1 each
        // time.
        ssize_t r = read_once(fd, p + got, n - got, at < 0 ? at : at + off_t(got));
        if (r < 0) return -1;
        if (r == 0) break;
        got += size_t(r);
    }
    return (long long)got;
}

int write_loop(int fd, const void* buf, size_t n, off_t at) {
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t w = at < 0 ? write(fd, p + done, n - done) : pwrite(fd, p + done, n - done, at + off_t(done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that moves nothing would otherwise loop forever.
            if (w == 0) errno = EIO;
            return -1;
        }
        done += size_t(w);
    }
    return 0;
}

}  // namespace

long long read_full(int fd, void* buf, size_t n) { return read_loop(fd, buf, n, -1); }

long long read_full_at(int fd, void* buf, size_t n, off_t at) {
    if (at < 0) {
        errno = EINVAL;
        return -1;
    }
    return read_loop(fd, buf, n, at);
}

int write_all(int fd, const void* buf, size_t n) { return write_loop(fd, buf, n, -1); }

int write_all_at(int fd, const void* buf, size_t n, off_t at) {
    if (at < 0) {
        errno = EINVAL;
        return -1;
    }
    return write_loop(fd, buf, n, at);
}

int above_std(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // errno is saved across close so that a failed dup reports its own error.
    int e = errno;
    close(fd);
    errno = e;
    return moved;
}

FILE* fopen_write(const char* path) {
    int fd = above_std(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "w");
    // A failed fdopen would leak the descriptor, so it is closed here, keeping fdopen's errno.
    if (!f) {
        int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}
