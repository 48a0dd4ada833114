/*
 * Runs child programs for end-to-end tests and collects what they print, with file and directory
 * helpers beside it. run builds the child's environment with build_env and sets up its three
 * standard descriptors from RunOptions. In the parent it reads standard output and error through
 * poll while feeding standard input, then waits for the exit status. The other functions read and
 * write whole files, compare directory trees by content, list directories and join paths from
 * compile-time macros. TempDir makes a directory under TMPDIR and removes it with its content.
 */
#include "proc.h"

#include "long_path.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace tsupport {

namespace {

// Copies this process's environment, dropping each entry whose name is in unset_env or is set
// again by opt.env, then appends opt.env. An inherited PATH=/bin with env {"PATH=/x"} therefore
// leaves only PATH=/x, at the end.
std::vector<std::string> build_env(const RunOptions& opt) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // An entry without '=' takes its whole text as its name, because find returns npos and
        // substr then keeps everything.
        std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const auto& u : opt.unset_env) drop |= (u == name);
        for (const auto& a : opt.env) drop |= (a.substr(0, a.find('=')) == name);
        if (!drop) env.push_back(entry);
    }
    for (const auto& a : opt.env) env.push_back(a);
    return env;
}

}  // namespace

// The pipes carry O_CLOEXEC, so only the copies placed on 0-2 in the child survive execve. The
// argument and environment arrays are built before fork, so the child only follows pointers into
// strings the parent already holds.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opt) {
    RunResult r;
    int in[2], out[2], err[2];
    // When a pipe cannot be made, no process starts and the result keeps status -1.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return r;
    std::vector<std::string> env = build_env(opt);
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        if (opt.close_stdin)
            close(0);
        else
            dup2(in[0], 0);
        if (opt.stdout_to == StdoutTo::closed) {
            close(1);
        } else if (opt.stdout_to == StdoutTo::broken_pipe) {
            // Every end of this fresh pipe is closed except its copy on descriptor 1, so the
            // child's first write there has no reader and raises SIGPIPE.
            int p[2];
            if (pipe(p) != 0 || dup2(p[1], 1) < 0) _exit(126);
            close(p[0]);
            close(p[1]);
        } else if (opt.stdout_to == StdoutTo::dev_full || opt.stdout_to == StdoutTo::file) {
            bool full = opt.stdout_to == StdoutTo::dev_full;
            int fd =
                full ? open("/dev/full", O_WRONLY) : open(opt.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // When open returns 1 itself (descriptor 1 was free), no dup2 is needed; any failure
            // ends the child with 126 before exec.
            if (fd < 0 || (fd != 1 && (dup2(fd, 1) < 0 || close(fd) != 0))) _exit(126);
        } else {
            dup2(out[1], 1);
        }
        if (opt.close_stderr)
            close(2);
        else
            dup2(err[1], 2);
        if (!opt.cwd.empty() && chdir_long(opt.cwd) != 0) _exit(126);
        // The parent ignores SIGPIPE, and an ignored signal stays ignored across fork and execve,
        // so the child resets it before applying ignored_signals.
        signal(SIGPIPE, SIG_DFL);
        for (int sig : opt.ignored_signals) signal(sig, SIG_IGN);
        execve(cargv[0], cargv.data(), cenv.data());
        dprintf(2, "exec %s: %s\n", cargv[0], strerror(errno));
        // Reached only when execve fails; the message goes to the child's descriptor 2.
        _exit(127);
    }
    // The parent closes the child's ends so that reads on out and err reach end of file once the
    // child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Ignored so a child that exits before taking all of stdin_data makes write fail instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);
    size_t fed = 0;
    // With no input the write end closes at once, so the child's first read sees end of file.
    // Otherwise it is made non-blocking, so a full pipe cannot stall the loop that also drains
    // output.
    if (opt.stdin_data.empty()) {
        close(in[1]);
        in[1] = -1;
    } else
        fcntl(in[1], F_SETFL, O_NONBLOCK);
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open) {
        struct pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        // The third poll entry is watched only while input remains.
        int n = poll(p, in[1] >= 0 ? 3 : 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        // POLLHUP or POLLERR also leads to read, which then returns 0 or -1 and marks that stream
        // closed.
        for (int i = 0; i < 2; ++i) {
            if (!p[i].revents) continue;
            ssize_t k = read(p[i].fd, buf, sizeof buf);
            if (k > 0) {
                (i == 0 ? r.out : r.err).append(buf, size_t(k));
                if (i == 0 && opt.on_out) opt.on_out(pid, r.out);
            } else
                (i == 0 ? out_open : err_open) = false;
        }
        if (in[1] >= 0 && p[2].revents) {
            ssize_t k = write(in[1], opt.stdin_data.data() + fed, opt.stdin_data.size() - fed);
            if (k > 0) fed += size_t(k);
            // Any failed write, or the last byte written, closes the write end so the child sees
            // end of file.
            if (k < 0 || fed == opt.stdin_data.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    // A killed child reports 128 plus the signal: SIGKILL gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::string bin(const std::string& name) { return std::string(MARROW_BIN_DIR) + "/" + name; }

std::string stub_dir() { return MARROW_STUB_DIR; }

std::string source_path(const std::string& rel) { return std::string(MARROW_SOURCE_DIR) + "/" + rel; }

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& data, unsigned mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create " << path;
        return;
    }
    size_t done = 0;
    while (done < data.size()) {
        ssize_t k = write(fd, data.data() + done, data.size() - done);
        if (k <= 0) {
            ADD_FAILURE() << "cannot write " << path;
            break;
        }
        done += size_t(k);
    }
    // open applies mode only to a new file and masks it with the umask, so fchmod sets the exact
    // mode in either case.
    fchmod(fd, mode);
    close(fd);
}

// lstat does not follow a symbolic link, so a dangling link still counts as existing.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Only adds closings: flags already set in opt stay set, and stdout_to changes only when c.out is
// set.
RunOptions closed_std(RunOptions opt, const StdClosing& c) {
    opt.close_stdin |= c.in;
    if (c.out) opt.stdout_to = StdoutTo::closed;
    opt.close_stderr |= c.err;
    return opt;
}

namespace {

// Content of every regular file below a directory, by path relative to it.
std::map<std::string, std::string> tree_files(const std::string& dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    // An iterator error ends the walk quietly, so a missing directory gives an empty map.
    // is_regular_file follows links, hence the extra symlink test.
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            files[std::filesystem::relative(it->path(), dir).string()] = read_file(it->path().string());
    return files;
}

}  // namespace

// Each name appears once. The first loop finds files missing from b or differing, the second those
// only in b. With a holding x=1,y=2 and b holding y=3,z=4, the result is x, y, z.
std::vector<std::string> tree_differences(const std::string& a, const std::string& b) {
    std::map<std::string, std::string> fa = tree_files(a), fb = tree_files(b);
    std::vector<std::string> out;
    for (const auto& [name, content] : fa) {
        auto it = fb.find(name);
        if (it == fb.end() || it->second != content) out.push_back(name);
    }
    for (const auto& [name, content] : fb)
        if (!fa.count(name)) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> dir_names(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp replaces the XXXXXX in place in the writable copy.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/marrow-test-XXXXXX";
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back('\0');
    if (!mkdtemp(b.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = b.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ec);
}

// Only the effective user id is checked.
bool have_root() { return geteuid() == 0; }

bool in_ci() {
    const char* ci = getenv("CI");
    // Only the exact value "true" counts.
    return ci && std::string(ci) == "true";
}

}  // namespace tsupport
