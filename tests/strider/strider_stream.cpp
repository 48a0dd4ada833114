// STREAM-style reference for strider over one already-touched buffer: fill and read-reduce in address order,
// and the same two kernels visiting each thread's 4 KiB pages in a shuffled order (as strider's passes 4 to 7).
// Usage: strider_stream BYTES [REPEATS]; prints the best MiB/s of each kernel over the repeats.
#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr size_t PAGE_WORDS = 4096 / sizeof(uint64_t);

// Best rates of the four kernels, in MiB/s.
struct rates {
    double fill = 0, reduce = 0, fill_pages = 0, reduce_pages = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s BYTES [REPEATS]\n", argv[0]);
        return 2;
    }
    const size_t bytes = strtoull(argv[1], nullptr, 10) & ~size_t(4095);
    const int repeats = argc > 2 ? atoi(argv[2]) : 5;
    const size_t n = bytes / sizeof(uint64_t);
    void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (n == 0 || repeats < 1 || region == MAP_FAILED) {
        fprintf(stderr, "strider_stream: cannot set up %zu bytes\n", bytes);
        return 1;
    }
    uint64_t* a = static_cast<uint64_t*>(region);
#pragma omp parallel for schedule(static)
    for (size_t i = 0; i < n; ++i) a[i] = i;

    const int threads = omp_get_max_threads();
    const size_t share = bytes / 4096 / size_t(threads);
    std::vector<uint32_t> order(share);
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), std::mt19937(1234567890));

    const double mib = double(bytes) / (1 << 20);
    rates best;
    uint64_t check = 0;
    for (int r = 0; r < repeats; ++r) {
        const uint64_t value = 0x0123456789ABCDEFull + uint64_t(r);
        double t0 = omp_get_wtime();
#pragma omp parallel for schedule(static)
        for (size_t i = 0; i < n; ++i) a[i] = value;
        double t1 = omp_get_wtime();
        uint64_t sum = 0;
#pragma omp parallel for schedule(static) reduction(+ : sum)
        for (size_t i = 0; i < n; ++i) sum += a[i];
        double t2 = omp_get_wtime();
#pragma omp parallel num_threads(threads)
        {
            uint64_t* base = a + size_t(omp_get_thread_num()) * share * PAGE_WORDS;
            for (size_t k = 0; k < share; ++k) {
                uint64_t* page = base + size_t(order[k]) * PAGE_WORDS;
                for (size_t i = 0; i < PAGE_WORDS; ++i) page[i] = value;
            }
        }
        double t3 = omp_get_wtime();
#pragma omp parallel num_threads(threads) reduction(+ : sum)
        {
            const uint64_t* base = a + size_t(omp_get_thread_num()) * share * PAGE_WORDS;
            for (size_t k = 0; k < share; ++k) {
                const uint64_t* page = base + size_t(order[k]) * PAGE_WORDS;
                for (size_t i = 0; i < PAGE_WORDS; ++i) sum += page[i];
            }
        }
        double t4 = omp_get_wtime();
        check += sum;
        best.fill = std::max(best.fill, mib / (t1 - t0));
        best.reduce = std::max(best.reduce, mib / (t2 - t1));
        best.fill_pages = std::max(best.fill_pages, mib / (t3 - t2));
        best.reduce_pages = std::max(best.reduce_pages, mib / (t4 - t3));
    }
    printf("fill %.0f\nreduce %.0f\nfill-shuffled %.0f\nreduce-shuffled %.0f\ncheck %llu\n", best.fill, best.reduce,
           best.fill_pages, best.reduce_pages, (unsigned long long)check);
    munmap(region, bytes);
    return 0;
}
