// Reference for strider's eight passes: the same region size, threads, pinning, page orders and per-word 32-bit
// stores and loads of the same pattern, as bare loops without progress counting, monitoring or reports, so that
// strider's rates divided by these show its own overhead. It also does what strider does around the walk: the
// five-second time-stamp counter calibration between mapping and the first pass, and the same serialised time
// stamps (before the team, in each thread as it starts, after the team) converted to seconds the same way.
// Usage: strider_ref USED_BYTES   (strider's used size; threads from the OpenMP runtime as in strider)
// Prints "pass N MIB_PER_SEC" for passes 0 to 7, counting whole 1 MiB groups of each thread as strider does,
// then "mismatches N" (0 unless memory failed).
#include "affinity.h"
#include "sizing.h"
#include "startup_hook.h"
#include "timing.h"
#include "walk.h"

#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void write_pages(char* share, const uint32_t* order, uint64_t count, uint64_t first_page, uint32_t base) {
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t page = order ? order[k] : k;
        volatile uint32_t* p = reinterpret_cast<volatile uint32_t*>(share + page * WALK_PAGE);
        const uint32_t f0 = uint32_t(first_page + page) + base;
        for (uint32_t w = 0; w < PAGE_WORDS; ++w) p[w] = pattern_of_index(f0 + w);
    }
}

std::atomic<uint64_t> g_mismatches{0};

__attribute__((noinline, cold)) void count_mismatch() { g_mismatches.fetch_add(1, std::memory_order_relaxed); }

void verify_pages(const char* share, const uint32_t* order, uint64_t count, uint64_t first_page, uint32_t base) {
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t page = order ? order[k] : k;
        const volatile uint32_t* p = reinterpret_cast<const volatile uint32_t*>(share + page * WALK_PAGE);
        const uint32_t f0 = uint32_t(first_page + page) + base;
        for (uint32_t w = 0; w < PAGE_WORDS; ++w)
            if (__builtin_expect(p[w] != pattern_of_index(f0 + w), 0)) count_mismatch();
    }
}

}  // namespace

int main(int argc, char** argv) {
    restore_cpu_affinity();
    if (argc != 2) {
        fprintf(stderr, "usage: %s USED_BYTES\n", argv[0]);
        return 2;
    }
    const int64_t used = parse_decimal(argv[1]);
    const int threads = std::max(1, omp_get_max_threads());
    set_thread_affinity(0);
#pragma omp parallel
    pin_omp_thread();

    srand(1234567890);
    const perm_sizes sizes = perm_sizes_for(used, threads);
    std::vector<uint32_t> perm;
    if (used <= 0 || perm_overflow(sizes) || !build_perm_table(sizes, perm)) {
        fprintf(stderr, "strider_ref: no permutation for %lld bytes\n", (long long)used);
        return 1;
    }
    void* region =
        mmap(nullptr, size_t(used), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    char* base = static_cast<char*>(region);
    const uint64_t ticks_per_sec = measure_ticks_per_sec(CALIBRATION_SECONDS);
    const uint64_t count = perm.size();
    const double mib = double(uint64_t(threads) * (count / GROUP_PAGES));
    std::atomic<uint64_t> start_stamp{0};
    for (int pass = 0; pass < PASS_COUNT; ++pass) {
        const uint32_t pattern_base = uint32_t(pass - pass % 2);
        const uint32_t* order = pass >= 4 ? perm.data() : nullptr;
        const uint64_t t0 = read_time_stamp();
#pragma omp parallel num_threads(threads)
        {
            start_stamp.store(read_time_stamp(), std::memory_order_relaxed);
            const uint64_t first = uint64_t(omp_get_thread_num()) * count;
            char* share = base + first * WALK_PAGE;
            if (pass % 2 == 0)
                write_pages(share, order, count, first, pattern_base);
            else
                verify_pages(share, order, count, first, pattern_base);
        }
        const uint64_t t1 = read_time_stamp();
        printf("pass %d %llu\n", pass,
               (unsigned long long)rate_per_second(mib, elapsed_seconds(t0, t1, ticks_per_sec)));
    }
    printf("mismatches %llu\n", (unsigned long long)g_mismatches.load());
    munmap(region, size_t(used));
    return 0;
}
