/*
 * Replaces a file's content through one replacement record used in order: replace_open,
 * replace_hold, the caller's writes, then replace_commit, replace_all_with or replace_abort.
 * replace_hold uses a memfd only when the length fits both MemAvailable and every memory cgroup
 * above the process, which it finds by pairing /proc/self/cgroup with /proc/self/mountinfo;
 * otherwise it empties the destination and the content is written in place. replace_commit copies
 * the memfd through a pre-populated 1 MiB piece, and replace_end closes everything while keeping
 * the errno that matters.
 */
#include "file_replace.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "full_io.h"

namespace {

// Bytes of memory the system can still give without swapping: MemAvailable, else the free pages.
uint64_t memory_available() {
    // Example: "MemAvailable: 2048 kB" gives 2097152 bytes; a missing label or a 0 falls back to
    // free pages times page size.
    std::ifstream f("/proc/meminfo");
    std::string w;
    uint64_t kib = 0;
    while (f >> w && w != "MemAvailable:") {}
    if (f >> kib && kib) return kib * 1024;
    long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

// The number in a cgroup file, UINT64_MAX for "max"; false when there is none.
bool read_figure(const std::string& path, uint64_t& v) {
    std::ifstream f(path);
    std::string w;
    char* end = nullptr;
    if (!(f >> w)) return false;
    // The whole word must parse: "12k" leaves end on 'k' and fails, and an empty file fails at the
    // read.
    v = w == "max" ? UINT64_MAX : strtoull(w.c_str(), &end, 10);
    return w == "max" || *end == '\0';
}

// The memory cgroups of the process and its ancestors: those of cgroup v2, and of v1 where the memory
// controller is mounted as v1.
std::vector<cgroup_memory> memory_cgroups() {
    std::vector<cgroup_memory> out;
    std::string own[2];  // the process's cgroup in the v1 memory hierarchy and in v2
    std::ifstream cg("/proc/self/cgroup"), mounts("/proc/self/mountinfo");
    // Example: "4:cpu,memory:/a/b" sets own[0] to "/a/b"; the added commas keep "memory" from
    // matching inside another controller's name.
    for (std::string line; std::getline(cg, line);) {
        size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        if (line.compare(0, 3, "0::") == 0)
            own[1] = line.substr(3);
        else if (("," + line.substr(c1 + 1, c2 - c1 - 1) + ",").find(",memory,") != std::string::npos)
            own[0] = line.substr(c2 + 1);
    }
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream in(line);
        std::string f[5], w, type, source, opts;
        for (auto& x : f) in >> x;
        while (in >> w && w != "-") {}
        in >> type >> source >> opts;
        bool v2 = type == "cgroup2";
        if (!v2 && (type != "cgroup" || ("," + opts + ",").find(",memory,") == std::string::npos)) continue;
        std::string root = f[3] == "/" ? "" : f[3], path = own[v2];
        if (path.empty() || path.compare(0, root.size(), root) != 0) continue;
        path.erase(0, root.size());
        if (path == "/") path.clear();
        // Walks up to the mount's own directory: "/a/b" reads a/b, then a, then the mount point; a
        // path left without a leading '/' reads nothing.
        while (path.empty() || path[0] == '/') {
            cgroup_memory g;
            if (read_cgroup_memory(f[4] + path + "/memory.", v2, g)) out.push_back(g);
            if (path.empty()) break;
            path.resize(path.rfind('/'));
        }
    }
    return out;
}

}  // namespace

bool replace_can_hold(uint64_t len, uint64_t available, const std::vector<cgroup_memory>& groups) {
    // Example: 8 GiB available and one group with limit 4 GiB and 3 GiB used give 1 GiB of room,
    // so up to 512 MiB holds.
    uint64_t room = available;
    for (const auto& g : groups) {
        uint64_t limit = std::min(g.limit, g.high);
        room = std::min(room, limit > g.current ? limit - g.current : 0);
    }
    return len <= room / 2;
}

