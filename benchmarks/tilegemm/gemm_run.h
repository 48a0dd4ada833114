// Report lines and the timed iterations of a run.
#pragma once
#include <cstdint>
#include <cstdio>

#include "gemm_config.h"
#include "matrices.h"
#include "segment_task.h"

// Prints the empty line and the header naming the product and the matrices' size.
void print_header(const gemm_config& cfg, FILE* out);

// Initialises A, B and C in parallel, timing each, and prints the Init time line; returns the total seconds.
double init_matrices(const gemm_config& cfg, const gemm_matrices& mats, FILE* out);

// Runs iteration number `iteration`: one cblas_sgemm per task in table order with a Part line after each,
// then the summary line with the total initialisation seconds.
void run_iteration(const gemm_config& cfg, const gemm_matrices& mats, const segment_task* tasks, int64_t count,
                   int64_t iteration, double init_seconds, FILE* out);
