// Log writer of the utility library: size-limited log file, uptime stamp and the three line forms.
#include "utils_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

// A null stream means nothing is written. A log_limit of 0 means there is no limit. log_written
// counts the bytes written so far, reduced by each trim.
FILE* log_stream = nullptr;
int64_t log_limit = 0;
int64_t log_written = 0;
int log_enabled = 1;
int log_stamp_enabled = 1;

namespace {

// A start_time of 0 means not yet computed. get_start_time also returns 0 on failure, so the next
// call retries.
int64_t start_time = 0;
// Block buffer used by move_tail_down while it shifts the file's tail toward the start.
char trim_block[4096];

// msg holds up to 998 characters, one added line feed and the NUL.
constexpr int LOG_MESSAGE_MAX = 998;
constexpr int TRACE_MAX = 512;  // 511 characters and the NUL
constexpr int ERROR_MAX = 256;  // 255 characters and the NUL

}  // namespace

void utils_log_write(const char* text, int add_newline) {
    char msg[LOG_MESSAGE_MAX + 2];
    snprintf(msg, LOG_MESSAGE_MAX + 1, "%s", text ? text : "");
    size_t len = strlen(msg);
    if (add_newline && (len == 0 || msg[len - 1] != '\n')) {
        msg[len++] = '\n';
        msg[len] = '\0';
    }
    if (!log_enabled || !log_stream) return;
    size_t n = fwrite(msg, 1, len, log_stream);
    fflush(log_stream);
    if (n == 0) return;
    log_written += static_cast<int64_t>(n);
    if (log_limit == 0 || log_written <= log_limit) return;
    // Logging is turned off during the trim, so error lines written from inside trim_file_head do
    // not re-enter this write and trim again.
    log_enabled = 0;
    // The trim cuts 20% of the bytes written. Example: limit 1000 and 1010 written cut 202,
    // leaving 808.
    int64_t cut = log_written * 20 / 100;
    if (trim_file_head(log_stream, cut) == 0) {
        log_written -= cut;
        log_enabled = 1;
        return;
    }
    // On failure, logging stays off. The notice goes straight to the stream, because
    // utils_log_write now returns early.
    fprintf(log_stream, "\nUnable to maintain file limit [errno = %d]\n", errno);
    fputs("-------Disabling Log------", log_stream);
    fflush(log_stream);
}

int64_t get_start_time() {
    if (start_time != 0) return start_time;
    struct timeval tv;
    struct sysinfo si;
    if (gettimeofday(&tv, nullptr) != 0 || sysinfo(&si) != 0) return 0;
    // The result is the boot time in epoch seconds, so each stamp counts seconds since boot.
    start_time = static_cast<int64_t>(tv.tv_sec) - si.uptime;
    UTILS_TRACE("start_time = %ld\n", static_cast<long>(start_time));
    return start_time;
}

void utils_log_stamp() {
    if (!log_stamp_enabled) return;
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return;
    long secs = static_cast<long>(tv.tv_sec - get_start_time());
    char stamp[64];
    // Seconds, then milliseconds, then microseconds. Example: 12 s after boot with tv_usec 345678
    // gives " 12.345.678 ".
    snprintf(stamp, sizeof stamp, "%3ld.%03ld.%03ld ", secs, static_cast<long>(tv.tv_usec / 1000),
             static_cast<long>(tv.tv_usec % 1000));
    utils_log_write(stamp, 0);
}

namespace {

void write_trace(const char* file, int line, const char* fmt, va_list ap) {
    char msg[TRACE_MAX], out[TRACE_MAX];
    // The stamp is a separate write placed before the "file(line) text" line. The message is cut
    // to 511 characters.
    utils_log_stamp();
    vsnprintf(msg, sizeof msg, fmt, ap);
    if (snprintf(out, sizeof out, "%s(%d) %s", file, line, msg) < 0) return;
    utils_log_write(out, 1);
}

void write_error(const char* file, int line, int err, const char* fmt, va_list ap) {
    char msg[ERROR_MAX], out[ERROR_MAX];
    utils_log_stamp();
    vsnprintf(msg, sizeof msg, fmt, ap);
    // The text already ends in a line feed, so add_newline adds no second one. The line is cut to
    // 255 characters.
    if (snprintf(out, sizeof out, "%s(%d) PERROR: %s [%s]\n", file, line, msg, strerror(err)) < 0) return;
    utils_log_write(out, 1);
}

}  // namespace

