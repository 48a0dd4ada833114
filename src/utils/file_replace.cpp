#include "file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Bytes moved per step of a copy.
constexpr size_t COPY_PIECE = 1 << 16;

// Reads the destination's facts without following a link; false (errno set) when it cannot be examined.
bool dest_facts(const char* dest, int temp_fd, replace_facts* f) {
    struct stat tst;
    if (fstat(temp_fd, &tst) != 0) return false;
    *f = {};
    f->temp_dev = tst.st_dev;
    struct statx sx;
    if (statx(AT_FDCWD, dest, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_NLINK, &sx) != 0)
        return errno == ENOENT;
    f->exists = true;
    f->mode = sx.stx_mode;
    f->links = sx.stx_nlink;
    f->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    f->mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    return true;
}

// Gives the temporary file the destination's owner and mode; false when the owner cannot be kept.
bool take_identity(int temp_fd, const char* dest) {
    struct stat st;
    if (lstat(dest, &st) != 0) return false;
    return fchown(temp_fd, st.st_uid, st.st_gid) == 0 && fchmod(temp_fd, st.st_mode & 07777) == 0;
}

// Copies the temporary file's whole content over the start of the destination; a regular destination is
// cut to that length.
int copy_into(int temp_fd, const char* dest) {
    int fd = open(dest, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    uint8_t buf[COPY_PIECE];
    off_t done = 0;
    int rc = 0;
    for (;;) {
        ssize_t n = pread(temp_fd, buf, sizeof buf, done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (n > 0 && write_all(fd, buf, size_t(n)) != 0)) {
            rc = -1;
            break;
        }
        if (n == 0) break;
        done += n;
    }
    struct stat st;
    if (rc == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, done) != 0) rc = -1;
    int e = errno;
    if (close(fd) != 0 && rc == 0) return -1;
    errno = e;
    return rc;
}

}  // namespace

replace_way choose_replace_way(const replace_facts& f) {
    if (!f.exists) return replace_way::rename;
    bool same = S_ISREG(f.mode) && f.links == 1 && f.dev == f.temp_dev && !f.mount_root;
    return same ? replace_way::rename : replace_way::copy;
}

int open_temp_beside(const char* path, std::string* temp) {
    std::string p = path;
    size_t slash = p.rfind('/');
    *temp = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + ".replace-XXXXXX";
    return mkostemp(temp->data(), O_CLOEXEC);
}

int replace_by_temp(int temp_fd, const char* temp_path, const char* dest) {
    replace_facts f;
    int rc = -1;
    if (dest_facts(dest, temp_fd, &f)) {
        replace_way way = choose_replace_way(f);
        if (way == replace_way::rename && f.exists && !take_identity(temp_fd, dest)) way = replace_way::copy;
        if (way == replace_way::rename) {
            if (fsync(temp_fd) == 0 && rename(temp_path, dest) == 0) return 0;
            // A mount point that the facts did not show refuses the rename: its file is written instead.
            if (f.exists && (errno == EBUSY || errno == EXDEV)) way = replace_way::copy;
        }
        if (way == replace_way::copy) rc = copy_into(temp_fd, dest);
    }
    int e = errno;
    unlink(temp_path);
    errno = e;
    return rc;
}

int write_all(int fd, const uint8_t* p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return -1;
        }
        p += w;
        n -= size_t(w);
    }
    return 0;
}
