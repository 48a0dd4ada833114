// File and timing routines of the utility library.
#include "utils_file.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "utils_log.h"

// "wb" empties the file before the offset and size checks, so a rejected call still leaves it
// empty. Writing at an offset past the end leaves a gap before the data, and ftell confirms that
// the seek landed there.
int dump_buffer_to_file(const char* path, const void* buf, int size, int offset) {
    FILE* f = fopen(path, "wb");
    if (!f) {
        UTILS_PERROR("unable to open file for dumping %s", path);
        return 1;
    }
    if (offset < 0 || size < 0 || fseek(f, offset, SEEK_SET) != 0 || ftell(f) != offset) {
        UTILS_PERROR("unable to seek file %s to offset %d", path, offset);
        fclose(f);
        return 1;
    }
    size_t n = fwrite(buf, 1, static_cast<size_t>(size), f);
    if (n != static_cast<size_t>(size)) {
        UTILS_PERROR("failed to write to %s: %s", path, strerror(errno));
        fclose(f);
        return 1;
    }
    if (fclose(f) != 0) {
        UTILS_PERROR("failed to write to %s: %s", path, strerror(errno));
        return 1;
    }
    return 0;
}

int copy_file_part(const char* dst, const char* src, int offset, int size) {
    // One spare zeroed byte is allocated, and errno is captured right after the allocation so the
    // later message reports its cause.
    void* data = size >= 0 ? calloc(static_cast<size_t>(size) + 1, 1) : nullptr;
    int alloc_errno = size >= 0 ? errno : ENOMEM;
    // dst is created and emptied before src is read, so a failed read leaves an empty dst.
    // Failures here return -1, not 1.
    FILE* f = fopen(dst, "wb");
    if (!f) {
        printf("Error opening dst file %s: %s (%d)\n", dst, strerror(errno), errno);
        free(data);
        return -1;
    }
    if (!data) {
        printf("failed to alloc data buffer: %s (%d)\n", strerror(alloc_errno), alloc_errno);
        fclose(f);
        return -1;
    }
    if (read_file_at(src, data, size, offset) != 0) {
        printf("failed to copy data from %s to buffer data buffer: %s (%d)\n", src, strerror(errno), errno);
        fclose(f);
        free(data);
        return -1;
    }
    size_t n = fwrite(data, 1, static_cast<size_t>(size), f);
    free(data);
    if (fclose(f) != 0 || n != static_cast<size_t>(size)) {
        printf("Error writing dst file %s: %s (%d)\n", dst, strerror(errno), errno);
        return -1;
    }
    return 0;
}

int append_buffer_to_file(const char* path, const void* buf, int size) {
    if (size <= 0) {
        printf("invalid requested size for file %s.\n", path);
        return 1;
    }
    errno = 0;
    // O_APPEND places the write at the file's end. A new file gets mode 0666 as limited by the
    // umask.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        UTILS_PERROR("unable to open file for dumping %s", path);
        return 1;
    }
    // One unbuffered write, so that "stored nothing" is what the file got, not what a buffer took.
    ssize_t n;
    do n = write(fd, buf, static_cast<size_t>(size));
    while (n < 0 && errno == EINTR);
    int rc = 0;
    // Only a write that stores nothing, or fails, counts as a failure; a short positive write
    // returns 0.
    if (n <= 0) {
        UTILS_PERROR("failed to write to %s: %s", path, strerror(errno));
        rc = 1;
    }
    close(fd);
    return rc;
}

void korv_sleep(uint32_t seconds, uint32_t microseconds) {
    struct timespec req, rem;
    // Microseconds of a million or more carry into seconds. For example, 2,500,000 µs adds 2 s
    // plus 500,000,000 ns.
    req.tv_sec = static_cast<time_t>(seconds) + microseconds / 1000000u;
    req.tv_nsec = static_cast<long>(microseconds % 1000000u) * 1000;
    for (;;) {
        int ret = nanosleep(&req, &rem);
        if (ret == 0) return;
        if (errno != EINTR) UTILS_FATAL(-1, "bad return code from nanosleep(); ret=%d", ret);
        // After a signal, the remaining time reported by nanosleep becomes the next request.
        req = rem;
    }
}

