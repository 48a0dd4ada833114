// ringlat's settings: options, the board-count rule and the limits.
#pragma once
#include <cstdio>
#include <string>

#include "ringlat_status.h"

// Settings from the command line and the ones derived from the topology.
struct settings {
    int use_boards = 0;        // -b
    int first_cpu = 0;         // -c
    int cpu_specified = 0;     // set by -c
    int load_stress = 1;       // -l
    int cpus_per_board = 0;    // -m
    long ncpus = 0;            // -n
    int num_streams = 1;       // -s
    int prefetch_order = 0;    // -p
    int ignore_threads = 0;    // -t
    int display_topology = 0;  // -v
    int boards = 0;            // boards in the test
    int do_cpt = 1;            // the copy phase runs
    int debug_mode = 0;        // 3: CPT detail section
    FILE* out = nullptr;       // report stream (-o), standard output otherwise
};

inline constexpr char USAGE[] =
    "Usage: ringlat [-c 1st_cpu] [-o output_file] [-s #streams] [-l load] [-b #boards] [-t]\n";

// Parses the options into s; the result ends the run with the usage line (on standard output) or an -o file
// that cannot be opened. Opens every -o file at once; the last one receives the report.
step_result parse_options(int argc, char** argv, settings& s);

// Fixes boards, cpus_per_board and ncpus from the options and the topology's boards.
void apply_board_rule(settings& s, int numa_boards, int numa_cpus_per_board);

// Clamps boards, streams and load to what the run can use.
void apply_limits(settings& s);

// Checks the run's shape against the CPU table of map_size entries; the result ends the run when it does not fit.
step_result check_run_shape(const settings& s, size_t map_size);
