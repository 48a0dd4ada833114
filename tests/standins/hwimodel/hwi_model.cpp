/*
 * Implements the tracer's model for the hwi device. open_memory maps the first device's register
 * region and data window from /dev/mem and remembers the file's identity, so trap_mapping can
 * claim the tool's mappings of it. Trapped loads and stores reach mmio_read and mmio_write, which
 * turn region offsets into register offsets, route scalar accesses through read_reg and write_reg,
 * where the firmware engine sees 32-bit accesses first, and log each one. syscall_entry answers
 * scripted faults, bind and unbind writes and tmpfile opens; syscall_exit logs flock and
 * sched_setaffinity.
 */
#include "hwi_model.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "model_cli.h"

namespace hwimodel {

namespace {

constexpr uint64_t REG_FIRMWARE_LENGTH = 0xB0;

// Resource ends are inclusive: start 0x1000 and end 0x1fff give 0x1000 bytes.
uint64_t size_of(const Resource& r) { return r.end - r.start + 1; }

uint8_t* map_range(int fd, const Resource& r) {
    void* p = mmap(nullptr, size_of(r), PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(r.start));
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

// The path a descriptor of the traced thread is open on; empty when it has none.
std::string descriptor_path(int tid, uint64_t fd) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/%d/fd/%d", tid, int(fd));
    ssize_t n = readlink(link, path, sizeof path);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

}  // namespace

HwiModel::~HwiModel() {
    if (regs_) munmap(regs_, size_of(bar0_));
    if (window_) munmap(window_, size_of(window_res_));
    if (mem_fd_ >= 0) close(mem_fd_);
}

bool HwiModel::open_memory(std::string* err) {
    std::vector<Resource> regions = mapped_regions(sc_.devices[0]);
    mem_fd_ = open("/dev/mem", O_RDWR | O_CLOEXEC);
    struct stat st;
    if (mem_fd_ < 0 || fstat(mem_fd_, &st) != 0) {
        *err = std::string("/dev/mem: ") + strerror(errno);
        return false;
    }
    mem_dev_ = st.st_dev;
    mem_ino_ = st.st_ino;
    if (regions.empty()) return true;
    bar0_ = regions[0];
    regs_ = map_range(mem_fd_, bar0_);
    if (!regs_) {
        *err = "cannot map the register region";
        return false;
    }
    // The register region starts zeroed, then the scenario's register bytes are laid over it; any
    // that would run past the region fail the setup.
    memset(regs_, 0, size_of(bar0_));
    for (const auto& r : sc_.regs) {
        if (r.offset + r.bytes.size() > size_of(bar0_)) {
            *err = "register content beyond the register region";
            return false;
        }
        memcpy(regs_ + r.offset, r.bytes.data(), r.bytes.size());
    }
    // The data window is the third region; without one the firmware engine gets no window.
    if (regions.size() >= 3) {
        window_res_ = regions[2];
        window_ = map_range(mem_fd_, window_res_);
        if (!window_) {
            *err = "cannot map the data window";
            return false;
        }
        fw_.set_window(window_, size_of(window_res_));
    }
    return fw_.parse(sc_.extra, err) && fw_.prepare(err) && guest_.parse(sc_.extra, err);
}

int HwiModel::trap_mapping(tracer::Session&, dev_t dev, ino_t ino, uint64_t off, uint64_t len) {
    if (!regs_ || dev != mem_dev_ || ino != mem_ino_) return -1;
    // A mapping is claimed when any part of it overlaps the register region; the returned index
    // selects its entry in region_base_.
    if (off + len <= bar0_.start || off > bar0_.end) return -1;
    region_base_.push_back(off - bar0_.start);
    return int(region_base_.size() - 1);
}

void HwiModel::log_access(char dir, uint64_t off, unsigned width, const uint8_t* bytes) {
    fprintf(log_, "%c 0x%03llx %u 0x", dir, (unsigned long long)off, width);
    // Bytes are printed from the highest down, so a little-endian store of 0x1234 with width 4 at
    // 0xb0 logs as W 0x0b0 4 0x00001234.
    for (unsigned i = width; i-- > 0;) fprintf(log_, "%02x", bytes[i]);
    fputc('\n', log_);
    fflush(log_);
}

void HwiModel::mmio_read(tracer::Session& s, int region, uint64_t offset, unsigned width, uint8_t* out) {
    uint64_t off = region_base_[size_t(region)] + offset;
    // Accesses up to 8 bytes go through read_reg; wider ones copy the backing bytes when in range
    // and otherwise leave out as it was.
    if (width <= 8) {
        uint64_t v = read_reg(s, off, width);
        memcpy(out, &v, width);
    } else if (off + width <= size_of(bar0_)) {
        memcpy(out, regs_ + off, width);
    }
    log_access('R', off, width, out);
}

void HwiModel::mmio_write(tracer::Session& s, int region, uint64_t offset, unsigned width, const uint8_t* data) {
    uint64_t off = region_base_[size_t(region)] + offset;
    // The store is logged before its effect, so a signal line from after_store follows it.
    log_access('W', off, width, data);
    if (width <= 8) {
        uint64_t v = 0;
        memcpy(&v, data, width);
        write_reg(s, off, width, v);
        guest_.after_store(s, off, v, log_);
    } else if (off + width <= size_of(bar0_)) {
        memcpy(regs_ + off, data, width);
    }
}

uint64_t HwiModel::read_reg(tracer::Session& s, uint64_t off, unsigned width) {
    uint32_t fw = 0;
    // The firmware engine claims its own 32-bit registers first; the length register falls back to
    // the scenario's media value only when the engine did not answer it.
    if (width == 4 && fw_.read32(s, off, &fw)) return fw;
    if (off == REG_FIRMWARE_LENGTH && width == 4) return sc_.media;
    uint64_t v = 0;
    if (off + width <= size_of(bar0_)) memcpy(&v, regs_ + off, width);
    return v;
}

void HwiModel::write_reg(tracer::Session& s, uint64_t off, unsigned width, uint64_t value) {
    if (width == 4) fw_.write32(s, off, uint32_t(value));
    // The firmware engine sees the store, and the bytes are kept in the backing region as well.
    if (off + width <= size_of(bar0_)) memcpy(regs_ + off, &value, width);
}

std::vector<long> HwiModel::syscalls() {
    std::vector<long> calls = {SYS_sched_setaffinity, SYS_flock, SYS_write};
    if (sc_.no_tmpfile) calls.insert(calls.end(), {SYS_open, SYS_openat});
    for (const auto& f : sc_.faults) calls.push_back(f.nr);
    fault_calls_.assign(sc_.faults.size(), 0);
    return calls;
}

bool HwiModel::syscall_entry(tracer::Session& s, tracer::Syscall& sc) {
    for (size_t i = 0; i < sc_.faults.size(); ++i) {
        const SyscallFault& f = sc_.faults[i];
        // A fault's counter advances only for calls that match its number, argument and file, so
        // NTH counts matching calls.
        if (f.nr != sc.nr || (f.arg >= 0 && sc.args[f.arg] != f.value) ||
            (!f.file.empty() && descriptor_path(sc.tid, sc.args[0]) != f.file) || ++fault_calls_[i] != f.nth)
            continue;
        // A signal fault lets the call go on and keeps checking later faults; an error fault
        // answers the call without running it.
        if (f.sig) {
            syscall(SYS_tgkill, s.pid(), sc.tid, f.sig);
            continue;
        }
        sc.result = -long(f.err);
        return true;
    }
    if (sc.nr == SYS_flock) {
        fw_.before_flock(s);
        return false;
    }
    if (sc.nr == SYS_write) return guest_.on_write(s, sc, log_);
    if (sc.nr == SYS_open || sc.nr == SYS_openat) {
        // Only opens that tracer::opens_tmpfile reports are refused; other opens run.
        if (!tracer::opens_tmpfile(sc)) return false;
        sc.result = -EOPNOTSUPP;
        return true;
    }
    if (sc.nr != SYS_sched_setaffinity || sc_.affinity_errno == 0) return false;
    sc.result = -long(sc_.affinity_errno);
    // The answered call gets its log line here through syscall_exit.
    syscall_exit(s, sc, sc.result);
    return true;
}

void HwiModel::syscall_exit(tracer::Session& s, const tracer::Syscall& sc, long result) {
    if (sc.nr == SYS_write) return;
    if (sc.nr == SYS_flock) {
        fprintf(log_, "flock 0x%llx = %ld at %llus\n", (unsigned long long)sc.args[1], result,
                (unsigned long long)(s.elapsed_ns() / 1000000000ull));
        fflush(log_);
        return;
    }
    if (sc.nr != SYS_sched_setaffinity) return;
    // At most 1024 bytes of the tool's CPU mask are read for the log line; an unreadable mask logs
    // nothing.
    size_t len = sc.args[1] > 1024 ? 1024 : size_t(sc.args[1]);
    std::vector<uint8_t> mask(len);
    if (!s.read_mem(sc.args[2], mask.data(), len)) return;
    fprintf(log_, "sched_setaffinity %s = %ld\n", model_cli::cpu_list(mask.data(), len, "none").c_str(), result);
    fflush(log_);
}

}  // namespace hwimodel
