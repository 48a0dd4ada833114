#include "work_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "bootsmith_msg.h"
#include "bootsmith_status.h"
#include "file_replace.h"
#include "full_io.h"

namespace {

// Path of the private directory; empty until made. A plain buffer, so that a signal handler can use it.
char private_dir[PATH_MAX];

// Removes the directory's files and the directory; async-signal-safe.
void remove_private_dir() {
    if (!private_dir[0]) return;
    int fd = open(private_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buf[4096];
        long n;
        while ((n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0) {
            for (long at = 0; at < n;) {
                // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
                unsigned short reclen;
                memcpy(&reclen, buf + at + 16, sizeof reclen);
                const char* name = buf + at + 19;
                if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) unlinkat(fd, name, 0);
                at += reclen;
            }
        }
        close(fd);
    }
    rmdir(private_dir);
    private_dir[0] = 0;
}

void on_fatal_signal(int sig) {
    int saved = errno;
    replace_remove_temp();
    remove_private_dir();
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved;
}

}  // namespace

int work_dir_path(std::string& path) {
    if (!private_dir[0]) {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/bootsmith.XXXXXX";
        // The ending signals wait until the directory is known and its handlers are in place: one that came
        // between would leave the directory behind. A signal the caller ignores stays ignored.
        sigset_t ending = replace_ending_set(), old;
        sigprocmask(SIG_BLOCK, &ending, &old);
        if (tmpl.size() >= sizeof private_dir || !mkdtemp(tmpl.data())) {
            int e = errno;
            sigprocmask(SIG_SETMASK, &old, nullptr);
            bs_error(1128, "cannot create private work directory %s [%s]", tmpl.c_str(), strerror(e));
            return BS_OPEN_FAILED;
        }
        memcpy(private_dir, tmpl.c_str(), tmpl.size() + 1);
        replace_catch_signals(on_fatal_signal, nullptr);
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    path = private_dir;
    return 0;
}

bool work_dir_made(std::string& path) {
    path = private_dir;
    return private_dir[0] != 0;
}

int work_file_create(const std::string& path) {
    // The directory is ours alone (0700): an earlier file of the same name is one of ours.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    return above_std(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

void work_dir_remove() { remove_private_dir(); }
