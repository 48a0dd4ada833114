/*
 * Builds the task list for run_iteration; hidden segments are innermost, so consecutive tasks
 * accumulate into the same C block.
 */
#include "segment_task.h"

#include <cstdlib>

segment_task* build_task_table(const gemm_config& cfg, int64_t count) {
    auto* tasks = static_cast<segment_task*>(std::calloc(static_cast<size_t>(count), sizeof(segment_task)));
    if (tasks == nullptr) return nullptr;
    const int64_t rows = cfg.m / cfg.r, columns = cfg.n / cfg.s, hidden = cfg.k / cfg.t;
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < columns; ++j)
            for (int64_t k = 0; k < hidden; ++k)
                tasks[(i * columns + j) * hidden + k] = {i * cfg.r, j * cfg.s, k * cfg.t};
    return tasks;
}
