/*
 * Turns the positional arguments and the physical memory size into the mapped size, the report
 * options and the page permutation the walker follows. size_from_args comes first; its used size
 * feeds perm_sizes_for, and perm_overflow guards build_perm_table, which depends on srand having
 * been called.
 */
#include "sizing.h"

#include <cstdio>
#include <cstdlib>
#include <new>

int64_t parse_decimal(const char* text) { return std::strtoll(text, nullptr, 10); }

sizing_status size_from_args(int argc, const char* const* argv, int64_t physical, strider_args& out) {
    // Defaults first, so absent arguments keep 95 percent and the " " prefix.
    out = strider_args{};
    if (argc > 1 && argv[1][0] != '\0') out.out_name = argv[1];
    if (argc > 2) {
        int64_t p = parse_decimal(argv[2]);
        // A percentage outside 1 to 99 is ignored and 95 stays.
        if (p >= 1 && p <= 99) out.percentage = int(p);
    }
    // The unused share is rounded down, so the used part rounds up: 1001 bytes at 95 percent give
    // 1001 - 50 = 951.
    out.used_size = physical - physical * (100 - out.percentage) / 100;
    if (argc >= 6) {
        int64_t divisor = parse_decimal(argv[4]);
        if (divisor == 0) return SIZING_ZERO_DIVISOR;
        out.used_size /= divisor;
        char prefix[99];
        snprintf(prefix, sizeof prefix, "%04d: ", int(parse_decimal(argv[5])));
        out.line_prefix = prefix;
    }
    out.primary_given = argc > 3;
    // The primary size is taken in bytes.
    out.primary_size = out.primary_given ? parse_decimal(argv[3]) : out.used_size;
    return SIZING_OK;
}

perm_sizes perm_sizes_for(int64_t used_size, int thread_count) {
    perm_sizes s;
    s.count = used_size / 4096 / (thread_count > 0 ? thread_count : 1);
    // count × 4/3 slots keep the table at most three quarters full, so the linear probe runs stay
    // short.
    s.limit = uint64_t(s.count) * 4 / 3;
    return s;
}

bool perm_overflow(const perm_sizes& sizes) {
    // 0xFFFFFFFF marks an empty slot, so values and slot indices must stay below it.
    return sizes.limit > 0x7FFFFFFEull || uint64_t(sizes.count) > 0x7FFFFFFFull;
}

bool build_perm_table(const perm_sizes& sizes, std::vector<uint32_t>& table) {
    const uint32_t empty = 0xFFFFFFFFu;
    const uint64_t limit = sizes.limit;
    try {
        table.assign(limit, empty);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int64_t i = 0; i < sizes.count; ++i) {
        // Each index probes forward from a random slot and wraps at the end until it finds a free
        // one, so every value lands exactly once.
        uint64_t j = uint64_t(unsigned(std::rand())) % limit;
        while (table[j] != empty) j = (j + 1 == limit) ? 0 : j + 1;
        table[j] = uint32_t(i);
    }
    // Compaction keeps the scattered order; with count 0 the table ends empty.
    size_t kept = 0;
    for (uint32_t v : table)
        if (v != empty) table[kept++] = v;
    table.resize(kept);
    table.shrink_to_fit();
    return true;
}
