// ringlat: cross-board page-stream ring benchmark.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_line.h"
#include "host_info.h"
#include "output_check.h"
#include "report.h"
#include "ring.h"
#include "ringlat_status.h"
#include "topology.h"

namespace {

// Prints what a step left for the user; true when the run ends there.
bool ends_here(const step_result& r) {
    // The message is printed whatever the outcome; it goes to standard output only when the step
    // asks for it.
    fputs(r.message.c_str(), r.on_stdout ? stdout : stderr);
    return r.ends;
}

}  // namespace

int main(int argc, char** argv) {
    hold_std_descriptors();
    settings s;
    step_result r = parse_options(argc, argv, s);
    if (ends_here(r)) return r.status;
    // Standard output is made unbuffered only after option parsing, so the report appears as it is
    // written when it goes there.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (!is_tulm_marrowvale(SYSFS_ROOT)) {
        fputs("ERROR: Not running on a Tulm Marrowvale system.\n", stderr);
        return RINGLAT_EXIT_FAILED;
    }
    numa_topology topo;
    topology_options topt{s.use_boards, s.ignore_threads, s.display_topology};
    // parse_boards also writes s.boards, but apply_board_rule replaces it right after.
    r = parse_boards(SYSFS_ROOT, topt, topo, s.boards);
    if (ends_here(r)) return r.status;
    apply_board_rule(s, topo.numa_boards, topo.numa_cpus_per_board);
    // The board rule must run before these checks: it yields 0 when neither the options nor the
    // topology give boards.
    if (s.boards == 0) {
        fputs("Unable to determine number of boards\n", stderr);
        return RINGLAT_EXIT_FAILED;
    }
    if (s.boards == 1) {
        fputs("Only one board found / selected. Test requires at least two.\n", stderr);
        return RINGLAT_EXIT_FAILED;
    }
    apply_limits(s);
    r = check_run_shape(s, topo.cpu_map.size());
    if (ends_here(r)) return r.status;
    // Both tables must be filled before the test and the report: bucket_number reads bucket_break,
    // and the test gets permutable through cfg.
    build_buckets();
    build_permutation_table();
    const char* version = nullptr;
    const char* host = nullptr;
    r = get_tulm_longversion(version);
    if (ends_here(r)) return r.status;
    r = get_host(host);
    if (ends_here(r)) return r.status;
    fprintf(s.out, "System:\t%s\n%s\n", host, version);
    fprintf(s.out, "Test config:\tBoards:\t%d\t1st CPU:\t%d\tCPUs/Board:\t%d\tPageSets:\t%d\n\n", s.boards, s.first_cpu,
            s.load_stress, s.num_streams);
    // One chain per load level, each spanning every board.
    chain_t* chains = alloc_chains(s.load_stress);
    RINGLAT_CHECK(chains, "chains");
    ring_config cfg;
    cfg.pl = placement{&topo.cpu_map, s.cpus_per_board, s.cpu_specified};
    cfg.boards = s.boards;
    cfg.first_cpu = s.first_cpu;
    cfg.load_stress = s.load_stress;
    cfg.num_streams = s.num_streams;
    cfg.prefetch_order = s.prefetch_order;
    cfg.do_cpt = s.do_cpt;
    cfg.permutable = permutable;
    // A frequency in MHz makes this microseconds per tick, and the report multiplies tick counts
    // by it. For example, 2000 MHz gives 0.0005 us per tick.
    cfg.cpu_period = 1.0 / get_cpu_mhz();
    phase_times t;
    // test_once fills the chains' raw tick records and the phase start and end times.
    test_once(cfg, chains, t);
    report_input in;
    in.chains = chains;
    in.load_stress = s.load_stress;
    in.boards = s.boards;
    in.num_streams = s.num_streams;
    in.cpu_map = &topo.cpu_map;
    in.cpu_period = cfg.cpu_period;
    in.start_time = t.start_time;
    in.end_time = t.end_time;
    in.c_start_time = t.c_start_time;
    in.c_end_time = t.c_end_time;
    in.host = host;
    in.debug_mode = s.debug_mode;
    // The phase lines come before process_and_write's summary sections.
    write_phase_lines(s.out, in);
    process_and_write(s.out, in);
    // finish_output gets the codes for success and for lost output and decides which one the run
    // exits with.
    return finish_output(s.out, "ringlat", RINGLAT_EXIT_OK, RINGLAT_EXIT_OUTPUT_LOST);
}