void utils_log_trace(const char* file, int line, const char* fmt, ...) {
    // errno is saved first so that the caller's errno survives the logging calls, which may change
    // it.
    int saved = errno;
    va_list ap;
    va_start(ap, fmt);
    write_trace(file, line, fmt, ap);
    va_end(ap);
    errno = saved;
}

void utils_log_error(const char* file, int line, const char* fmt, ...) {
    int saved = errno;
    va_list ap;
    va_start(ap, fmt);
    // The errno saved on entry is what the bracketed error text reports, not a value changed by
    // the log writes.
    write_error(file, line, saved, fmt, ap);
    va_end(ap);
    errno = saved;
}

void utils_log_fatal(const char* file, const char* func, int line, int code, const char* fmt, ...) {
    int saved = errno;
    va_list ap;
    va_start(ap, fmt);
    write_error(file, line, saved, fmt, ap);
    va_end(ap);
    char out[ERROR_MAX];
    // The exit line is written after the error line and before exit(code).
    if (snprintf(out, sizeof out, "%s %s(%d) exit code=%d\n", file, func, line, code) >= 0) utils_log_write(out, 0);
    errno = saved;
    exit(code);
}

namespace {

// Moves the bytes from n on to the start of the file and cuts it there; 0 or 1 after an error line.
int move_tail_down(int fd, int64_t size, int64_t n) {
    int64_t end = 0;
    if (size > n) {
        int64_t r = n, w = 0;
        // The tail is copied in 4096-byte blocks from r to w = r - n. Because w stays below r, no
        // block overwrites bytes that are still to be read. Example: size 10000 and n 2000 first
        // move bytes 2000..6095 to 0..4095.
        while (r < size) {
            if (lseek(fd, r, SEEK_SET) != r) {
                UTILS_PERROR("failed to seek file to read offest [fd = %d, cur_pos = %lld]", fd,
                             static_cast<long long>(r));
                return 1;
            }
            ssize_t k = read(fd, trim_block, sizeof trim_block);
            if (k < 0) {
                UTILS_PERROR("failed to read %d bytes from file [fd = %d, bytes_read = %d]",
                             static_cast<int>(sizeof trim_block), fd, static_cast<int>(k));
                return 1;
            }
            // A read of zero bytes means end of file, and the data moved so far marks the new end.
            if (k == 0) break;
            if (lseek(fd, w, SEEK_SET) != w) {
                UTILS_PERROR("failed to seek file to write offest [fd = %d, new_data_end_offset = %lld]", fd,
                             static_cast<long long>(w));
                return 1;
            }
            if (write(fd, trim_block, static_cast<size_t>(k)) != k) {
                UTILS_PERROR("failed to write %d bytes to file [fd = %d]", static_cast<int>(k), fd);
                return 1;
            }
            r += k;
            w += k;
        }
        // When n is at least the file size, end stays 0 and the file is emptied.
        end = w;
    }
    if (ftruncate(fd, end) != 0) {
        UTILS_PERROR("failed to truncate file to %lld bytes [fd = %d]", static_cast<long long>(end), fd);
        return 1;
    }
    // The position is set to the new end so that later writes continue from there.
    if (lseek(fd, end, SEEK_SET) != end) {
        UTILS_PERROR("failed to set file eof to offest %lld [fd = %d]", static_cast<long long>(end), fd);
        return 1;
    }
    return 0;
}

}  // namespace

int trim_file_head(FILE* stream, int64_t n) {
    // The trim works on the stream's descriptor directly and moves data with read and write calls.
    int fd = stream ? fileno(stream) : -1;
    if (fd < 0) {
        UTILS_PERROR("unable to get file descriptor [fstream = %p]", static_cast<void*>(stream));
        return 1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        UTILS_PERROR("failed to read file stat [fd = %d]", fd);
        return 1;
    }
    // A stream opened for appending ("a+") would put every moved block at the end: the move writes at
    // the positions it seeks to, so appending is off while it runs.
    const int flags = fcntl(fd, F_GETFL);
    const bool appending = flags >= 0 && (flags & O_APPEND) != 0;
    if (appending) fcntl(fd, F_SETFL, flags & ~O_APPEND);
    int rc = move_tail_down(fd, st.st_size, n);
    if (appending) fcntl(fd, F_SETFL, flags);
    return rc;
}
