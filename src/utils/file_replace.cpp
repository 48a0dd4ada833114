#include "file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "full_io.h"

namespace {

// Signals whose default action would leave a named staging file behind.
constexpr int CLEANED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int CLEANED_COUNT = int(sizeof CLEANED_SIGNALS / sizeof CLEANED_SIGNALS[0]);

// Bytes moved per step when staged content is copied into its destination.
constexpr size_t COPY_PIECE = 1 << 16;

// The replacement in progress.
struct replacement {
    bool active = false;
    replace_way way = replace_way::in_place;
    int fd = -1;           // where the content is written
    int dest_fd = -1;      // the existing destination, read-write (-1 when it was missing)
    int dir_fd = -1;       // the destination's directory (staged ways)
    std::string dir;       // its path
    std::string base;      // the destination's name in it
    bool existed = false;  // the destination existed
    bool is_regular = false;
    bool emptied = false;  // in place: the old content is gone
    bool handlers[CLEANED_COUNT] = {};
};

replacement cur;

// Name of a named staging file while temp_named is 1: a plain buffer, so that a signal handler can use it.
char temp_name[PATH_MAX];
volatile sig_atomic_t temp_named = 0;

void on_cleaned_signal(int sig) {
    int saved = errno;
    replace_remove_temp();
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved;
}

// Installs the clean-up handler for the signals that still have their default action.
void install_handlers() {
    for (int i = 0; i < CLEANED_COUNT; ++i) {
        struct sigaction old {};
        if (sigaction(CLEANED_SIGNALS[i], nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        struct sigaction sa {};
        sa.sa_handler = on_cleaned_signal;
        sigemptyset(&sa.sa_mask);
        cur.handlers[i] = sigaction(CLEANED_SIGNALS[i], &sa, nullptr) == 0;
    }
}

// Holds the signals that end a run (SIGQUIT included) until the returned mask is set again.
sigset_t hold_ending_signals() {
    sigset_t block, old;
    sigemptyset(&block);
    for (int s : CLEANED_SIGNALS) sigaddset(&block, s);
    sigaddset(&block, SIGQUIT);
    sigprocmask(SIG_BLOCK, &block, &old);
    return old;
}

void restore_handlers() {
    for (int i = 0; i < CLEANED_COUNT; ++i)
        if (cur.handlers[i]) signal(CLEANED_SIGNALS[i], SIG_DFL);
}

void split_path(const std::string& path, std::string* dir, std::string* base) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *dir = ".";
        *base = path;
    } else {
        *dir = slash == 0 ? "/" : path.substr(0, slash);
        *base = path.substr(slash + 1);
    }
}

// A new file in the directory for the staged content: unnamed where the file system allows it, else named
// and announced to the signal handlers; -1 when none can be made.
int make_temp() {
    int fd = openat(cur.dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = cur.dir + "/.replace-XXXXXX";
    if (name.size() >= sizeof temp_name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    sigset_t old = hold_ending_signals();
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
        memcpy(temp_name, name.c_str(), name.size() + 1);
        temp_named = 1;
        install_handlers();
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return fd;
}

// Removes a named staging file and its handlers.
void drop_temp_name() {
    replace_remove_temp();
    restore_handlers();
}

// Gives the staged file the destination's owner, mode and extended attributes; false when one of them
// cannot be kept.
bool take_identity(int temp, int dest) {
    struct stat st;
    if (fstat(dest, &st) != 0) return false;
    if (fchown(temp, st.st_uid, st.st_gid) != 0 || fchmod(temp, st.st_mode & 07777) != 0) return false;
    ssize_t len = flistxattr(dest, nullptr, 0);
    if (len < 0) return errno == ENOTSUP;
    std::vector<char> names(size_t(len) + 1, 0);
    len = flistxattr(dest, names.data(), names.size());
    if (len < 0) return false;
    for (const char* n = names.data(); n < names.data() + len; n += strlen(n) + 1) {
        ssize_t vlen = fgetxattr(dest, n, nullptr, 0);
        if (vlen < 0) return false;
        std::vector<char> value(size_t(vlen) + 1);
        vlen = fgetxattr(dest, n, value.data(), value.size());
        if (vlen < 0 || fsetxattr(temp, n, value.data(), size_t(vlen), 0) != 0) return false;
    }
    return true;
}

// A fresh name in the directory for linking the unnamed staged file before it is renamed into place.
bool link_under_fresh_name(int fd, std::string* name) {
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    unsigned seed = unsigned(getpid()) ^ unsigned(time(nullptr)) ^ unsigned(uintptr_t(name));
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        char n[32];
        snprintf(n, sizeof n, ".replace-%08x", seed);
        if (linkat(AT_FDCWD, proc, cur.dir_fd, n, AT_SYMLINK_FOLLOW) == 0) {
            *name = n;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// Gives the staged file the destination's name; signals wait meanwhile, so that no second name of it
// can be left behind.
int rename_into_place() {
    sigset_t old = hold_ending_signals();
    int rc = -1;
    if (temp_named) {
        rc = renameat(AT_FDCWD, temp_name, cur.dir_fd, cur.base.c_str());
        if (rc == 0) temp_named = 0;
    } else {
        char proc[64];
        snprintf(proc, sizeof proc, "/proc/self/fd/%d", cur.fd);
        if (!cur.existed && linkat(AT_FDCWD, proc, cur.dir_fd, cur.base.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            rc = 0;
        } else if (cur.existed || errno == EEXIST) {
            std::string name;
            if (link_under_fresh_name(cur.fd, &name)) {
                rc = renameat(cur.dir_fd, name.c_str(), cur.dir_fd, cur.base.c_str());
                int e = errno;
                if (rc != 0) unlinkat(cur.dir_fd, name.c_str(), 0);
                errno = e;
            }
        }
    }
    int e = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return rc;
}

// Copies the whole staged content over the start of the destination; a regular one is cut to its length.
int copy_into_dest() {
    std::vector<char> buf(COPY_PIECE);
    off_t done = 0;
    for (;;) {
        long long n = read_full_at(cur.fd, buf.data(), buf.size(), done);
        if (n < 0) return -1;
        if (n == 0) break;
        if (write_all_at(cur.dest_fd, buf.data(), size_t(n), done) != 0) return -1;
        done += off_t(n);
    }
    if (cur.is_regular && ftruncate(cur.dest_fd, done) != 0) return -1;
    return 0;
}

// Closes what the replacement holds and forgets it.
void finish() {
    int e = errno;
    if (cur.fd >= 0 && cur.fd != cur.dest_fd) close(cur.fd);
    if (cur.dest_fd >= 0) close(cur.dest_fd);
    if (cur.dir_fd >= 0) close(cur.dir_fd);
    drop_temp_name();
    cur = replacement{};
    errno = e;
}

bool is_current(int fd) { return cur.active && fd >= 0 && fd == cur.fd; }

// Opens the destination for writing in place (created when missing, never emptied here).
int open_in_place(const char* path, int flags) {
    if (cur.dest_fd >= 0) return cur.dest_fd;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | ((flags & REPLACE_NOFOLLOW) ? O_NOFOLLOW : 0), 0666);
    fd = above_std(fd);
    if (fd >= 0) {
        struct stat st;
        cur.is_regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        cur.dest_fd = fd;
    }
    return fd;
}

}  // namespace

replace_way choose_replace_way(const replace_facts& f) {
    if (!f.temp_made || f.dangling) return replace_way::in_place;
    if (f.exists && !S_ISREG(f.mode)) return replace_way::in_place;
    bool rename_keeps_file = !f.exists || (f.links == 1 && !f.mount_root);
    uint64_t block = f.block ? f.block : 1;
    auto blocks = [block](uint64_t n) { return (n + block - 1) / block * block; };
    uint64_t need = blocks(f.new_len);
    // Copying into a file with other links grows it on the same file system.
    if (!rename_keeps_file && !f.mount_root && f.new_len > f.old_len) need += blocks(f.new_len - f.old_len);
    if (f.room < need) return replace_way::in_place;
    return rename_keeps_file ? replace_way::rename : replace_way::copy;
}

int replace_open(const char* path, uint64_t new_len, int flags) {
    if (cur.active) {
        errno = EBUSY;
        return -1;
    }
    cur = replacement{};
    cur.active = true;
    bool follow = !(flags & REPLACE_NOFOLLOW);
    replace_facts f{};
    struct stat lst, st;
    bool named = lstat(path, &lst) == 0;
    if (named && S_ISLNK(lst.st_mode) && !follow) {
        finish();
        errno = ELOOP;
        return -1;
    }
    f.exists = named && (!S_ISLNK(lst.st_mode) || stat(path, &st) == 0);
    f.dangling = named && !f.exists;
    std::string target = path;
    if (f.exists) {
        int fd = above_std(open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW)));
        if (fd < 0) {
            finish();
            return -1;
        }
        cur.dest_fd = fd;
        struct statx sx {};
        if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_SIZE, &sx) != 0) {
            finish();
            return -1;
        }
        f.mode = sx.stx_mode;
        f.links = sx.stx_nlink;
        f.old_len = sx.stx_size;
        f.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
        cur.is_regular = S_ISREG(f.mode);
        cur.existed = true;
        if (follow) {
            char* real = realpath(path, nullptr);
            if (!real) {
                finish();
                return -1;
            }
            target = real;
            free(real);
        }
    }
    f.new_len = new_len;
    int temp = -1;
    if (!f.dangling && (!f.exists || S_ISREG(f.mode))) {
        split_path(target, &cur.dir, &cur.base);
        cur.dir_fd = open(cur.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (cur.dir_fd >= 0) temp = above_std(make_temp());
        struct statvfs vfs;
        if (temp >= 0 && fstatvfs(temp, &vfs) == 0) {
            f.temp_made = true;
            f.room = uint64_t(vfs.f_bavail) * vfs.f_frsize;
            f.block = vfs.f_frsize;
        }
    }
    cur.way = choose_replace_way(f);
    if (cur.way != replace_way::in_place) {
        cur.fd = temp;
        return temp;
    }
    if (temp >= 0) close(temp);
    drop_temp_name();
    cur.fd = open_in_place(path, flags);
    if (cur.fd < 0) {
        finish();
        return -1;
    }
    return cur.fd;
}

int replace_start(int fd) {
    if (!is_current(fd) || cur.way != replace_way::in_place || cur.emptied) return 0;
    if (cur.is_regular && ftruncate(fd, 0) != 0) return -1;
    cur.emptied = true;
    return 0;
}

int replace_write(int fd, const void* buf, size_t n) {
    if (replace_start(fd) != 0) return -1;
    return write_all(fd, buf, n);
}

int replace_commit(int fd) {
    if (!is_current(fd)) {
        errno = EBADF;
        return -1;
    }
    int rc = 0;
    if (cur.way == replace_way::in_place) {
        rc = replace_start(fd);
    } else {
        if (cur.way == replace_way::rename) {
            if (cur.existed) {
                if (!take_identity(cur.fd, cur.dest_fd)) cur.way = replace_way::copy;
            } else {
                mode_t mask = umask(0);
                umask(mask);
                rc = fchmod(cur.fd, 0666 & ~mask);
            }
        }
        if (rc == 0 && cur.way == replace_way::rename) {
            rc = fsync(cur.fd);
            if (rc == 0) rc = rename_into_place();
            // A mount point that the facts did not show refuses the rename: its file is written instead.
            if (rc != 0 && cur.existed && (errno == EBUSY || errno == EXDEV)) {
                cur.way = replace_way::copy;
                rc = 0;
            }
        }
        if (rc == 0 && cur.way == replace_way::copy) rc = copy_into_dest();
    }
    int e = errno;
    int dest = cur.dest_fd;
    if (cur.fd == dest) cur.fd = -1;
    cur.dest_fd = -1;
    finish();
    if (dest >= 0 && close(dest) != 0 && rc == 0) return -1;
    errno = e;
    return rc;
}

int replace_all_with(int fd, const void* buf, size_t n) {
    if (replace_write(fd, buf, n) != 0) {
        int e = errno;
        replace_abort(fd);
        errno = e;
        return -1;
    }
    return replace_commit(fd);
}

void replace_abort(int fd) {
    if (is_current(fd)) finish();
}

int replace_abort_emptied(int fd) {
    if (!is_current(fd)) return 0;
    int rc = cur.way == replace_way::in_place && cur.is_regular ? ftruncate(fd, 0) : 0;
    finish();
    return rc;
}

void replace_remove_temp() {
    if (!temp_named) return;
    unlink(temp_name);
    temp_named = 0;
}
