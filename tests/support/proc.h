// Helpers for end-to-end tests: run a program, capture its output, manage temporary files.
#pragma once
#include <sys/types.h>

#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

namespace tsupport {

// Result of a finished child process: exit status (128 + signal when killed) and its output.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Where a child's standard output goes: captured, on /dev/full (every write fails), closed, a pipe whose
// reader is gone, or the file RunOptions::stdout_file (created or emptied).
enum class StdoutTo { capture, dev_full, closed, broken_pipe, file };

// A place where standard output is lost, with the error text a write there gives.
struct LostStdout {
    StdoutTo to;
    const char* error;
};

// The two ways a program's standard output is lost: /dev/full and a closed descriptor.
inline constexpr LostStdout LOST_STDOUT[] = {{StdoutTo::dev_full, "No space left on device"},
                                             {StdoutTo::closed, "Bad file descriptor"}};

// How to start a child process.
struct RunOptions {
    std::string stdin_data;                  // bytes fed to standard input
    bool close_stdin = false;                // start with descriptor 0 closed instead
    StdoutTo stdout_to = StdoutTo::capture;  // anything but capture leaves RunResult::out empty
    std::string stdout_file;                 // the file of StdoutTo::file
    bool close_stderr = false;               // start with descriptor 2 closed (RunResult::err stays empty)
    std::vector<std::string> env;            // NAME=VALUE entries added to (or replacing in) the environment
    std::vector<std::string> unset_env;      // names removed from the environment
    std::string cwd;                         // working directory (any length); empty keeps the current one
    std::vector<int> ignored_signals;        // signals the child starts with ignored (others have their default)
    // Called with the child's process id and its standard output so far, each time more of it arrives.
    std::function<void(pid_t, const std::string&)> on_out;
};

// Standard descriptors a program is started without: 0, 2, or all three.
struct StdClosing {
    const char* name;
    bool in, out, err;
};
inline constexpr StdClosing STD_CLOSINGS[] = {
    {"0 closed", true, false, false}, {"2 closed", false, false, true}, {"0-2 closed", true, true, true}};

// The options with the closing's descriptors closed.
RunOptions closed_std(RunOptions opt, const StdClosing& c);

// Runs argv[0] (a path) with the arguments and waits for it.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opt = {});

// Path of a built program (tools and stand-ins).
std::string bin(const std::string& name);

// Path of the directory of stub executables.
std::string stub_dir();

// Path below the source tree.
std::string source_path(const std::string& rel);

// Whole content of a file ("" when missing).
std::string read_file(const std::string& path);

// Creates or replaces a file with the given bytes and mode.
void write_file(const std::string& path, const std::string& data, unsigned mode = 0644);

// True when the path exists.
bool exists(const std::string& path);

// Paths, relative to the two directories, of the regular files below them (symbolic links not followed)
// that one of them lacks or whose content differs; sorted.
std::vector<std::string> tree_differences(const std::string& a, const std::string& b);

// Names in a directory, without "." and "..", sorted; none when it cannot be read.
std::vector<std::string> dir_names(const std::string& dir);

// A fresh directory, removed with its content on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// True when the process runs as root with the capabilities the stand-ins need.
bool have_root();

// True when CI=true is set in the environment.
bool in_ci();

}  // namespace tsupport

// Skips a test that needs root outside CI; fails it in CI, where a missing capability is an error.
#define REQUIRE_ROOT()                                                       \
    do {                                                                     \
        if (!::tsupport::have_root()) {                                      \
            if (::tsupport::in_ci()) FAIL() << "this test needs root in CI"; \
            GTEST_SKIP() << "needs root";                                    \
        }                                                                    \
    } while (0)
