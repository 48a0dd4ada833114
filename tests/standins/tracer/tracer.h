// Runs a program under ptrace so that a device model answers its accesses synchronously, the way a
// hypervisor traps and emulates: mapped device registers are made inaccessible and every access to them
// is decoded and emulated, chosen system calls are intercepted, and time runs on a virtual clock.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tracer {

class Session;

// A system call of the traced program, seen at its entry.
struct Syscall {
    pid_t tid = 0;
    long nr = 0;
    uint64_t args[6] = {};
    long result = 0;  // set by the model when it handles the call itself
};

// True when the call is an open (open, openat) that asks for an unnamed file (O_TMPFILE).
bool opens_tmpfile(const Syscall& sc);

// What a device model supplies. Every hook runs while the program is stopped.
class Model {
public:
    virtual ~Model() = default;
    // The program mapped length bytes of the file (dev, ino) at file_offset; return a region id >= 0
    // to trap every access to that mapping, or -1 to leave it alone.
    virtual int trap_mapping(Session& s, dev_t dev, ino_t ino, uint64_t file_offset, uint64_t length) {
        (void)s;
        (void)dev;
        (void)ino;
        (void)file_offset;
        (void)length;
        return -1;
    }
    // A trapped load of width bytes at offset in the region: fill out (little-endian).
    virtual void mmio_read(Session& s, int region, uint64_t offset, unsigned width, uint8_t* out) = 0;
    // A trapped store of width bytes at offset in the region.
    virtual void mmio_write(Session& s, int region, uint64_t offset, unsigned width, const uint8_t* data) = 0;
    // Further system calls the model wants to see.
    virtual std::vector<long> syscalls() { return {}; }
    // A chosen system call at entry: return true to answer it (sc.result) instead of running it (a munmap
    // always runs).
    virtual bool syscall_entry(Session& s, Syscall& sc) {
        (void)s;
        (void)sc;
        return false;
    }
    // A chosen system call that ran: result is its return value.
    virtual void syscall_exit(Session& s, const Syscall& sc, long result) {
        (void)s;
        (void)sc;
        (void)result;
    }
};

// One traced run.
class Session {
public:
    // Starts argv (looked up in PATH) under the tracer and runs it to its end; returns its exit status,
    // or 128 + signal when it was killed.
    int run(const std::vector<std::string>& argv, Model& model);

    // Reads the traced program's memory.
    bool read_mem(uint64_t addr, void* buf, size_t n);
    // Writes the traced program's memory.
    bool write_mem(uint64_t addr, const void* buf, size_t n);

    // Virtual time elapsed since the start, in nanoseconds.
    uint64_t elapsed_ns() const { return vclock_ns_; }
    // Moves the virtual clock forward.
    void advance(uint64_t ns) { vclock_ns_ += ns; }

    // Queues a signal for the program, delivered when it resumes.
    void send_signal(int sig) { pending_signal_ = sig; }

    // Process id of the traced program.
    pid_t pid() const { return pid_; }

private:
    struct Region {
        uint64_t start, length;
        int id;
    };
    struct Stop;

    void patch_auxv(pid_t tid);
    void handle_seccomp(pid_t tid);
    void finish_mmap(pid_t tid, const Syscall& sc);
    bool emulate_access(pid_t tid);
    long inject_syscall(pid_t tid, long nr, uint64_t a0, uint64_t a1, uint64_t a2);
    bool clock_call(pid_t tid, Syscall& sc);
    void write_time(pid_t tid, uint64_t addr, int clock, bool timeval);
    uint64_t clock_ns(int clock) const;
    bool wait_syscall_exit(pid_t tid);

    Model* model_ = nullptr;
    bool model_mmap_ = false;    // the model asked for mmap too: it may answer one before it is mapped
    bool model_munmap_ = false;  // the model asked for munmap too: it sees each at entry, and each runs
    pid_t pid_ = -1;
    bool exec_seen_ = false;
    uint64_t vclock_ns_ = 0;
    uint64_t real_base_ns_ = 0;
    uint64_t mono_base_ns_ = 0;
    int pending_signal_ = 0;
    std::vector<Region> regions_;
};

}  // namespace tracer
