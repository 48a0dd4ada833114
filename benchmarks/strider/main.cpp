// strider: writes and verifies most of physical memory in eight passes and reports the rates.
#include "affinity.h"
#include "full_io.h"
#include "output_check.h"
#include "sizing.h"
#include "startup_hook.h"
#include "timing.h"
#include "walk.h"

#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Exit status for every setup error and for output that could not be written completely.
constexpr int EXIT_SETUP_FAILED = 1;
constexpr uint64_t GIB = 1ull << 30;

// Pins the main thread, then every thread of a default team; returns the size of that team.
int pin_team() {
    // This first call reads the environment on the main thread, before the team starts, so the
    // threads' calls only read the shared state.
    set_thread_affinity(0);
    int team = 1;
#pragma omp parallel
    {
        pin_omp_thread();
        // Only thread 0 writes team, so the region holds a single store.
        if (omp_get_thread_num() == 0) team = omp_get_num_threads();
    }
    return team > 0 ? team : 1;
}

void print_sizes(int64_t physical, const strider_args& a) {
    printf("Total memory is %lu bytes (%lu GB), using %d percentage of it - %lu bytes (%lu GB)\n", uint64_t(physical),
           uint64_t(physical / int64_t(GIB)), a.percentage, uint64_t(a.used_size),
           uint64_t(a.used_size / int64_t(GIB)));
    if (a.primary_given)
        printf("Primary size is %lu bytes (%lu GB)\n", uint64_t(a.primary_size),
               uint64_t(a.primary_size / int64_t(GIB)));
}

uint64_t calibrate_ticks() {
    printf("--> Waiting 5 seconds to calculate Mhz...\n");
    const uint64_t ticks_per_sec = measure_ticks_per_sec(CALIBRATION_SECONDS);
    printf("CPU tick: %lluMHz\n", (unsigned long long)(ticks_per_sec / 1000000));
    return ticks_per_sec;
}

}  // namespace

int main(int argc, char** argv) {
    hold_std_descriptors();
    // This must come before pin_team: the first set_thread_affinity reads GOMP_CPU_AFFINITY, which
    // the start-up hook took out of the environment.
    restore_cpu_affinity();
    // Line buffering makes each progress line appear as soon as it is complete, even when stdout
    // is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int64_t physical = int64_t(sysconf(_SC_PHYS_PAGES)) * int64_t(sysconf(_SC_PAGESIZE));
    // With dynamic adjustment off, parallel regions get the team size they ask for.
    omp_set_dynamic(0);
    const int thread_count = pin_team();

    strider_args args;
    // The divisor applies only with five or more arguments; zero is refused before any memory is
    // mapped.
    if (size_from_args(argc, argv, physical, args) == SIZING_ZERO_DIVISOR) {
        printf("Error: the divisor must not be 0\n");
        return EXIT_SETUP_FAILED;
    }
    print_sizes(physical, args);

    // A fixed seed gives the same permutation on every run with the same sizes.
    srand(1234567890);
    // For example, 64 GiB used on 8 threads gives 16777216 pages / 8 = 2097152 pages per thread
    // and 2796202 table slots.
    const perm_sizes perm = perm_sizes_for(args.used_size, thread_count);
    printf("Permutation table: threads=%d count=%d limit=%d\n", thread_count, int32_t(perm.count), int32_t(perm.limit));
    if (perm_overflow(perm)) {
        printf("Error: Too much memory per chunk... Permutation overflow : %ld\n", long(perm.count));
        return EXIT_SETUP_FAILED;
    }
    std::vector<uint32_t> perm_table;
    if (!build_perm_table(perm, perm_table)) {
        // The misspelt message is kept on purpose: scripts that read strider's output match it.
        printf("Error: Unbale to allocate permulation table\n");
        return EXIT_SETUP_FAILED;
    }
    printf("Permutation table has %u entries.\n", unsigned(perm_table.size()));

    const size_t used = size_t(args.used_size);
    // MAP_NORESERVE maps the region without reserving swap; its pages are backed when pass 0 first
    // writes them.
    void* region = mmap(nullptr, used, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) {
        perror("mmap");
        return EXIT_SETUP_FAILED;
    }
    char* base = static_cast<char*>(region);
    printf("Addr is:  %p-%p\n", region, static_cast<void*>(base + used));

    walk_settings settings;
    settings.thread_count = thread_count;
    settings.line_prefix = args.line_prefix.c_str();
    settings.primary_size = args.primary_size;
    settings.ticks_per_sec = calibrate_ticks();
    settings.perm_table = perm_table.data();
    settings.perm_entries = uint32_t(perm_table.size());
    if (!args.out_name.empty()) settings.out_file = fopen_write(args.out_name.c_str());

    walk_state state;
    // Each thread walks perm_entries pages of WALK_PAGE bytes, so a permuted pass shuffles a full
    // team's share as one block.
    const int64_t walk_size = int64_t(settings.perm_entries) * int64_t(WALK_PAGE) * thread_count;
    // Even passes write the pattern, and the odd pass after each one verifies it.
    for (int pass = 0; pass < PASS_COUNT; ++pass) walk_pass(settings, state, base, walk_size, pass);

    munmap(region, used);
    // A report that was opened but not completely written fails the run as lost standard output does.
    int status = settings.out_file ? finish_output(settings.out_file, "strider", 0, EXIT_SETUP_FAILED) : 0;
    return finish_output(stdout, "strider", status, EXIT_SETUP_FAILED);
}
