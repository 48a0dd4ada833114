/*
 * Runs a program and all its threads under ptrace, with a seccomp filter that stops it at every
 * clock call, mmap, munmap and call the model names. run forks a child that stops itself, installs
 * the filter and execs; the parent sets the ptrace options and loops on waitpid, sending seccomp
 * stops to handle_seccomp, the program's first exec to patch_auxv and SIGSEGV faults to
 * emulate_access. Clock calls are answered from a virtual clock: a whole-second base plus
 * vclock_ns_, which only sleeps and the model advance. File mappings the model claims are turned
 * PROT_NONE by an mprotect injected into the stopped thread and kept in regions_. Each fault in
 * one is decoded by decode_mem_access, handed to mmio_read or mmio_write, and stepped past.
 */
#include "tracer.h"

#include <elf.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "x86_access.h"

namespace tracer {

bool opens_tmpfile(const Syscall& sc) {
    if (sc.nr != SYS_open && sc.nr != SYS_openat) return false;
    // open takes its flags as argument 1 and openat as argument 2, after the directory fd;
    // O_TMPFILE contains the O_DIRECTORY bit, so all of its bits must be set, which a plain
    // directory open does not match.
    uint64_t flags = sc.nr == SYS_open ? sc.args[1] : sc.args[2];
    return (flags & O_TMPFILE) == O_TMPFILE;
}

namespace {

constexpr uint64_t NS = 1000000000ull;

uint64_t now_ns(clockid_t c) {
    struct timespec ts;
    clock_gettime(c, &ts);
    return uint64_t(ts.tv_sec) * NS + uint64_t(ts.tv_nsec);
}

// Maps the 4-bit register number of the instruction encoding (ModRM reg plus REX.R) to its saved
// field, in hardware order rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8 to r15; 15 and any other
// value give r15.
unsigned long long& gpr(user_regs_struct& r, int n) {
    // clang-format off
    switch (n) {
    case 0: return r.rax;
    case 1: return r.rcx;
    case 2: return r.rdx;
    case 3: return r.rbx;
    case 4: return r.rsp;
    case 5: return r.rbp;
    case 6: return r.rsi;
    case 7: return r.rdi;
    case 8: return r.r8;
    case 9: return r.r9;
    case 10: return r.r10;
    case 11: return r.r11;
    case 12: return r.r12;
    case 13: return r.r13;
    case 14: return r.r14;
    default: return r.r15;
    }
    // clang-format on
}

// Shifting a 64-bit value by 64 is undefined, so 8 bytes or more is handled apart; n = 2 gives
// 0xFFFF.
uint64_t mask_bytes(unsigned n) { return n >= 8 ? ~0ull : (1ull << (8 * n)) - 1; }

// Flipping the sign bit and subtracting it extends it: for bytes = 1, 0x80 gives (0x00 - 0x80) =
// 0xFFFFFFFFFFFFFF80 and 0x7F gives 0xFF - 0x80 = 0x7F.
uint64_t sign_extend(uint64_t v, unsigned bytes) {
    if (bytes >= 8) return v;
    uint64_t m = 1ull << (8 * bytes - 1);
    v &= mask_bytes(bytes);
    return (v ^ m) - m;
}

std::vector<sock_filter> build_filter(const std::vector<long>& nrs) {
    std::vector<sock_filter> f;
    // Calls made with another architecture's numbering are allowed before the number is read,
    // since their numbers name different calls.
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (long nr : nrs) {
        // On a match (jt 0) fall into the TRACE return below; otherwise (jf 1) skip it to the next
        // test, so the program has 5 + 2 per number instructions.
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(nr), 0, 1));
        f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return f;
}

// Returns -1 when the thread is gone or no Tgid line is found; it tells threads of the traced
// program apart from its children, which inherit the filter.
pid_t tgid_of(pid_t tid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", tid);
    FILE* f = fopen(path, "re");
    if (!f) return -1;
    char line[256];
    pid_t tgid = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "Tgid: %d", &tgid) == 1) break;
    fclose(f);
    return tgid;
}