bool read_cgroup_memory(const std::string& prefix, bool v2, cgroup_memory& g) {
    const char* names[2][2] = {{"limit_in_bytes", "usage_in_bytes"}, {"max", "current"}};
    g = cgroup_memory{};
    if (v2 && !read_figure(prefix + "high", g.high)) g.high = UINT64_MAX;
    return read_figure(prefix + names[v2][0], g.limit) && read_figure(prefix + names[v2][1], g.current);
}

int replace_open(replacement& r, const char* path, int flags) {
    r = replacement{};
    // No O_TRUNC here: the old content stays until replace_begin empties the file.
    flags |= O_CREAT | O_CLOEXEC | O_NOCTTY;
    int fd = open(path, flags, 0666);
    if (fd < 0 && (errno == ENOSPC || errno == EDQUOT)) {
        fd = open(path, flags | O_TRUNC, 0666);
        r.emptied = fd >= 0;
    }
    r.dest = above_std(fd);
    if (r.dest < 0) return -1;
    struct stat st;
    r.regular = fstat(r.dest, &st) == 0 && S_ISREG(st.st_mode);
    return 0;
}

int replace_hold(replacement& r, uint64_t len) {
    if (!r.regular || r.emptied) return r.dest;
    bool hold = false;
    try {
        // A bad_alloc while gathering the figures counts as no room, and so does a failed
        // memfd_create below.
        hold = replace_can_hold(len, memory_available(), memory_cgroups());
    } catch (const std::bad_alloc&) {}
    if (hold) {
        r.held = above_std(memfd_create("replace", MFD_CLOEXEC));
        if (r.held >= 0) return r.held;
    }
    return replace_begin(r, false) == 0 ? r.dest : -1;
}

int replace_begin(replacement& r, bool copies) {
    if (copies) {  // its pages are had now, not faulted in once the file stands empty
        void* p =
            mmap(nullptr, REPLACE_PIECE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED) return -1;
        r.piece = p;
    }
    if (!r.regular || r.emptied) return 0;
    if (ftruncate(r.dest, 0) != 0) return -1;
    r.emptied = true;
    return 0;
}

int replace_end(replacement& r) {
    // errno is kept across the memfd close and the unmap, so only a failed close of the
    // destination is reported. The fields are reset, so a repeated call does nothing.
    int e = errno;
    if (r.held >= 0) close(r.held);
    if (r.piece) munmap(r.piece, REPLACE_PIECE);
    r.held = -1;
    r.piece = nullptr;
    int rc = r.dest >= 0 ? close(r.dest) : 0;
    if (rc != 0) e = errno;
    r.dest = -1;
    errno = e;
    return rc;
}

// Ends a write begun with replace_begin whose own status is rc.
static int replace_finish(replacement& r, int rc) {
    int e = errno;
    if (replace_end(r) != 0) return -1;
    errno = e;
    return rc;
}

int replace_commit(replacement& r) {
    int rc = replace_begin(r, r.held >= 0);
    if (rc != 0 && r.plain_failure) {  // the copy cannot begin: the old content must not stay
        int e = errno;
        replace_begin(r, false);
        errno = e;
    }
    // With no memfd there is no piece, buf is null and the loop is skipped. Otherwise 2.5 MiB
    // copies as 1, 1 and 0.5 MiB at matching offsets, and a read error leaves n negative.
    char* buf = static_cast<char*>(r.piece);
    long long n = 0;
    for (off_t at = 0; rc == 0 && buf && (n = read_full_at(r.held, buf, REPLACE_PIECE, at)) > 0; at += off_t(n))
        rc = write_all_at(r.dest, buf, size_t(n), at);
    return replace_finish(r, rc == 0 && n < 0 ? -1 : rc);
}

int replace_all_with(replacement& r, const void* buf, size_t n) {
    int rc = replace_begin(r, false);
    // A pipe or socket cannot take pwrite, so only a regular file is written at offset 0.
    if (rc == 0) rc = r.regular ? write_all_at(r.dest, buf, n, 0) : write_all(r.dest, buf, n);
    return replace_finish(r, rc);
}

void replace_abort(replacement& r) {
    // Without plain_failure, a held destination keeps its old content because it was never
    // emptied.
    if (r.plain_failure)
        replace_commit(r);
    else
        replace_end(r);
}
