// The table of sub-calculations: one block product per row, column and hidden segment.
#pragma once
#include <cstdint>

#include "gemm_config.h"

// One sub-calculation: element offsets of its row, column and hidden segment.
struct segment_task {
    int64_t row_offset;
    int64_t column_offset;
    int64_t hidden_offset;
};

// Allocates the zero-filled table of count tasks and fills it with row segments outermost and hidden
// segments innermost; nullptr when it cannot be allocated. Release it with std::free.
segment_task* build_task_table(const gemm_config& cfg, int64_t count);