void korv_wait(uint64_t seconds, uint64_t milliseconds, uint64_t microseconds) {
    struct timeval tv;
    int ret = gettimeofday(&tv, nullptr);
    if (ret != 0) UTILS_FATAL(-1, "bad return code from gettimeofday(); ret=%d", ret);
    uint64_t now = static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
    // The target is counted in microseconds since the epoch. For example, 1 s and 500 ms make it
    // now + 1,500,000.
    uint64_t target = now + seconds * 1000000u + milliseconds * 1000u + microseconds;
    do {
        ret = gettimeofday(&tv, nullptr);
        if (ret != 0) {
            UTILS_PERROR("bad return code from gettimeofday(); ret=%d", ret);
            // A failed reading inside the loop ends the wait early instead of ending the process.
            return;
        }
        now = static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
        sched_yield();
    } while (now < target);
}

int utils_file_size(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0 || st.st_size > INT_MAX) return -1;
    return static_cast<int>(st.st_size);
}

// Reading size 0 succeeds without reading anything. A seek past the end succeeds, but the read
// that follows comes up short and fails.
int read_file_at(const char* path, void* buf, int size, long offset) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        UTILS_PERROR("can't open file %s\n", path);
        return 1;
    }
    if (fseek(f, offset, SEEK_SET) != 0) {
        UTILS_PERROR("fseek failed");
        fclose(f);
        return 1;
    }
    int rc = 0;
    if (size < 0 || fread(buf, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
        UTILS_PERROR("unable to read the file %s, requested size %d \n", path, size);
        rc = 1;
    }
    fclose(f);
    return rc;
}

int read_file_from_start(const char* path, void* buf, int size) { return read_file_at(path, buf, size, 0); }

int read_file_alloc(const char* path, int extra, char** out, int* out_size) {
    if (!path || !out || !out_size) {
        printf("invalid function params\n\n");
        return 1;
    }
    *out = nullptr;
    *out_size = 0;
    int s = utils_file_size(path);
    if (s < 0) {
        UTILS_PERROR("unable to get test file size. file : %s", path);
        return 1;
    }
    // Computing in 64 bits lets a file size near INT_MAX plus extra be rejected instead of
    // overflowing.
    int64_t total = static_cast<int64_t>(s) + extra;
    char* buf =
        (extra >= 0 && total <= INT_MAX) ? static_cast<char*>(malloc(static_cast<size_t>(total ? total : 1))) : nullptr;
    if (!buf) {
        UTILS_PERROR("unable to create read buffer. size : %d", static_cast<int>(total));
        return 1;
    }
    if (read_file_from_start(path, buf, s) != 0) {
        free(buf);
        return 1;
    }
    *out = buf;
    *out_size = static_cast<int>(total);
    return 0;
}

int read_text_file(const char* path, char** out, int* out_size) {
    char* buf = nullptr;
    int size = 0;
    if (read_file_alloc(path, 1, &buf, &size) != 0) return 1;
    // The one extra byte holds a NUL after the data.
    buf[size - 1] = '\0';
    // strlen stops at the first NUL in the data, so the text is cut there. Example: the 5-byte
    // file "ab\0cd" gives a 6-byte buffer that shrinks to 3 bytes holding "ab".
    size_t text_size = strlen(buf) + 1;
    char* shrunk = static_cast<char*>(realloc(buf, text_size));
    if (!shrunk) {
        UTILS_PERROR("unable to realloc buffer\n");
        free(buf);
        return 1;
    }
    *out = shrunk;
    *out_size = static_cast<int>(text_size);
    return 0;
}

int free_if_set(void* buf) {
    free(buf);
    return 1;
}

int free_buffer(void* buf) { return free_if_set(buf); }
