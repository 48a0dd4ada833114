#include "cpu.h"
#include "topology.h"

#include <cpuid.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Applies a one-CPU mask to the calling thread through the raw system call; 0 or an errno value.
int set_thread_cpu(int cpu) {
    if (cpu < 0 || cpu >= TULM_CPU_SET_BYTES * 8) return EINVAL;
    tulm_cpu_set_t mask;
    memset(&mask, 0, sizeof mask);
    mask.b[cpu / 8] = static_cast<unsigned char>(1u << (cpu % 8));
    if (syscall(SYS_sched_setaffinity, 0, sizeof mask, &mask) != 0) return errno;
    return 0;
}

}  // namespace

int pin_thread_to_cpu(const placement& pl, int cpu, int thread_number) {
    int index = cpu_map_index(cpu, thread_number, pl.cpus_per_board, pl.cpu_specified);
    int target = index >= 0 && size_t(index) < pl.cpu_map->size() ? (*pl.cpu_map)[size_t(index)] : -1;
    int err = set_thread_cpu(target);
    if (err != 0) {
        fprintf(stderr, "Error (%d) setting affinity to CPU %d\n", err, target);
        abort();
    }
    return index;
}

double tsc_mhz_from_cpuid(unsigned max_leaf, unsigned leaf16_eax) {
    if (max_leaf <= 0x15) return 0.0;
    return double(leaf16_eax & 0xffffu);
}

namespace {

// Counts the ticks over one second of sleep on CPU 0. The calling thread stays pinned to CPU 0 afterwards,
// and threads it creates later start there until they pin themselves.
double measure_tsc_mhz() {
    set_thread_cpu(0);
    double t0, t1;
    uint64_t a, b;
    do {
        t0 = timeofday();
        a = read_tsc();
        sleep(1);
        b = read_tsc();
        t1 = timeofday();
    } while (b < a || t1 <= t0);
    return double(b - a) / (t1 - t0) / 1000000.0;
}

}  // namespace

double get_cpu_mhz() {
    static double cpu_mhz = 0;
    if (cpu_mhz != 0) return cpu_mhz;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    unsigned max_leaf = eax;
    unsigned leaf16 = 0;
    if (max_leaf > 0x15) {
        __cpuid(0x16, eax, ebx, ecx, edx);
        leaf16 = eax;
    }
    double mhz = tsc_mhz_from_cpuid(max_leaf, leaf16);
    cpu_mhz = mhz > 0 ? mhz : measure_tsc_mhz();
    return cpu_mhz;
}

double timeofday() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return double(tv.tv_sec) + double(tv.tv_usec) * 0.000001;
}
