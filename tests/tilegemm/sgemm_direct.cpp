// sgemm_direct M N K [REPEATS]: one warm-up, then REPEATS timed cblas_sgemm calls of the whole problem on
// tilegemm's matrices; prints the best rate as "best GFlop/s: %.2f".
#include <cblas.h>

#include <cstdio>
#include <cstdlib>

#include "gemm_clock.h"
#include "gemm_config.h"
#include "matrices.h"

int main(int argc, char** argv) {
    gemm_config cfg;
    int64_t repeats = 3;
    // Indexed by argument position minus one, so argv[1] to argv[4] fill M, N, K and REPEATS. The
    // argc check keeps that index within these four.
    int64_t* fields[] = {&cfg.m, &cfg.n, &cfg.k, &repeats};
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: sgemm_direct M N K [REPEATS]\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i)
        if (parse_int32(argv[i], fields[i - 1]) != 0) return 2;
    cfg.r = cfg.m, cfg.s = cfg.n, cfg.t = cfg.k;
    if (check_config(cfg, stderr) != 0) return 1;
    gemm_matrices mats;
    if (allocate_matrices(cfg, &mats, stderr) != 0) return 1;
    init_matrix_a(cfg, mats.a);
    init_matrix_b(cfg, mats.b);
    init_matrix_c(cfg, mats.c);
    const int m = static_cast<int>(cfg.m), n = static_cast<int>(cfg.n), k = static_cast<int>(cfg.k);
    // 2·M·N·K operations in units of 10^9, taken in double from the first factor on. M=N=K=1000
    // gives 2.0.
    const double gflop = static_cast<double>(cfg.m) * 2e-9 * static_cast<double>(cfg.n) * static_cast<double>(cfg.k);
    double best = 0.0;
    // Runs repeats+1 times. Pass 0 is the warm-up and never sets best. With beta 1, C accumulates
    // across passes.
    for (int64_t i = 0; i <= repeats; ++i) {
        const double t0 = gemm_clock();
        // B is transposed in row-major order, so it is stored as N rows of K, hence ldb k.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, mats.a, k, mats.b, k, 1.0f, mats.c, n);
        const double rate = gflop / (gemm_clock() - t0);
        if (i > 0 && rate > best) best = rate;
    }
    std::printf("best GFlop/s: %.2f\n", best);
    release_matrices(&mats);
    return 0;
}
