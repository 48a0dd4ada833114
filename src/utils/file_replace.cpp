#include "file_replace.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "full_io.h"

namespace {

// Bytes moved per step when staged content is copied or moved into its destination.
constexpr size_t COPY_PIECE = 1 << 16;

// Symbolic links followed, at most, to find the directory of a destination.
constexpr int MAX_LINKS = 40;

// Inode flags that an owner may set and that a replaced file keeps.
constexpr int KEPT_INODE_FLAGS = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL |
                                 FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOMP_FL | FS_NOCOW_FL | FS_PROJINHERIT_FL;

// The replacement in progress.
struct replacement {
    bool active = false;
    replace_way way = replace_way::in_place;
    std::string path;      // the name as given
    int flags = 0;         // replace_open's flags
    int fd = -1;           // where the content is written
    int dest_fd = -1;      // the destination, read-write (-1 while it is not open)
    int dir_fd = -1;       // the directory that holds the destination's name (staged ways)
    std::string base;      // the destination's name in it
    bool existed = false;  // the destination existed
    bool is_regular = false;
    bool emptied = false;  // in place: the old content is gone
    bool handlers[REPLACE_ENDING_COUNT] = {};
};

replacement cur;

// The named staging file while temp_named is 1, as its directory's descriptor and its name: plain values, so
// that a signal handler can remove it.
char temp_name[32];
int temp_dir = -1;
volatile sig_atomic_t temp_named = 0;

bool out_of_room(int e) { return e == ENOSPC || e == EDQUOT; }

void on_ending_signal(int sig) {
    int saved = errno;
    replace_remove_temp();
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved;
}

void restore_handlers() {
    for (int i = 0; i < REPLACE_ENDING_COUNT; ++i)
        if (cur.handlers[i]) signal(REPLACE_ENDING_SIGNALS[i], SIG_DFL);
    std::fill(std::begin(cur.handlers), std::end(cur.handlers), false);
}

// Holds the ending signals until the returned mask is set again.
sigset_t hold_ending_signals() {
    sigset_t block = replace_ending_set(), old;
    sigprocmask(SIG_BLOCK, &block, &old);
    return old;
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

// Tries fresh hidden names ".replace-XXXXXXXX" with make (0, or -1 with errno) until one is free; the name
// taken is left in out. 0, or -1 with errno set.
template <typename Make>
int with_fresh_name(char (&out)[32], Make make) {
    static unsigned counter;
    unsigned seed = unsigned(getpid()) ^ unsigned(time(nullptr)) ^ (++counter * 2654435761u);
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        snprintf(out, sizeof out, ".replace-%08x", seed);
        if (make(out) == 0) return 0;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// A new file in the directory for the staged content, mode 0666 as the plain open makes it (so that the
// creation mask or the directory's default ACL shape it): unnamed where the file system allows it, else
// named and announced to the signal handlers where named ones are allowed; -1 when none can be made.
int make_temp(bool named_allowed, bool* unnamed) {
    int fd = openat(cur.dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    *unnamed = fd >= 0;
    if (fd >= 0 || !named_allowed) return fd;
    sigset_t old = hold_ending_signals();
    char name[32];
    int rc = with_fresh_name(name, [&](const char* n) {
        fd = openat(cur.dir_fd, n, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        return fd >= 0 ? 0 : -1;
    });
    if (rc == 0) {
        memcpy(temp_name, name, sizeof name);
        temp_dir = cur.dir_fd;
        temp_named = 1;
        replace_catch_signals(on_ending_signal, cur.handlers);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return rc == 0 ? fd : -1;
}

// Removes a named staging file and its handlers.
void drop_temp_name() {
    replace_remove_temp();
    restore_handlers();
}

// Names of a file's extended attributes (none where the file system has none); false when they cannot be read.
bool xattr_names(int fd, std::vector<std::string>* names) {
    names->clear();
    ssize_t len = flistxattr(fd, nullptr, 0);
    if (len < 0) return errno == ENOTSUP;
    std::vector<char> buf(size_t(len) + 1, 0);
    len = flistxattr(fd, buf.data(), buf.size());
    if (len < 0) return false;
    for (const char* n = buf.data(); n < buf.data() + len; n += strlen(n) + 1) names->push_back(n);
    return true;
}

// Gives temp exactly dest's extended attributes: those it inherited that dest lacks are removed.
bool same_xattrs(int temp, int dest) {
    std::vector<std::string> want, have;
    if (!xattr_names(dest, &want) || !xattr_names(temp, &have)) return false;
    for (const auto& n : have)
        if (std::find(want.begin(), want.end(), n) == want.end() && fremovexattr(temp, n.c_str()) != 0) return false;
    for (const auto& n : want) {
        ssize_t vlen = fgetxattr(dest, n.c_str(), nullptr, 0);
        if (vlen < 0) return false;
        std::vector<char> value(size_t(vlen) + 1);
        vlen = fgetxattr(dest, n.c_str(), value.data(), value.size());
        if (vlen < 0 || fsetxattr(temp, n.c_str(), value.data(), size_t(vlen), 0) != 0) return false;
    }
    return true;
}

// Gives temp the inode flags of dest that an owner may set.
bool same_inode_flags(int temp, int dest) {
    int want = 0, have = 0;
    if (ioctl(dest, FS_IOC_GETFLAGS, &want) != 0) want = 0;
    if (ioctl(temp, FS_IOC_GETFLAGS, &have) != 0) return (want & KEPT_INODE_FLAGS) == 0;
    if ((have & KEPT_INODE_FLAGS) == (want & KEPT_INODE_FLAGS)) return true;
    int set = (have & ~KEPT_INODE_FLAGS) | (want & KEPT_INODE_FLAGS);
    return ioctl(temp, FS_IOC_SETFLAGS, &set) == 0 && ioctl(temp, FS_IOC_GETFLAGS, &have) == 0 &&
           (have & KEPT_INODE_FLAGS) == (want & KEPT_INODE_FLAGS);
}

// Gives the staged file the destination's inode flags, owner, extended attributes and mode; false when one of
// them cannot be kept.
bool take_identity(int temp, int dest) {
    struct stat st;
    if (fstat(dest, &st) != 0 || !same_inode_flags(temp, dest)) return false;
    if (fchown(temp, st.st_uid, st.st_gid) != 0 || !same_xattrs(temp, dest)) return false;
    return fchmod(temp, st.st_mode & 07777) == 0;
}

// Gives the unnamed staged file a name in the directory: directly, else through /proc.
int link_staged(const char* name) {
    if (linkat(cur.fd, "", cur.dir_fd, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return -1;
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", cur.fd);
    return linkat(AT_FDCWD, proc, cur.dir_fd, name, AT_SYMLINK_FOLLOW);
}

// Gives the staged file the destination's name; signals wait meanwhile, so that no second name of it
// can be left behind. 0, or -1 with errno set and nothing of it named.
int rename_into_place() {
    sigset_t old = hold_ending_signals();
    int rc = -1;
    if (temp_named) {
        rc = renameat(cur.dir_fd, temp_name, cur.dir_fd, cur.base.c_str());
        if (rc == 0) temp_named = 0;
    } else if (!cur.existed && link_staged(cur.base.c_str()) == 0) {
        rc = 0;
    } else if (cur.existed || errno == EEXIST) {
        char name[32];
        if (with_fresh_name(name, link_staged) == 0) {
            rc = renameat(cur.dir_fd, name, cur.dir_fd, cur.base.c_str());
            int e = errno;
            if (rc != 0) unlinkat(cur.dir_fd, name, 0);
            errno = e;
        }
    }
    int e = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return rc;
}

// Opens the destination as the plain open does (created when missing, never emptied here).
int open_dest() {
    if (cur.dest_fd >= 0) return cur.dest_fd;
    int nofollow = (cur.flags & REPLACE_NOFOLLOW) ? O_NOFOLLOW : 0;
    int fd = above_std(open(cur.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | nofollow, 0666));
    if (fd >= 0) {
        struct stat st;
        cur.is_regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        cur.dest_fd = fd;
    }
    return fd;
}

// Moves the whole staged content into the emptied destination from its end, cutting the staged file behind
// each piece so that its blocks are free before the next piece needs room. A move that fails leaves the
// destination empty.
int move_from_end() {
    struct stat st;
    if (fstat(cur.fd, &st) != 0 || ftruncate(cur.dest_fd, 0) != 0) return -1;
    std::vector<char> buf(COPY_PIECE);
    for (off_t end = st.st_size; end > 0;) {
        off_t start = (end - 1) / off_t(COPY_PIECE) * off_t(COPY_PIECE);
        size_t n = size_t(end - start);
        long long got = read_full_at(cur.fd, buf.data(), n, start);
        if (got >= 0 && size_t(got) != n) errno = EIO;
        if (size_t(got) != n || write_all_at(cur.dest_fd, buf.data(), n, start) != 0 || ftruncate(cur.fd, start) != 0) {
            int e = errno;
            ftruncate(cur.dest_fd, 0);
            errno = e;
            return -1;
        }
        end = start;
    }
    return 0;
}

// Copies the whole staged content into the destination, emptied first, in order; one that runs out of room
// becomes a move from the end.
int copy_into_dest() {
    if (open_dest() < 0) return -1;
    if (cur.is_regular && ftruncate(cur.dest_fd, 0) != 0) return -1;
    std::vector<char> buf(COPY_PIECE);
    for (off_t done = 0;;) {
        long long n = read_full_at(cur.fd, buf.data(), buf.size(), done);
        if (n < 0) return -1;
        if (n == 0) return 0;
        if (write_all_at(cur.dest_fd, buf.data(), size_t(n), done) != 0)
            return cur.is_regular && out_of_room(errno) ? move_from_end() : -1;
        done += off_t(n);
    }
}

// Leaves staging for good: the staged content is moved into the destination, which the caller's
// descriptor then refers to, and writing goes on in place.
int fall_back_in_place() {
    if (open_dest() < 0 || !cur.is_regular || move_from_end() != 0) return -1;
    if (dup3(cur.dest_fd, cur.fd, O_CLOEXEC) < 0) return -1;
    close(cur.dest_fd);
    cur.dest_fd = cur.fd;
    drop_temp_name();
    cur.way = replace_way::in_place;
    cur.emptied = true;
    return 0;
}

bool is_current(int fd) { return cur.active && fd >= 0 && fd == cur.fd; }

// After a failed write to fd: true when it was staged content that ran out of room and fd now refers to the
// destination itself, which holds that content.
bool fell_back(int fd) {
    int e = errno;
    if (is_current(fd) && cur.way != replace_way::in_place && out_of_room(e) && fall_back_in_place() == 0) return true;
    errno = e;
    return false;
}

// Closes what the replacement holds and forgets it.
void finish() {
    int e = errno;
    if (cur.fd >= 0 && cur.fd != cur.dest_fd) close(cur.fd);
    if (cur.dest_fd >= 0) close(cur.dest_fd);
    drop_temp_name();
    if (cur.dir_fd >= 0) close(cur.dir_fd);
    cur = replacement{};
    errno = e;
}

bool on_procfs(int fd) {
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Finds the directory that holds the destination's name (cur.dir_fd, cur.base): the path's own directory,
// or where a symbolic link leads, followed link by link through descriptors. An existing destination must
// be the file found there. False where it cannot be found.
bool find_dest_dir(const struct stat* dest) {
    std::string dir;
    split_path(cur.path, &dir, &cur.base);
    cur.dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int hops = 0; cur.dir_fd >= 0 && !cur.base.empty() && hops <= MAX_LINKS; ++hops) {
        struct stat st;
        if (fstatat(cur.dir_fd, cur.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return !dest && errno == ENOENT;
        if (!S_ISLNK(st.st_mode)) return dest && st.st_dev == dest->st_dev && st.st_ino == dest->st_ino;
        char target[PATH_MAX];
        ssize_t n = readlinkat(cur.dir_fd, cur.base.c_str(), target, sizeof target);
        if (n <= 0 || size_t(n) >= sizeof target || on_procfs(cur.dir_fd)) return false;
        split_path(std::string(target, size_t(n)), &dir, &cur.base);
        int next = openat(target[0] == '/' ? AT_FDCWD : cur.dir_fd, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(cur.dir_fd);
        cur.dir_fd = next;
    }
    return false;
}

// True when the directory keeps every name it has (append-only).
bool dir_append_only() {
    int fd = openat(cur.dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool append = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
    if (fd >= 0) close(fd);
    return append;
}

}  // namespace

replace_way choose_replace_way(const replace_facts& f) {
    if (!f.temp_made || f.dangling) return replace_way::in_place;
    if (f.exists && !S_ISREG(f.mode)) return replace_way::in_place;
    // A named staging file could not be removed from an append-only directory.
    if (f.dir_append_only && !f.temp_unnamed) return replace_way::in_place;
    bool rename_keeps_file = !f.exists || (f.links == 1 && !f.mount_root && !f.dir_append_only);
    uint64_t block = f.block ? f.block : 1;
    auto blocks = [block](uint64_t n) { return (n + block - 1) / block * block; };
    uint64_t need = blocks(f.new_len);
    // Copying into a file with other links grows it on the same file system.
    if (!rename_keeps_file && !f.mount_root && f.new_len > f.old_len) need += blocks(f.new_len - f.old_len);
    if (f.room < need) return replace_way::in_place;
    return rename_keeps_file ? replace_way::rename : replace_way::copy;
}

void replace_catch_signals(void (*handler)(int), bool* caught) {
    for (int i = 0; i < REPLACE_ENDING_COUNT; ++i) {
        struct sigaction old {};
        bool set = false;
        if (sigaction(REPLACE_ENDING_SIGNALS[i], nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) &&
            old.sa_handler == SIG_DFL) {
            struct sigaction sa {};
            sa.sa_handler = handler;
            sa.sa_mask = replace_ending_set();
            set = sigaction(REPLACE_ENDING_SIGNALS[i], &sa, nullptr) == 0;
        }
        if (caught) caught[i] = set;
    }
}

sigset_t replace_ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : REPLACE_ENDING_SIGNALS) sigaddset(&set, s);
    return set;
}

int replace_open(const char* path, uint64_t new_len, int flags) {
    if (cur.active) {
        errno = EBUSY;
        return -1;
    }
    cur = replacement{};
    cur.active = true;
    cur.path = path;
    cur.flags = flags;
    bool follow = !(flags & REPLACE_NOFOLLOW);
    replace_facts f{};
    struct stat lst, st;
    bool is_link = lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode);
    if (is_link && !follow) {
        finish();
        errno = ELOOP;
        return -1;
    }
    // The name is opened as the plain open opens it; only a regular or missing file is staged.
    int fd = above_std(open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW)));
    bool missing = fd < 0 && errno == ENOENT;
    if (fd >= 0) {
        cur.dest_fd = fd;
        struct statx sx {};
        if (fstat(fd, &st) != 0 || statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) != 0) {
            finish();
            return -1;
        }
        f.exists = cur.existed = true;
        f.mode = sx.stx_mode;
        f.links = sx.stx_nlink;
        f.old_len = sx.stx_size;
        f.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
        cur.is_regular = S_ISREG(f.mode);
    } else {
        f.dangling = missing && is_link;
    }
    f.new_len = new_len;
    int temp = -1;
    if ((cur.is_regular || (missing && !f.dangling)) && find_dest_dir(f.exists ? &st : nullptr)) {
        f.dir_append_only = dir_append_only();
        temp = above_std(make_temp(!f.dir_append_only, &f.temp_unnamed));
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
    cur.fd = open_dest();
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
    off_t at = is_current(fd) && cur.way != replace_way::in_place ? lseek(fd, 0, SEEK_CUR) : -1;
    if (write_all(fd, buf, n) == 0) return 0;
    if (at < 0 || !fell_back(fd) || lseek(fd, at, SEEK_SET) < 0) return -1;
    return write_all(fd, buf, n);
}

int replace_write_at(int fd, const void* buf, size_t n, off_t at) {
    if (write_all_at(fd, buf, n, at) == 0) return 0;
    return fell_back(fd) ? write_all_at(fd, buf, n, at) : -1;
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
        if (cur.way == replace_way::rename && cur.existed && !take_identity(cur.fd, cur.dest_fd))
            cur.way = replace_way::copy;
        if (cur.way == replace_way::rename) {
            if (fsync(cur.fd) != 0) {
                rc = out_of_room(errno) ? fall_back_in_place() : -1;
            } else if (rename_into_place() != 0) {
                // The name cannot be given (a mount point, no way to link an unnamed file, a directory that
                // refuses): the content is copied into the destination, created as the plain open does.
                cur.way = replace_way::copy;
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
    unlinkat(temp_dir, temp_name, 0);
    temp_named = 0;
}
