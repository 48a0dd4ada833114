// Test helpers for paths longer than PATH_MAX: changing into one, and a chain of directories that makes one.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace tsupport {

// Changes the working directory to path, one component at a time where it is longer than PATH_MAX.
inline int chdir_long(const std::string& path) {
    if (chdir(path.c_str()) == 0) return 0;
    if (errno != ENAMETOOLONG) return -1;
    if (path[0] == '/' && chdir("/") != 0) return -1;
    for (size_t at = 0; at < path.size();) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at && chdir(path.substr(at, slash - at).c_str()) != 0) return -1;
        at = slash + 1;
    }
    return 0;
}

// A chain of directories below base whose whole path is longer than PATH_MAX; removed with its files on
// destruction.
class DeepDir {
public:
    explicit DeepDir(const std::string& base) : path_(base) {
        const std::string name(200, 'd');
        fds_.push_back(open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        while (path_.size() <= PATH_MAX && fds_.back() >= 0) {
            mkdirat(fds_.back(), name.c_str(), 0755);
            fds_.push_back(openat(fds_.back(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            path_ += "/" + name;
        }
    }
    ~DeepDir() {
        for (const auto& n : names()) unlinkat(fds_.back(), n.c_str(), 0);
        for (size_t i = fds_.size(); i-- > 0;) {
            if (i + 1 < fds_.size() && fds_[i] >= 0) unlinkat(fds_[i], std::string(200, 'd').c_str(), AT_REMOVEDIR);
            if (fds_[i] >= 0) close(fds_[i]);
        }
    }
    DeepDir(const DeepDir&) = delete;
    DeepDir& operator=(const DeepDir&) = delete;
    // True when the chain was made.
    bool ok() const { return fds_.back() >= 0 && path_.size() > PATH_MAX; }
    // The deepest directory's path (longer than PATH_MAX).
    const std::string& path() const { return path_; }
    // Writes a file in the deepest directory.
    void write(const std::string& name, const std::string& data) const {
        int fd = openat(fds_.back(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        bool ok = ::write(fd, data.data(), data.size()) == ssize_t(data.size());
        close(fd);
        if (!ok) unlinkat(fds_.back(), name.c_str(), 0);
    }
    // The content of a file in the deepest directory ("" when missing).
    std::string read(const std::string& name) const {
        std::string out;
        int fd = openat(fds_.back(), name.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[65536];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        if (fd >= 0) close(fd);
        return out;
    }
    // Names in the deepest directory, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        int fd = openat(fds_.back(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
        for (struct dirent* e; d && (e = readdir(d));)
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        if (d) closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::string path_;
    std::vector<int> fds_;
};

}  // namespace tsupport
