/*
 * Allocates A, B and C page-aligned, fills them with known values in parallel, and releases them.
 * allocate_matrices undoes a partial allocation itself, and release_matrices leaves null pointers,
 * so a later release frees nothing.
 */
#include "matrices.h"

#include <new>

namespace {

constexpr std::align_val_t page_alignment{4096};

float* allocate_values(int64_t count) {
    // The byte size cannot overflow once check_config has bounded count x sizeof(float) by
    // PTRDIFF_MAX.
    return static_cast<float*>(
        ::operator new(static_cast<size_t>(count) * sizeof(float), page_alignment, std::nothrow));
}

void release_values(float* p) {
    if (p != nullptr) ::operator delete(p, page_alignment);
}

}  // namespace

int allocate_matrices(const gemm_config& cfg, gemm_matrices* mats, FILE* out) {
    mats->a = allocate_values(cfg.m * cfg.k);
    mats->b = allocate_values(cfg.k * cfg.n);
    mats->c = allocate_values(cfg.m * cfg.n);
    if (mats->a != nullptr && mats->b != nullptr && mats->c != nullptr) return 0;
    release_matrices(mats);
    std::fputs("Error: Unable to allocate matrix data.\n", out);
    return 1;
}

void release_matrices(gemm_matrices* mats) {
    release_values(mats->c);
    release_values(mats->b);
    release_values(mats->a);
    *mats = gemm_matrices{};
}

void init_matrix_a(const gemm_config& cfg, float* a) {
    const int64_t rows = cfg.m, width = cfg.k;
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t k = 0; k < width; ++k) a[i * width + k] = static_cast<float>(i + k + 1);
}

void init_matrix_b(const gemm_config& cfg, float* b) {
    const int64_t rows = cfg.n, width = cfg.k;
#pragma omp parallel for schedule(static)
    for (int64_t n = 0; n < rows; ++n)
        for (int64_t k = 0; k < width; ++k) b[n * width + k] = static_cast<float>((n + 1) * (k + 1));
}

void init_matrix_c(const gemm_config& cfg, float* c) {
    const int64_t rows = cfg.m, width = cfg.n;
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < width; ++j) c[i * width + j] = 0.0f;
}

double matrices_gib(const gemm_config& cfg) {
    const double m = static_cast<double>(cfg.m), n = static_cast<double>(cfg.n), k = static_cast<double>(cfg.k);
    // Each float takes 4 bytes, so dividing the value count by 2^28 gives GiB; the defaults give
    // (2^31 + 2^34 + 2^31) / 2^28 = 80.0.
    return (n * k + m * (n + k)) / 268435456.0;
}
