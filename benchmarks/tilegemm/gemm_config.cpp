/*
 * Parses the positional arguments into a gemm_config and validates them. parse_arguments only
 * records the text of out-of-range arguments, and check_config reports them pair by pair before
 * testing divisibility, signs and the sizes that later allocations multiply. task_count relies on
 * check_config having passed.
 */
#include "gemm_config.h"

#include <cctype>
#include <cinttypes>
#include <cstddef>
#include <cstdint>

#include "segment_task.h"

int parse_int32(const char* text, int64_t* value) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    // A negative value may reach 2147483648 in magnitude, one more than a positive one; on
    // overflow *value is left unchanged, so the field keeps its default.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    for (; std::isdigit(*p); ++p) {
        v = v * 10 + (*p - '0');
        if (v > limit) return -1;
    }
    *value = negative ? -v : v;
    return 0;
}

void parse_arguments(int argc, char** argv, gemm_config* cfg) {
    int64_t* fields[] = {&cfg->m, &cfg->n, &cfg->k, &cfg->r, &cfg->s, &cfg->t, &cfg->iterations};
    // Arguments beyond the seventh are ignored, and fewer arguments leave the remaining fields at
    // their defaults.
    const int given = argc - 1 < 7 ? argc - 1 : 7;
    for (int i = 0; i < given; ++i)
        if (parse_int32(argv[i + 1], fields[i]) != 0) cfg->out_of_range[i] = argv[i + 1];
    // R, S and T default to the final M, N and K, whether those were given or left at their
    // defaults.
    if (given < 4) cfg->r = cfg->m;
    if (given < 5) cfg->s = cfg->n;
    if (given < 6) cfg->t = cfg->k;
}

// Prints the range error of the first of arguments `first` and `second` (0-based) that did not fit; 1 then.
static int argument_out_of_range(const gemm_config& c, int first, int second, FILE* out) {
    const int args[] = {first, second};
    for (int i : args) {
        if (c.out_of_range[i] != nullptr) {
            std::fprintf(out, "Error: Argument %d out of range: %s\n", i + 1, c.out_of_range[i]);
            return 1;
        }
    }
    return 0;
}

// Multiplies non-negative factors; false when the product exceeds limit.
static bool product_within(int64_t a, int64_t b, int64_t limit, int64_t* result) {
    int64_t p;
    if (__builtin_mul_overflow(a, b, &p) || p > limit) return false;
    *result = p;
    return true;
}

int check_config(const gemm_config& c, FILE* out) {
    if (argument_out_of_range(c, 0, 3, out) != 0) return 1;
    // r == 0 is tested first so the remainder never divides by zero.
    if (c.r == 0 || c.m % c.r != 0 || c.m < c.r) {
        std::fprintf(
            out, "Error: Target segmented row count (%" PRId64 ") not a divisor of target row count (%" PRId64 ")\n",
            c.r, c.m);
        return 1;
    }
    if (argument_out_of_range(c, 1, 4, out) != 0) return 1;
    if (c.s == 0 || c.n % c.s != 0 || c.s > c.n) {
        std::fprintf(out,
                     "Error: Target segmented column count (%" PRId64 ") not a divisor of target column count (%" PRId64
                     ")\n",
                     c.s, c.n);
        return 1;
    }
    if (argument_out_of_range(c, 2, 5, out) != 0) return 1;
    if (c.t == 0 || c.k % c.t != 0 || c.t > c.k) {
        std::fprintf(
            out, "Error: Hidden segmented row count (%" PRId64 ") not a divisor of hidden row count (%" PRId64 ")\n",
            c.t, c.k);
        return 1;
    }
    if (c.m < 0 || c.n < 0 || c.k < 0 || c.r < 0 || c.s < 0 || c.t < 0) {
        std::fprintf(out,
                     "Error: Negative sizes are not supported (M=%" PRId64 ", N=%" PRId64 ", K=%" PRId64 ", R=%" PRId64
                     ", S=%" PRId64 ", T=%" PRId64 ")\n",
                     c.m, c.n, c.k, c.r, c.s, c.t);
        return 1;
    }
    // Capping the task count keeps count x sizeof(segment_task) within PTRDIFF_MAX for the table
    // allocation. The defaults 131072, 131072 and 16384 with R = S = T = 1024 give 128 x 128 x 16
    // = 262144 tasks.
    const int64_t table_limit = static_cast<int64_t>(PTRDIFF_MAX / sizeof(segment_task));
    int64_t tasks;
    if (!product_within(c.m / c.r, c.n / c.s, table_limit, &tasks) ||
        !product_within(tasks, c.k / c.t, table_limit, &tasks)) {
        std::fprintf(out, "Error: Too many sub-calculations (%" PRId64 " x %" PRId64 " x %" PRId64 ")\n", c.m / c.r,
                     c.n / c.s, c.k / c.t);
        return 1;
    }
    // Each matrix's element count must fit, so its byte size, count x 4, stays within PTRDIFF_MAX
    // for allocate_matrices.
    const int64_t value_limit = static_cast<int64_t>(PTRDIFF_MAX / sizeof(float));
    int64_t values;
    if (!product_within(c.m, c.k, value_limit, &values) || !product_within(c.n, c.k, value_limit, &values) ||
        !product_within(c.m, c.n, value_limit, &values)) {
        std::fprintf(out, "Error: Matrix sizes too large (M=%" PRId64 ", N=%" PRId64 ", K=%" PRId64 ")\n", c.m, c.n,
                     c.k);
        return 1;
    }
    return 0;
}

// The iteration count is argument 7, index 6, passed twice because argument_out_of_range checks a
// pair.
int check_iterations(const gemm_config& cfg, FILE* out) { return argument_out_of_range(cfg, 6, 6, out); }

// The products are unchecked here; check_config has already bounded them.
int64_t task_count(const gemm_config& cfg) { return (cfg.m / cfg.r) * (cfg.n / cfg.s) * (cfg.k / cfg.t); }
