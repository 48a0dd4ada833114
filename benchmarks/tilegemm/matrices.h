// The three matrices of a run: page-aligned allocation, parallel initialisation and release.
#pragma once
#include <cstdint>
#include <cstdio>

#include "gemm_config.h"

// A: m rows of k values; B: n rows of k values (the right operand transposed); C: m rows of n values.
struct gemm_matrices {
    float* a = nullptr;
    float* b = nullptr;
    float* c = nullptr;
};

// Allocates A, B and C with 4096-byte alignment; prints the allocation error and returns 1 when any is
// missing (nothing stays allocated then), else returns 0.
int allocate_matrices(const gemm_config& cfg, gemm_matrices* mats, FILE* out);

// Releases C, B and A.
void release_matrices(gemm_matrices* mats);

// Fills A(i, k) = i + k + 1, rows split among the threads with the static schedule.
void init_matrix_a(const gemm_config& cfg, float* a);

// Fills B(n, k) = (n + 1) x (k + 1), rows split among the threads with the static schedule.
void init_matrix_b(const gemm_config& cfg, float* b);

// Fills C with zeros, rows split among the threads with the static schedule.
void init_matrix_c(const gemm_config& cfg, float* c);

// Size of the three matrices in GiB.
double matrices_gib(const gemm_config& cfg);
