#include "file_replace.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "full_io.h"

namespace {

// Bytes moved per step from the held content into the destination.
constexpr size_t COPY_PIECE = 1 << 20;

// Bytes of memory the system can still give without swapping: MemAvailable, else the free pages.
uint64_t memory_available() {
    unsigned long long kib = 0;
    if (FILE* f = fopen("/proc/meminfo", "re")) {
        char line[128];
        while (fgets(line, sizeof line, f) && sscanf(line, "MemAvailable: %llu kB", &kib) != 1) {
        }
        fclose(f);
    }
    if (kib) return uint64_t(kib) * 1024;
    long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

bool replace_can_hold(uint64_t len, uint64_t avail) { return len <= avail / 2; }

int replace_open(replacement& r, const char* path, int flags) {
    r = replacement{};
    flags |= O_CREAT | O_CLOEXEC | O_NOCTTY;
    int fd = open(path, flags, 0666);
    if (fd < 0 && (errno == ENOSPC || errno == EDQUOT)) {
        fd = open(path, flags | O_TRUNC, 0666);
        r.emptied = fd >= 0;
    }
    r.dest = above_std(fd);
    if (r.dest < 0) return -1;
    struct stat st;
    r.regular = fstat(r.dest, &st) == 0 && S_ISREG(st.st_mode);
    return 0;
}

int replace_hold(replacement& r, uint64_t len) {
    if (!r.regular || r.emptied) return r.dest;
    if (replace_can_hold(len, memory_available())) {
        r.held = above_std(memfd_create("replace", MFD_CLOEXEC));
        if (r.held >= 0) return r.held;
    }
    if (ftruncate(r.dest, 0) != 0) return -1;
    r.emptied = true;
    return r.dest;
}

int replace_begin(replacement& r) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &r.mask);
    r.waiting = true;
    if (!r.regular || r.emptied) return 0;
    if (ftruncate(r.dest, 0) != 0) return -1;
    r.emptied = true;
    return 0;
}

int replace_end(replacement& r) {
    int e = errno;
    close_fd(r.held);
    int rc = r.dest >= 0 ? close(r.dest) : 0;
    if (rc != 0) e = errno;
    r.dest = -1;
    if (r.waiting) sigprocmask(SIG_SETMASK, &r.mask, nullptr);
    r.waiting = false;
    errno = e;
    return rc;
}

int replace_commit(replacement& r) {
    int rc = replace_begin(r);
    std::vector<char> buf(r.held >= 0 ? COPY_PIECE : 0);
    for (off_t at = 0; rc == 0 && r.held >= 0;) {
        long long n = read_full_at(r.held, buf.data(), buf.size(), at);
        if (n <= 0) {
            rc = int(n);
            break;
        }
        rc = write_all_at(r.dest, buf.data(), size_t(n), at);
        at += off_t(n);
    }
    int e = errno;
    if (replace_end(r) != 0) return -1;
    errno = e;
    return rc;
}

int replace_all_with(replacement& r, const void* buf, size_t n) {
    int rc = replace_begin(r);
    if (rc == 0) rc = r.regular ? write_all_at(r.dest, buf, n, 0) : write_all(r.dest, buf, n);
    int e = errno;
    if (replace_end(r) != 0) return -1;
    errno = e;
    return rc;
}

void replace_abort(replacement& r) { replace_end(r); }
