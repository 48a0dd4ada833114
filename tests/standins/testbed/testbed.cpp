// testbed: runs a command in a private mount namespace made to look like a guest of the hypervisor:
// fixture trees bound over sysfs paths, a /dev of its own with a regular file as /dev/mem, a private
// /run/lock, and optionally a host name of its own. Nothing outside the namespace changes.
//
//   testbed [--bind SRC:DST]... [--readonly DIR]... [--dev SRC:NAME]... [--devmem FILE] [--hostname NAME]
//           [--cwd DIR] [--path DIR] [--env NAME=VALUE]... -- COMMAND [ARG]...
// --bind and --readonly are applied in the order given: --readonly makes DIR a read-only view of itself,
// in which the mounts below it stay writable. --cwd takes a path of any length.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "long_path.h"

namespace {

[[noreturn]] void die(const std::string& what) {
    fprintf(stderr, "testbed: %s: %s\n", what.c_str(), strerror(errno));
    exit(125);
}

[[noreturn]] void usage() {
    fprintf(stderr,
            "usage: testbed [--bind SRC:DST]... [--readonly DIR]... [--dev SRC:NAME]... [--devmem FILE]\n"
            "               [--hostname NAME] [--cwd DIR] [--path DIR] [--env NAME=VALUE]...\n"
            "               -- COMMAND [ARG]...\n");
    exit(125);
}

std::pair<std::string, std::string> split_pair(const std::string& s) {
    size_t c = s.rfind(':');
    if (c == std::string::npos || c == 0 || c + 1 == s.size()) usage();
    return {s.substr(0, c), s.substr(c + 1)};
}

void bind(const std::string& src, const std::string& dst) {
    if (mount(src.c_str(), dst.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) die("bind " + src + " on " + dst);
}

// Makes dir a read-only view of itself; the mounts below it keep their own flags.
void read_only(const std::string& dir) {
    bind(dir, dir);
    if (mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) die("read-only " + dir);
}

// Replaces /dev by a tmpfs holding the usual character devices and the given extra nodes.
void private_dev(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::pair<int, std::string>> held;
    for (const auto& [src, name] : extra) {
        int fd = open(src.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) die("open " + src);
        held.push_back({fd, name});
    }
    int pts = open("/dev/pts", O_PATH | O_DIRECTORY | O_CLOEXEC);
    static const char* kNodes[] = {"null", "zero", "full", "random", "urandom", "tty", "ptmx", "kmsg"};
    struct stat node_st[8];
    bool have[8];
    for (int i = 0; i < 8; ++i) have[i] = stat((std::string("/dev/") + kNodes[i]).c_str(), &node_st[i]) == 0;
    if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0) die("mount tmpfs on /dev");
    for (int i = 0; i < 8; ++i) {
        if (!have[i]) continue;
        std::string p = std::string("/dev/") + kNodes[i];
        if (mknod(p.c_str(), node_st[i].st_mode, node_st[i].st_rdev) != 0) die("mknod " + p);
        chmod(p.c_str(), node_st[i].st_mode & 07777);
    }
    mkdir("/dev/pts", 0755);
    if (pts >= 0) bind("/proc/self/fd/" + std::to_string(pts), "/dev/pts");
    mkdir("/dev/shm", 01777);
    mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    symlink("/proc/self/fd", "/dev/fd");
    symlink("/proc/self/fd/0", "/dev/stdin");
    symlink("/proc/self/fd/1", "/dev/stdout");
    symlink("/proc/self/fd/2", "/dev/stderr");
    for (const auto& [fd, name] : held) {
        std::string dst = "/dev/" + name;
        struct stat st;
        fstat(fd, &st);
        if (S_ISDIR(st.st_mode))
            mkdir(dst.c_str(), 0755);
        else {
            int t = open(dst.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (t < 0) die("create " + dst);
            close(t);
        }
        bind("/proc/self/fd/" + std::to_string(fd), dst);
        close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    enum class mount_kind { bind, read_only };
    struct mount_step {
        mount_kind kind;
        std::string a, b;
    };
    std::vector<mount_step> mounts;
    std::vector<std::pair<std::string, std::string>> devs;
    std::string hostname, cwd, path_dir;
    std::vector<std::string> envs;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) usage();
        std::string v = argv[++i];
        if (a == "--bind") {
            auto [src, dst] = split_pair(v);
            mounts.push_back({mount_kind::bind, src, dst});
        } else if (a == "--readonly") {
            mounts.push_back({mount_kind::read_only, v, ""});
        } else if (a == "--dev")
            devs.push_back(split_pair(v));
        else if (a == "--devmem")
            devs.push_back({v, "mem"});
        else if (a == "--hostname")
            hostname = v;
        else if (a == "--cwd")
            cwd = v;
        else if (a == "--path")
            path_dir = v;
        else if (a == "--env")
            envs.push_back(v);
        else
            usage();
    }
    if (i >= argc) usage();

    if (unshare(CLONE_NEWNS | (hostname.empty() ? 0 : CLONE_NEWUTS)) != 0) die("unshare");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("make / private");
    if (!hostname.empty() && sethostname(hostname.c_str(), hostname.size()) != 0) die("sethostname");
    for (const auto& m : mounts) {
        if (m.kind == mount_kind::bind)
            bind(m.a, m.b);
        else
            read_only(m.a);
    }
    private_dev(devs);
    mkdir("/run/lock", 01777);
    if (mount("tmpfs", "/run/lock", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) die("mount /run/lock");
    if (!cwd.empty() && tsupport::chdir_long(cwd) != 0) die("chdir " + cwd);
    if (!path_dir.empty()) {
        const char* old = getenv("PATH");
        std::string p = path_dir + ":" + (old ? old : "/usr/sbin:/usr/bin:/sbin:/bin");
        setenv("PATH", p.c_str(), 1);
    }
    for (const auto& e : envs) putenv(const_cast<char*>(e.c_str()));
    execvp(argv[i], argv + i);
    die(std::string("exec ") + argv[i]);
}
