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
#include "full_io.h"

namespace {

// The signals whose default action ends the process: each of them removes the private directory first.
constexpr int ENDING_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF};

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
    remove_private_dir();
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved;
}

sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : ENDING_SIGNALS) sigaddset(&set, s);
    return set;
}

// Installs the handler for each ending signal whose action is still the default one: an ignored signal
// stays ignored.
void catch_ending_signals() {
    for (int s : ENDING_SIGNALS) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sa.sa_mask = ending_set();
        sigaction(s, &sa, nullptr);
    }
}

}  // namespace

int work_dir_path(std::string& path) {
    if (!private_dir[0]) {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/bootsmith.XXXXXX";
        // The ending signals wait until the directory is known and its handlers are in place: one that came
        // between would leave the directory behind. A signal the caller ignores stays ignored.
        sigset_t ending = ending_set(), old;
        sigprocmask(SIG_BLOCK, &ending, &old);
        if (tmpl.size() >= sizeof private_dir || !mkdtemp(tmpl.data())) {
            int e = errno;
            sigprocmask(SIG_SETMASK, &old, nullptr);
            bs_error(1128, "cannot create private work directory %s [%s]", tmpl.c_str(), strerror(e));
            return BS_OPEN_FAILED;
        }
        memcpy(private_dir, tmpl.c_str(), tmpl.size() + 1);
        catch_ending_signals();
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
