// tilegemm: times C = C + A x B cut into row, column and hidden segments, one cblas_sgemm per segment.
#include <cstdio>
#include <cstdlib>

#include "gemm_config.h"
#include "gemm_run.h"
#include "matrices.h"
#include "output_check.h"
#include "segment_task.h"
#include "tilegemm_status.h"

int main(int argc, char** argv) {
    hold_std_descriptors();
    // Line buffering sends each report line out as soon as it ends.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    gemm_config cfg;
    parse_arguments(argc, argv, &cfg);
    if (check_config(cfg, stdout) != 0) return TILEGEMM_EXIT_BAD_ARGUMENT;
    const int64_t count = task_count(cfg);
    // The table is built before the matrices, so a matrix failure must free it.
    segment_task* tasks = build_task_table(cfg, count);
    if (tasks == nullptr) {
        std::fputs("Error: Unable to allocate matrix data.\n", stdout);
        return TILEGEMM_EXIT_NO_MEMORY;
    }
    gemm_matrices mats;
    if (allocate_matrices(cfg, &mats, stdout) != 0) {
        std::free(tasks);
        return TILEGEMM_EXIT_NO_MEMORY;
    }
    print_header(cfg, stdout);
    const double init_seconds = init_matrices(cfg, mats, stdout);
    // The iteration count is checked only after allocation and initialisation. When it is out of
    // range, status becomes TILEGEMM_EXIT_BAD_ARGUMENT and the loop runs no iteration.
    const int status = check_iterations(cfg, stdout) == 0 ? TILEGEMM_EXIT_OK : TILEGEMM_EXIT_BAD_ARGUMENT;
    for (int64_t iteration = 1; status == TILEGEMM_EXIT_OK && iteration <= cfg.iterations; ++iteration)
        run_iteration(cfg, mats, tasks, count, iteration, init_seconds, stdout);
    release_matrices(&mats);
    std::free(tasks);
    // The run's status and TILEGEMM_EXIT_OUTPUT_LOST go to finish_output, whose result is the exit
    // code.
    return finish_output(stdout, "tilegemm", status, TILEGEMM_EXIT_OUTPUT_LOST);
}
