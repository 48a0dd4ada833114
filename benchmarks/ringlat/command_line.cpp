/*
 * Turns the command line into settings, then fixes and bounds the run's board layout. All four
 * functions work on one settings object. main calls them in order: parse_options, then
 * apply_board_rule with the topology's counts, then apply_limits, then check_run_shape against the
 * CPU table's size. A returned step_result carries the message for the user and whether the run
 * stops there.
 */
#include "command_line.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "full_io.h"

step_result parse_options(int argc, char** argv, settings& s) {
    // With getopt's own diagnostics off, an unknown option or a missing argument still reaches the
    // default case, which prints the usage line.
    opterr = 0;
    int ch;
    // -h is accepted here but has no case, so it falls to the default case like an unknown letter.
    // Numeric arguments go through atol, so text that is not a number gives 0.
    while ((ch = getopt(argc, argv, "b:c:l:m:n:o:s:hpvt")) != -1) {
        switch (ch) {
        case 'b':
            s.use_boards = int(atol(optarg));
            break;
        case 'c':
            s.first_cpu = int(atol(optarg));
            s.cpu_specified = 1;
            break;
        case 'l':
            s.load_stress = int(atol(optarg));
            break;
        case 'm':
            s.cpus_per_board = int(atol(optarg));
            break;
        case 'n':
            s.ncpus = atol(optarg);
            break;
        case 's':
            s.num_streams = int(atol(optarg));
            break;
        case 'p':
            s.prefetch_order = 1;
            break;
        case 't':
            s.ignore_threads = 1;
            break;
        case 'v':
            s.display_topology = 1;
            break;
        case 'o': {
            FILE* f = fopen_write(optarg);
            if (!f)
                return failed_step(std::string("ERROR: Unable to open output file ") + optarg + ": " + strerror(errno) +
                                   "\n");
            // The file of an earlier -o is closed only after the new one has opened, so a failing
            // -o keeps nothing open beyond the earlier one.
            if (s.out && s.out != stdout) fclose(s.out);
            s.out = f;
            break;
        }
        default: {
            step_result usage = failed_step(USAGE);
            // main's ends_here prints a step's message on standard output only when this flag is
            // set.
            usage.on_stdout = true;
            return usage;
        }
        }
    }
    if (!s.out) s.out = stdout;
    return {};
}

// Picks the first pair that was given: -b with -m, then -b with -n, then -m with -n; otherwise it
// uses the topology's counts. For example, -b 4 -n 30 gives 7 CPUs per board by integer division,
// and -m 8 -n 30 gives 3 boards.
void apply_board_rule(settings& s, int numa_boards, int numa_cpus_per_board) {
    long boards;
    if (s.use_boards > 0 && s.cpus_per_board > 0) {
        boards = s.use_boards;
        s.ncpus = boards * long(s.cpus_per_board);
    } else if (s.use_boards > 0 && s.ncpus > 0) {
        boards = s.use_boards;
        long per_board = s.ncpus / boards;
        s.cpus_per_board = per_board > INT_MAX ? INT_MAX : int(per_board);
    } else if (s.cpus_per_board > 0 && s.ncpus > 0) {
        // When ncpus is below cpus_per_board this gives 0 boards, and main then stops with an
        // error.
        boards = s.ncpus / s.cpus_per_board;
    } else {
        boards = numa_boards;
        s.cpus_per_board = numa_cpus_per_board;
        s.ncpus = long(numa_boards) * numa_cpus_per_board;
    }
    // The board count is clamped before narrowing to int, so a huge product cannot wrap.
    s.boards = boards > 1000000 ? 1000000 : int(boards);
}

void apply_limits(settings& s) {
    if (s.boards > 64) s.boards = 64;
    if (s.use_boards > 0 && s.use_boards < s.boards) s.boards = s.use_boards;
    if (s.num_streams > s.boards) s.num_streams = s.boards;
    if (s.load_stress > 256) s.load_stress = 256;
    if (s.cpus_per_board > 0 && s.first_cpu >= 0) {
        // first_cpu may still exceed a board here, so the modulo gives its slot. For example, 8
        // CPUs per board, first CPU 13 and load 6 give base 5, so the load becomes 3.
        int base = s.first_cpu % s.cpus_per_board;
        if (base + s.load_stress > s.cpus_per_board) s.load_stress = s.cpus_per_board - base;
    }
}

// The checks run in order and the first failure is the one reported. For example, 4 boards of 8
// CPUs against a 24-entry table fails the last check.
step_result check_run_shape(const settings& s, size_t map_size) {
    char buf[200];
    if (s.cpus_per_board < 1) return failed_step("ERROR: Unable to determine number of CPUs per board.\n");
    if (s.num_streams < 1) return failed_step("ERROR: The number of streams must be at least 1.\n");
    if (s.load_stress < 1) return failed_step("ERROR: The load must be at least 1.\n");
    if (s.first_cpu < 0 || s.first_cpu >= s.cpus_per_board) {
        snprintf(buf, sizeof buf, "ERROR: First CPU %d is not one of the %d CPUs per board.\n", s.first_cpu,
                 s.cpus_per_board);
        return failed_step(buf);
    }
    if (size_t(s.boards) * size_t(s.cpus_per_board) > map_size) {
        snprintf(buf, sizeof buf, "ERROR: %d boards of %d CPUs need more CPUs than the %zu the topology provides.\n",
                 s.boards, s.cpus_per_board, map_size);
        return failed_step(buf);
    }
    return {};
}
