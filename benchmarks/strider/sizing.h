// Command line, memory sizing and the page permutation of the walker.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What the command line asks for, applied to the machine's memory size.
struct strider_args {
    std::string out_name;           // file for the pass summary lines ("" for none)
    int percentage = 95;            // share of physical memory in force (1 to 99)
    int64_t used_size = 0;          // bytes to map, after the divisor
    bool primary_given = false;     // a third argument was given (print the primary size line)
    int64_t primary_size = 0;       // third argument, else the used size
    std::string line_prefix = " ";  // " " or the instance id as "%04d: "
};

// Result of applying the command line.
enum sizing_status { SIZING_OK = 0, SIZING_ZERO_DIVISOR = 1 };

// Decimal number as the C library's atoll reads it: blanks, one sign, digits up to the first other character.
int64_t parse_decimal(const char* text);

// Applies the positional arguments (argv[1..]) to the physical memory size.
sizing_status size_from_args(int argc, const char* const* argv, int64_t physical, strider_args& out);

// Pages per thread and table slots of the permutation.
struct perm_sizes {
    int64_t count = 0;   // pages each thread walks
    uint64_t limit = 0;  // slots of the scatter table (count x 4 / 3)
};

// Permutation sizes for a used size and a thread count.
perm_sizes perm_sizes_for(int64_t used_size, int thread_count);

// True when the count or the slot count does not fit the 32-bit table.
bool perm_overflow(const perm_sizes& sizes);

// Fills table with a permutation of 0..count-1 scattered by rand() (seed it first); false when memory runs out.
bool build_perm_table(const perm_sizes& sizes, std::vector<uint32_t>& table);