// Always trapped and answered from the virtual clock by clock_call, never passed to the model.
const long kClockCalls[] = {SYS_nanosleep, SYS_clock_nanosleep, SYS_clock_gettime, SYS_gettimeofday, SYS_time};

}  // namespace

namespace {

// Reads or writes the memory of a traced process through /proc.
bool proc_mem(pid_t pid, uint64_t addr, void* buf, size_t n, bool write) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/mem", pid);
    int fd = open(path, (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return false;
    // A partial transfer counts as a failure; pid_ is used for every thread since they share one
    // address space.
    ssize_t k = write ? pwrite(fd, buf, n, off_t(addr)) : pread(fd, buf, n, off_t(addr));
    close(fd);
    return k == ssize_t(n);
}

}  // namespace

bool Session::read_mem(uint64_t addr, void* buf, size_t n) { return proc_mem(pid_, addr, buf, n, false); }

bool Session::write_mem(uint64_t addr, const void* buf, size_t n) {
    return proc_mem(pid_, addr, const_cast<void*>(buf), n, true);
}

// The realtime clocks count from the real base and every other clock from the monotonic base, and
// both move only by vclock_ns_.
uint64_t Session::clock_ns(int clock) const {
    switch (clock) {
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE:
        return real_base_ns_ + vclock_ns_;
    default:
        return mono_base_ns_ + vclock_ns_;
    }
}

// Writes two 64-bit words, seconds and then microseconds for a timeval or nanoseconds for a
// timespec: t = 3500000000 gives {3, 500000} or {3, 500000000}. A null address is skipped and a
// failed write is ignored.
void Session::write_time(pid_t, uint64_t addr, int clock, bool timeval) {
    if (!addr) return;
    uint64_t t = clock_ns(clock);
    int64_t v[2] = {int64_t(t / NS), int64_t(timeval ? (t % NS) / 1000 : t % NS)};
    write_mem(addr, v, sizeof v);
}

// Returns false to let the kernel run the call itself, for example on an unreadable argument or an
// unsupported clock.
bool Session::clock_call(pid_t tid, Syscall& sc) {
    auto read_ts = [&](uint64_t addr, uint64_t* ns) {
        int64_t ts[2];
        if (!addr || !read_mem(addr, ts, sizeof ts)) return false;
        *ns = uint64_t(ts[0]) * NS + uint64_t(ts[1]);
        return true;
    };
    uint64_t d = 0;
    switch (sc.nr) {
    case SYS_nanosleep:
        if (!read_ts(sc.args[0], &d)) return false;
        // The sleep returns at once, having moved virtual time by the requested length; the
        // remaining-time argument is not written.
        vclock_ns_ += d;
        sc.result = 0;
        return true;
    case SYS_clock_nanosleep: {
        int clk = int(sc.args[0]);
        if (clk != CLOCK_REALTIME && clk != CLOCK_MONOTONIC && clk != CLOCK_BOOTTIME) return false;
        if (!read_ts(sc.args[2], &d)) return false;
        // An absolute deadline becomes the time left: a deadline of 10 s with the clock at 7 s
        // advances 3 s, and a deadline already past advances 0.
        if (sc.args[1] & TIMER_ABSTIME) d = d > clock_ns(clk) ? d - clock_ns(clk) : 0;
        vclock_ns_ += d;
        sc.result = 0;
        return true;
    }
    case SYS_clock_gettime: {
        int clk = int(sc.args[0]);
        // Other clocks, such as CPU-time clocks, are left to the kernel.
        if (clk != CLOCK_REALTIME && clk != CLOCK_MONOTONIC && clk != CLOCK_MONOTONIC_RAW &&
            clk != CLOCK_REALTIME_COARSE && clk != CLOCK_MONOTONIC_COARSE && clk != CLOCK_BOOTTIME)
            return false;
        write_time(tid, sc.args[1], clk, false);
        sc.result = 0;
        return true;
    }
    case SYS_gettimeofday:
        // The timezone argument is left alone.
        write_time(tid, sc.args[0], CLOCK_REALTIME, true);
        sc.result = 0;
        return true;
    case SYS_time: {
        int64_t secs = int64_t(clock_ns(CLOCK_REALTIME) / NS);
        if (sc.args[0]) write_mem(sc.args[0], &secs, sizeof secs);
        sc.result = secs;
        return true;
    }
    default:
        return false;
    }
}

// Runs the thread to its next syscall stop, which TRACESYSGOOD marks as SIGTRAP | 0x80. A plain
// SIGTRAP (a ptrace event) is swallowed, and any other signal is handed back to the thread.
// Returns false when the thread exits or ptrace fails.
bool Session::wait_syscall_exit(pid_t tid) {
    if (ptrace(PTRACE_SYSCALL, tid, 0, 0) != 0) return false;
    for (;;) {
        int st;
        if (waitpid(tid, &st, __WALL) < 0) return false;
        if (!WIFSTOPPED(st)) return false;
        if (WSTOPSIG(st) == (SIGTRAP | 0x80)) return true;
        int sig = WSTOPSIG(st) == SIGTRAP ? 0 : WSTOPSIG(st);
        if (ptrace(PTRACE_SYSCALL, tid, 0, sig) != 0) return false;
    }
}

// Called at a syscall-exit stop, where rip is just past the two-byte syscall instruction 0F 05.
// Rewinding rip by 2 makes the thread run it again with the new number and arguments. The two
// waits reach the entry and then the exit of the injected call. The saved registers are restored
// afterwards, so the interrupted call keeps its own result. Gives -ENOSYS when no syscall
// instruction is there or the thread stops running.
long Session::inject_syscall(pid_t tid, long nr, uint64_t a0, uint64_t a1, uint64_t a2) {
    user_regs_struct saved, r;
    ptrace(PTRACE_GETREGS, tid, 0, &saved);
    uint8_t insn[2] = {};
    read_mem(saved.rip - 2, insn, 2);
    if (insn[0] != 0x0F || insn[1] != 0x05) return -ENOSYS;
    r = saved;
    r.rax = uint64_t(nr);
    r.orig_rax = uint64_t(nr);
    r.rdi = a0;
    r.rsi = a1;
    r.rdx = a2;
    r.rip = saved.rip - 2;
    ptrace(PTRACE_SETREGS, tid, 0, &r);
    long result = -ENOSYS;
    if (wait_syscall_exit(tid) && wait_syscall_exit(tid)) {
        ptrace(PTRACE_GETREGS, tid, 0, &r);
        result = long(r.rax);
    }
    ptrace(PTRACE_SETREGS, tid, 0, &saved);
    return result;
}

void Session::finish_mmap(pid_t tid, const Syscall& sc) {
    user_regs_struct r;
    ptrace(PTRACE_GETREGS, tid, 0, &r);
    uint64_t addr = r.rax;
    // Returns in the last 4096 values are -errno, so no mapping was made.
    if (addr >= uint64_t(-4096)) return;
    int fd = int(sc.args[4]);
    if (fd < 0 || (sc.args[3] & MAP_ANONYMOUS)) return;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/fd/%d", tid, fd);
    struct stat st;
    if (stat(path, &st) != 0) return;
    // The model identifies the file by its device and inode through /proc/<tid>/fd; args[5] is the
    // file offset and args[1] the length.
    int id = model_->trap_mapping(*this, st.st_dev, st.st_ino, sc.args[5], sc.args[1]);
    if (id < 0) return;
    // With no access allowed, every load or store to the mapping raises SIGSEGV, which
    // emulate_access handles.
    long res = inject_syscall(tid, SYS_mprotect, addr, sc.args[1], PROT_NONE);
    if (res != 0) {
        fprintf(stderr, "tracer: cannot protect the mapping at 0x%llx: %ld\n", (unsigned long long)addr, res);
        return;
    }
    regions_.push_back({addr, sc.args[1], id});
}

void Session::handle_seccomp(pid_t tid) {
    user_regs_struct r;
    ptrace(PTRACE_GETREGS, tid, 0, &r);
    Syscall sc;
    sc.tid = tid;
    sc.nr = long(r.orig_rax);
    // The order follows the x86-64 syscall argument registers.
    uint64_t a[6] = {r.rdi, r.rsi, r.rdx, r.r10, r.r8, r.r9};
    memcpy(sc.args, a, sizeof a);
    // Children of the traced program carry the same filter but have another tgid; their calls run
    // untouched.
    if (tgid_of(tid) != pid_) {
        ptrace(PTRACE_CONT, tid, 0, 0);
        return;
    }
    // A mapping the model answers (a failure it plays) is never made.
    bool answered = sc.nr == SYS_mmap && model_mmap_ && model_->syscall_entry(*this, sc);
    if (sc.nr == SYS_mmap && !answered) {
        if (wait_syscall_exit(tid)) finish_mmap(tid, sc);
        ptrace(PTRACE_CONT, tid, 0, 0);
        return;
    }
    if (sc.nr == SYS_munmap) {
        uint64_t lo = sc.args[0], hi = sc.args[0] + sc.args[1];
        // Any region overlapping [lo, hi) is dropped whole: a region at 0x1000 of length 0x1000 is
        // dropped by munmap(0x1800, 0x1000).
        std::erase_if(regions_, [&](const Region& g) { return g.start < hi && lo < g.start + g.length; });
        if (model_munmap_) model_->syscall_entry(*this, sc);
        ptrace(PTRACE_CONT, tid, 0, 0);
        return;
    }
    bool clock = false;
    for (long c : kClockCalls) clock |= (c == sc.nr);
    if (clock)
        answered = clock_call(tid, sc);
    else if (!answered)
        answered = model_->syscall_entry(*this, sc);
    // Setting orig_rax to -1 makes the kernel skip the call, and rax becomes the return value the
    // program sees.
    if (answered) {
        r.orig_rax = uint64_t(-1);
        r.rax = uint64_t(sc.result);
        ptrace(PTRACE_SETREGS, tid, 0, &r);
        ptrace(PTRACE_CONT, tid, 0, 0);
        return;
    }
    // A clock call left to the kernel is not followed to its exit, since no model sees its result.
    if (clock) {
        ptrace(PTRACE_CONT, tid, 0, 0);
        return;
    }
    if (wait_syscall_exit(tid)) {
        ptrace(PTRACE_GETREGS, tid, 0, &r);
        model_->syscall_exit(*this, sc, long(r.rax));
    }
    ptrace(PTRACE_CONT, tid, 0, 0);
}

// Returns false when the fault is outside every trapped region or the instruction cannot be
// decoded; run then delivers the SIGSEGV as usual. When regions overlap, the last one listed is
// used.
bool Session::emulate_access(pid_t tid) {
    siginfo_t si;
    if (ptrace(PTRACE_GETSIGINFO, tid, 0, &si) != 0) return false;
    uint64_t addr = uint64_t(si.si_addr);
    const Region* reg = nullptr;
    for (const auto& g : regions_)
        if (addr >= g.start && addr < g.start + g.length) reg = &g;
    if (!reg) return false;
    user_regs_struct r;
    ptrace(PTRACE_GETREGS, tid, 0, &r);
    uint8_t code[16] = {};
    size_t got = 0;
    // Up to 16 bytes are read, covering the longest x86 instruction; near the end of readable
    // memory the length shrinks until a read succeeds.
    for (size_t n = sizeof code; n > 0 && !got; --n)
        if (read_mem(r.rip, code, n)) got = n;
    MemAccess a;
    if (!decode_mem_access(code, got, &a)) {
        fprintf(stderr, "tracer: unsupported device access at 0x%llx:", (unsigned long long)r.rip);
        for (size_t i = 0; i < got && i < 8; ++i) fprintf(stderr, " %02x", code[i]);
        fprintf(stderr, "\n");
        return false;
    }
    uint64_t off = addr - reg->start;
    uint8_t data[16] = {};
    user_fpregs_struct fp;
    bool xmm = a.kind == LoadKind::Xmm;
    if (xmm) ptrace(PTRACE_GETFPREGS, tid, 0, &fp);
    if (a.store) {
        // An immediate is passed as its sign-extended 8 bytes, an XMM source as its 16 bytes of
        // the saved FP state, and ah to bh shifted down by 8; the model reads only width bytes.
        if (a.has_imm)
            memcpy(data, &a.imm, 8);
        else if (xmm)
            memcpy(data, reinterpret_cast<uint8_t*>(fp.xmm_space) + 16 * a.reg, 16);
        else {
            uint64_t v = gpr(r, a.reg) >> (a.high_byte ? 8 : 0);
            memcpy(data, &v, 8);
        }
        model_->mmio_write(*this, reg->id, off, a.width, data);
    } else {
        model_->mmio_read(*this, reg->id, off, a.width, data);
        if (xmm) {
            uint8_t* x = reinterpret_cast<uint8_t*>(fp.xmm_space) + 16 * a.reg;
            memset(x, 0, 16);
            // The bytes above the loaded width are zeroed, so a 64-bit load fills the low half and
            // clears the high half.
            memcpy(x, data, a.width);
            ptrace(PTRACE_SETFPREGS, tid, 0, &fp);
        } else {
            uint64_t v = 0;
            memcpy(&v, data, a.width > 8 ? 8 : a.width);
            unsigned long long& d = gpr(r, a.reg);
            // A high-byte load changes only bits 8 to 15.
            if (a.high_byte) {
                d = (d & ~0xFF00ull) | ((v & 0xFF) << 8);
            } else if (a.kind == LoadKind::SignExt) {
                uint64_t s = sign_extend(v, a.width);
                // A 16-bit destination keeps the upper 48 bits, a 32-bit one clears the upper 32
                // bits as x86-64 does for 32-bit writes, and a 64-bit one takes the whole extended
                // value.
                if (a.dest_width == 2)
                    d = (d & ~0xFFFFull) | (s & 0xFFFF);
                else
                    d = a.dest_width == 4 ? (s & 0xFFFFFFFFull) : s;
            } else if (a.dest_width >= 4) {
                d = v;
            } else {
                // A 1- or 2-byte load merges into the low bits: d = 0x1122334455667788 with v =
                // 0xABCD gives 0x112233445566ABCD.
                d = (d & ~mask_bytes(a.dest_width)) | v;
            }
        }
    }
    // Stepping past the decoded instruction keeps it from faulting again.
    r.rip += a.length;
    ptrace(PTRACE_SETREGS, tid, 0, &r);
    return true;
}

// At the exec stop rsp points at argc, then the argv pointers and their null, then envp and its
// null, then the auxiliary vector of (type, value) pairs. Rewriting the AT_SYSINFO_EHDR type to
// AT_IGNORE hides the vDSO, so the C library's time functions make real system calls, which the
// filter traps.
void Session::patch_auxv(pid_t tid) {
    user_regs_struct r;
    ptrace(PTRACE_GETREGS, tid, 0, &r);
    uint64_t p = r.rsp;
    uint64_t argc = 0;
    if (!read_mem(p, &argc, 8)) return;
    // Skips the argc word, argc pointers and the null after them.
    p += 8 * (argc + 2);
    // The loop stops after reading the null that ends envp, with p already past it.
    for (uint64_t v = 1; v; p += 8)
        if (!read_mem(p, &v, 8)) return;
    for (;; p += 16) {
        uint64_t av[2];
        if (!read_mem(p, av, sizeof av) || av[0] == AT_NULL) return;
        if (av[0] == AT_SYSINFO_EHDR) {
            uint64_t ignore = AT_IGNORE;
            write_mem(p, &ignore, 8);
        }
    }
}

int Session::run(const std::vector<std::string>& argv, Model& model) {
    model_ = &model;
    // Both clocks start on a whole second, so that a tool counting whole seconds meets the same
    // boundaries in every run.
    real_base_ns_ = now_ns(CLOCK_REALTIME) / NS * NS;
    mono_base_ns_ = now_ns(CLOCK_MONOTONIC) / NS * NS;
    // The same number may appear twice in the filter; the first match returns TRACE.
    std::vector<long> nrs(std::begin(kClockCalls), std::end(kClockCalls));
    nrs.push_back(SYS_mmap);
    nrs.push_back(SYS_munmap);
    for (long n : model.syscalls()) {
        nrs.push_back(n);
        model_mmap_ |= n == SYS_mmap;
        model_munmap_ |= n == SYS_munmap;
    }
    std::vector<sock_filter> filter = build_filter(nrs);
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) return 127;
    // The child stops itself so that the parent can set the ptrace options before the filter is
    // installed and the program is executed. NO_NEW_PRIVS lets an unprivileged process install a
    // seccomp filter, which then applies to the program after exec and to all its children.
    if (pid_ == 0) {
        // LeakSanitizer stops the process with ptrace when it exits, which a traced process cannot allow.
        const char* asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        ptrace(PTRACE_TRACEME, 0, 0, 0);
        raise(SIGSTOP);
        sock_fprog prog = {static_cast<unsigned short>(filter.size()), filter.data()};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
            perror("tracer: seccomp");
            _exit(127);
        }
        execvp(cargv[0], cargv.data());
        fprintf(stderr, "tracer: cannot run %s: %s\n", cargv[0], strerror(errno));
        _exit(127);
    }
    int st;
    waitpid(pid_, &st, __WALL);
    // TRACESECCOMP turns each TRACE return into a stop, EXITKILL kills the program if the tracer
    // dies, the fork, vfork and clone options attach every new task, and TRACESYSGOOD marks
    // syscall stops.
    ptrace(PTRACE_SETOPTIONS, pid_, 0,
           PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
               PTRACE_O_TRACECLONE | PTRACE_O_TRACESYSGOOD);
    ptrace(PTRACE_CONT, pid_, 0, 0);

    // A newly attached task starts with a SIGSTOP that is swallowed here; it may arrive before the
    // event that reports the task.
    std::set<pid_t> known = {pid_};
    int status = 127;
    for (;;) {
        pid_t tid = waitpid(-1, &st, __WALL);
        // The loop ends when waitpid fails for any reason other than an interrupted wait,
        // including when no traced task is left.
        if (tid < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            // Only the main process sets the returned status; a signal number s gives 128 + s.
            if (tid == pid_) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            known.erase(tid);
            continue;
        }
        if (!WIFSTOPPED(st)) continue;
        int sig = WSTOPSIG(st);
        // The ptrace event number sits above the stop status, from bit 16.
        int event = st >> 16;
        if (!known.count(tid)) {
            known.insert(tid);
            if (sig == SIGSTOP) {
                ptrace(PTRACE_CONT, tid, 0, 0);
                continue;
            }
        }
        if (sig == SIGTRAP && event == PTRACE_EVENT_SECCOMP) {
            handle_seccomp(tid);
        } else if (sig == SIGTRAP && event == PTRACE_EVENT_EXEC) {
            if (tid == pid_ && !exec_seen_) {
                patch_auxv(tid);
                exec_seen_ = true;
            }
            ptrace(PTRACE_CONT, tid, 0, 0);
        } else if (sig == SIGTRAP && event != 0) {
            ptrace(PTRACE_CONT, tid, 0, 0);
        } else if (sig == (SIGTRAP | 0x80)) {
            ptrace(PTRACE_CONT, tid, 0, 0);
        } else if (sig == SIGSEGV && tgid_of(tid) == pid_ && emulate_access(tid)) {
            int deliver = pending_signal_;
            pending_signal_ = 0;
            ptrace(PTRACE_CONT, tid, 0, deliver);
        } else {
            ptrace(PTRACE_CONT, tid, 0, sig);
        }
    }
    return status;
}

}  // namespace tracer
