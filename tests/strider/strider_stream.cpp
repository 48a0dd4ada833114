// STREAM-style reference for strider: fill and read-reduce over one already-touched buffer.
// Usage: strider_stream BYTES [REPEATS]; prints the median MiB/s of each kernel.
#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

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

    const double mib = double(bytes) / (1 << 20);
    std::vector<double> fill, reduce;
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
        check += sum;
        fill.push_back(mib / (t1 - t0));
        reduce.push_back(mib / (t2 - t1));
    }
    printf("fill %.0f\nreduce %.0f\ncheck %llu\n", median(fill), median(reduce), (unsigned long long)check);
    munmap(region, bytes);
    return 0;
}
