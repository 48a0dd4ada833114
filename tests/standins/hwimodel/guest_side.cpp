/*
 * Plays the guest kernel for the device model: prepare_drivers builds the drivers' directories in
 * the fixture, and GuestSide answers the tool's writes to their bind and unbind files itself,
 * moving controller symlinks and appending kernel log lines. parse collects driver-fails and
 * signal lines. on_write finds the file from the descriptor's path and hands the written address
 * to bind_unbind, while after_store sees each register store. Each signal plan counts its matches
 * in seen and fires at most once.
 */
#include "guest_side.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hwimodel {

namespace {

constexpr const char* kDrivers = "/sys/bus/pci/drivers/";

bool touch(const std::string& path, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// The driver holding the controller now, or "".
std::string holder(const std::string& addr) {
    std::string out;
    DIR* d = opendir(kDrivers);
    if (!d) return out;
    // The first driver directory holding an entry for addr wins; lstat counts a dangling symlink
    // too, and names starting with a dot are skipped.
    while (struct dirent* e = readdir(d)) {
        struct stat st;
        if (e->d_name[0] != '.' && lstat((std::string(kDrivers) + e->d_name + "/" + addr).c_str(), &st) == 0) {
            out = e->d_name;
            break;
        }
    }
    closedir(d);
    return out;
}

}  // namespace

// Lines other than driver lines are skipped; each link ../../devices/ADDR inside NAME resolves to
// the device entry two levels up, as in sysfs.
bool prepare_drivers(const Scenario& sc, const std::string& pci_dir, std::string* err) {
    std::vector<std::string> w;
    for (const auto& line : sc.extra) {
        if (!split_words(line, &w) || w.size() < 2 || w[0] != "driver") continue;
        std::string dir = pci_dir + "/drivers/" + w[1];
        mkdir(dir.c_str(), 0755);
        if (!touch(dir + "/bind", 0200) || !touch(dir + "/unbind", 0200)) return *err = "cannot create " + dir, false;
        for (size_t i = 2; i < w.size(); ++i)
            if (symlink(("../../devices/" + w[i]).c_str(), (dir + "/" + w[i]).c_str()) != 0)
                return *err = "cannot create " + dir + "/" + w[i], false;
    }
    return true;
}

bool GuestSide::parse(const std::vector<std::string>& extra, std::string* err) {
    std::vector<std::string> w;
    for (const auto& line : extra) {
        if (!split_words(line, &w) || w.empty()) continue;
        uint64_t a = 0, b = 0, c = 0, n = 1;
        if (w[0] == "driver-fails") {
            if (w.size() != 4 || (w[2] != "bind" && w[2] != "unbind") || !parse_number(w[3], &a))
                return *err = "bad driver-fails line: " + line, false;
            fails_[{w[1], w[2] == "unbind"}] = int(a);
        } else if (w[0] == "signal" && w.size() == 5 && (w[3] == "bind" || w[3] == "unbind")) {
            if (w[2] != "on" || !parse_number(w[1], &a)) return *err = "bad signal line: " + line, false;
            signals_.push_back({int(a), 0, 0, 1, 0, w[3], w[4]});
        } else if (w[0] == "signal") {
            if ((w.size() != 6 && w.size() != 7) || w[2] != "on" || w[3] != "W" || !parse_number(w[1], &a) ||
                !parse_number(w[4], &b) || !parse_number(w[5], &c) || (w.size() == 7 && !parse_number(w[6], &n)))
                return *err = "bad signal line: " + line, false;
            signals_.push_back({int(a), b, c, n, 0, "", ""});
        }
    }
    return true;
}

void GuestSide::after_store(tracer::Session& s, uint64_t off, uint64_t value, FILE* log) {
    for (auto& p : signals_) {
        // With NTH 3 the signal goes out on the third store of VALUE to OFF, and never again as
        // seen moves past it.
        if (!p.file.empty() || p.off != off || p.value != value || ++p.seen != p.nth) continue;
        s.send_signal(p.sig);
        fprintf(log, "signal %d\n", p.sig);
        fflush(log);
    }
}

// Returns 0 or a negative errno as the call's result. A scripted failure comes before every other
// check; a bind fails with EBUSY while any driver holds the controller.
long GuestSide::bind_unbind(const std::string& driver, bool unbind, const std::string& addr, uint64_t now_s) {
    auto f = fails_.find({driver, unbind});
    if (f != fails_.end()) return -f->second;
    std::string entry = std::string(kDrivers) + driver + "/" + addr;
    if (addr.empty() || addr.find('/') != std::string::npos) return -EINVAL;
    if (unbind) {
        struct stat st;
        if (lstat(entry.c_str(), &st) != 0) return -ENODEV;
        unlink(entry.c_str());
        if (const char* kmsg = getenv("MARROW_KMSG")) {
            if (FILE* k = fopen(kmsg, "ae")) {
                fprintf(k, "[%5llu.000000] %s %s: remove, state 4\n", (unsigned long long)now_s, driver.c_str(),
                        addr.c_str());
                // buses_ numbers the deregistered buses 1, 2, ... across all unbinds of the run.
                fprintf(k, "[%5llu.000000] %s %s: USB bus %u deregistered\n", (unsigned long long)now_s, driver.c_str(),
                        addr.c_str(), ++buses_);
                fclose(k);
            }
        }
        return 0;
    }
    if (!holder(addr).empty()) return -EBUSY;
    if (symlink(("../../devices/" + addr).c_str(), entry.c_str()) != 0) return -ENODEV;
    return 0;
}

// False lets the write run normally; true means it was answered, with the full requested count on
// success even when only 256 bytes were read.
bool GuestSide::on_write(tracer::Session& s, tracer::Syscall& sc, FILE* log) {
    char link[64], path[512];
    snprintf(link, sizeof link, "/proc/%d/fd/%d", sc.tid, int(sc.args[0]));
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    std::string p(path, size_t(n));
    if (p.compare(0, strlen(kDrivers), kDrivers) != 0) return false;
    std::string rest = p.substr(strlen(kDrivers));
    size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    std::string driver = rest.substr(0, slash), file = rest.substr(slash + 1);
    if (file != "bind" && file != "unbind") return false;
    size_t len = sc.args[2] > 256 ? 256 : size_t(sc.args[2]);
    std::string data(len, '\0');
    if (len && !s.read_mem(sc.args[1], data.data(), len)) return false;
    // Virtual time is passed in whole seconds: 2.7e9 ns elapsed stamps the kernel lines with 2.
    long r = bind_unbind(driver, file == "unbind", data, s.elapsed_ns() / 1000000000ull);
    fprintf(log, "%s %s %s = %ld\n", file.c_str(), driver.c_str(), data.c_str(), r);
    fflush(log);
    sc.result = r < 0 ? r : long(sc.args[2]);
    for (auto& plan : signals_) {
        // seen is tested before it is incremented, so a file plan fires only on the first matching
        // write.
        if (plan.file != file || plan.driver != driver || plan.seen++ != 0) continue;
        // The call is answered without running, so the signal is made pending for the thread itself: it
        // is delivered as the call returns.
        syscall(SYS_tgkill, s.pid(), sc.tid, plan.sig);
        fprintf(log, "signal %d\n", plan.sig);
        fflush(log);
    }
    return true;
}

}  // namespace hwimodel
