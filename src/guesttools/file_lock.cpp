/*
 * Implements an exclusive lock on a file, shared between processes through flock. file_lock_init
 * opens or creates the lock file into a lock_data record, and file_lock_acquire and
 * file_lock_release take and drop the flock on its descriptor. file_lock_destroy releases, closes
 * and zeroes the record. Every operation except init validates the record through file_lock_check
 * first. Failures return a code and leave their message in lock_error_text.
 */
#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

// Written only by set_error; it holds the message of the latest failure, cut to fit.
char lock_error_text[8192];

namespace {

__attribute__((format(printf, 1, 2))) void set_error(const char* fmt, ...) {
    // errno is kept across vsnprintf so callers can still report the errno of the call that
    // failed.
    int saved = errno;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(lock_error_text, sizeof lock_error_text, fmt, ap);
    va_end(ap);
    errno = saved;
}

// Opens an existing lock file, or creates it read-only when it is missing; never follows a symlink
// and never waits at the open.
int open_lock_file(const char* path) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // Two rounds cover a race: if another process creates the file between the ENOENT of the plain
    // open and the O_EXCL create, EEXIST sends the loop back to open the file that now exists.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(path, flags);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = open(path, flags | O_CREAT | O_EXCL, 0444);
        if (fd >= 0) {
            int saved = errno;
            // The mode is set again because the umask may have narrowed the 0444 given to open. A
            // failure here is ignored and errno is restored.
            fchmod(fd, 0444);
            errno = saved;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

// The set-up record's descriptor in *fd; 0, or the code of the check or of a missing descriptor.
static int checked_descriptor(const lock_data* ld, int* fd) {
    // Cleared so that errno afterwards reflects only this operation.
    errno = 0;
    int rc = file_lock_check(ld);
    if (rc) return rc;
    *fd = fileno(ld->file_fp);
    if (*fd < 0) {
        set_error("unable to get lock file descriptor for %s", ld->lock_filename);
        return FILE_LOCK_EFD;
    }
    return FILE_LOCK_OK;
}

int file_lock_check(const lock_data* ld) {
    if (!ld) {
        set_error("invalid function params [lock_data = %p]\n", static_cast<const void*>(ld));
        return FILE_LOCK_EPARAM;
    }
    if (!ld->file_fp) {
        set_error("lock data uninitialized [file_fp = %p]\n", static_cast<void*>(ld->file_fp));
        return FILE_LOCK_EUNINIT;
    }
    return FILE_LOCK_OK;
}

int file_lock_init(const char* lock_filename, lock_data* ld) {
    errno = 0;
    if (!lock_filename || !ld) {
        set_error("invalid function params [lock_filename = %p, lock_data = %p]\n",
                  static_cast<const void*>(lock_filename), static_cast<void*>(ld));
        return FILE_LOCK_EPARAM;
    }
    size_t len = strlen(lock_filename);
    // A length equal to LOCK_FILENAME_MAX still fits: the record's array has one more byte, which
    // takes the terminator copied by the len + 1 memcpy below.
    if (len > LOCK_FILENAME_MAX) {
        set_error("lock file name too long [lock_filename length = %zu > %zu]\n", len, LOCK_FILENAME_MAX);
        return FILE_LOCK_ENAMETOOLONG;
    }
    int fd = open_lock_file(lock_filename);
    // fdopen takes over fd on success, so fd is closed by hand only when fdopen failed.
    FILE* fp = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!fp) {
        int saved = errno;
        if (fd >= 0) close(fd);
        set_error("could not fopen(%s, 'w')", lock_filename);
        errno = saved;
        return FILE_LOCK_EOPEN;
    }
    memcpy(ld->lock_filename, lock_filename, len + 1);
    ld->file_fp = fp;
    errno = 0;
    return FILE_LOCK_OK;
}

int file_lock_acquire(lock_data* ld) {
    int fd = -1;
    int rc = checked_descriptor(ld, &fd);
    if (rc) return rc;
    // A non-blocking flock is polled once a second, for at most FILE_LOCK_TRIES (10) tries. Any
    // error other than EWOULDBLOCK ends the polling at once.
    for (int i = 0; i < FILE_LOCK_TRIES; ++i) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            errno = 0;
            return FILE_LOCK_OK;
        }
        if (errno != EWOULDBLOCK) break;
        sleep(1);
        // After the tenth failed try the loop still sleeps before leaving. This reset leaves
        // EWOULDBLOCK in errno for the caller rather than whatever sleep left.
        errno = EWOULDBLOCK;
    }
    set_error("could not flock( %s, LOCK_EX )", ld->lock_filename);
    return FILE_LOCK_ELOCK;
}

int file_lock_release(lock_data* ld) {
    int fd = -1;
    int rc = checked_descriptor(ld, &fd);
    if (rc) return rc;
    if (flock(fd, LOCK_UN) != 0) {
        set_error("could not flock( %s, LOCK_UN )", ld->lock_filename);
        return FILE_LOCK_EUNLOCK;
    }
    return FILE_LOCK_OK;
}

int file_lock_destroy(lock_data* ld) {
    int rc = file_lock_check(ld);
    if (rc) return rc;
    // The release's result is ignored, so a failed unlock does not stop the close and the
    // clearing.
    file_lock_release(ld);
    fclose(ld->file_fp);
    // Zeroing makes file_fp null, so a later call on this record returns FILE_LOCK_EUNINIT instead
    // of using the closed stream.
    memset(ld, 0, sizeof *ld);
    return FILE_LOCK_OK;
}
