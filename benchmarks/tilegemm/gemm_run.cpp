/*
 * Prints the run's header and timing lines and drives the BLAS calls. init_matrices fills and
 * times the three matrices once; run_iteration then walks the task table, multiplying one block
 * per task and timing each with gemm_clock.
 */
#include "gemm_run.h"

#include <cblas.h>

#include <cinttypes>

#include "gemm_clock.h"

void print_header(const gemm_config& c, FILE* out) {
    std::fprintf(out,
                 "\n%cGEMM : Performing C[%" PRId64 "][%" PRId64 "] = A[%" PRId64 "][%" PRId64 "] x B[%" PRId64
                 "][%" PRId64 "]  (%.1fGB)\n",
                 'S', c.m, c.n, c.m, c.k, c.k, c.n, matrices_gib(c));
}

double init_matrices(const gemm_config& cfg, const gemm_matrices& mats, FILE* out) {
    const double t0 = gemm_clock();
    init_matrix_a(cfg, mats.a);
    const double t1 = gemm_clock();
    init_matrix_b(cfg, mats.b);
    const double t2 = gemm_clock();
    init_matrix_c(cfg, mats.c);
    const double t3 = gemm_clock();
    std::fprintf(out, "%cGEMM : Init time: A = %3.02f , B = %3.02f , C = %3.02f\n", 'S', t1 - t0, t2 - t1, t3 - t2);
    return t3 - t0;
}

void run_iteration(const gemm_config& c, const gemm_matrices& mats, const segment_task* tasks, int64_t count,
                   int64_t iteration, double init_seconds, FILE* out) {
    // Sizes were read as 32-bit values, so the BLAS dimensions and leading dimensions fit in int.
    const int r = static_cast<int>(c.r), s = static_cast<int>(c.s), t = static_cast<int>(c.t);
    const int lda = static_cast<int>(c.k), ldc = static_cast<int>(c.n);
    // Flops of one block product are 2 x r x s x t; r = s = t = 1024 gives about 2.15 GFlop.
    const double task_gflop = static_cast<double>(c.r) * 2e-9 * static_cast<double>(c.s) * static_cast<double>(c.t);
    std::fprintf(out, "%cGEMM : Iter %" PRId64 " : Performing %" PRId64 " sub-calculations.\n", 'S', iteration, count);
    const double ts = gemm_clock();
    double prev = ts;
    for (int64_t p = 0; p < count; ++p) {
        const segment_task& task = tasks[p];
        // B is stored as n rows of k, so CblasTrans makes its s-by-t block act as the t-by-s right
        // operand. beta 1.0 adds into C, so the hidden slices of one C block sum, and each further
        // iteration adds the product again.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, r, s, t, 1.0f,
                    mats.a + task.row_offset * c.k + task.hidden_offset, lda,
                    mats.b + task.column_offset * c.k + task.hidden_offset, lda, 1.0f,
                    mats.c + task.row_offset * c.n + task.column_offset, ldc);
        const double now = gemm_clock();
        std::fprintf(out, "%cGEMM :        Part %4" PRId64 "    Calc times: %3.02f      GFlop/s: %3.02f\n", 'S', p + 1,
                     now - prev, task_gflop / (now - prev));
        prev = now;
    }
    const double te = gemm_clock();
    // Flops of the whole product, 2 x m x n x k, are divided by the loop's elapsed time.
    const double gflop = static_cast<double>(c.m) * 2e-9 * static_cast<double>(c.n) * static_cast<double>(c.k);
    std::fprintf(out, "%cGEMM :   Init time: %3.02f   Calc times: %3.02f      GFlop/s: %3.02f\n", 'S', init_seconds,
                 te - ts, gflop / (te - ts));
}
