// Sizes, segment sizes and iteration count of one tilegemm run, with their checks.
#pragma once
#include <cstdint>
#include <cstdio>

// One run: C is m x n, A is m x k, B holds n rows of k; r, s, t cut m, n, k into segments.
struct gemm_config {
    int64_t m = 131072;
    int64_t n = 131072;
    int64_t k = 16384;
    int64_t r = 0;
    int64_t s = 0;
    int64_t t = 0;
    int64_t iterations = 1;
    const char* out_of_range[7] = {};  // per argument, its text when its value does not fit in 32 bits
};

// Reads a decimal 32-bit signed integer (blanks, sign, digits up to the first other character, none gives 0);
// returns 0, or -1 when the value does not fit in 32 bits.
int parse_int32(const char* text, int64_t* value);

// Fills cfg from the positional arguments M N K R S T iterations (later ones ignored; R, S, T default to
// M, N, K); an argument out of 32-bit range is only noted in out_of_range, for the check that reads it.
void parse_arguments(int argc, char** argv, gemm_config* cfg);

// Checks rows (M, R), columns (N, S) and hidden segments (K, T), each after its two arguments' range, then
// signs, task count and matrix sizes, in this order; prints the first failing check's line and returns 1,
// else returns 0.
int check_config(const gemm_config& cfg, FILE* out);

// Prints the range error of the iteration count and returns 1 when it did not fit in 32 bits, else returns 0.
int check_iterations(const gemm_config& cfg, FILE* out);

// Number of sub-calculations, (m / r) x (n / s) x (k / t); meaningful once check_config passed.
int64_t task_count(const gemm_config& cfg);
