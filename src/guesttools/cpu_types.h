// The processor models the system supports, and their listing for romgate -C.
#pragma once
#include <cstddef>

// One supported model: vendor ("Intel" or "AMD") and model text.
struct supported_cpu {
    const char* vendor;
    const char* model;
};

// The supported models in listing order, ended by a row whose fields are null.
extern const supported_cpu supported_cpu_table[];

// Size of the text buffer a listing line's model pattern is built in.
constexpr size_t CPU_TYPE_BUF = 30;

// Fills buf (CPU_TYPE_BUF bytes) with the pattern text of a row: " X5690", " Gold", " 6180 SE".
void cpu_type_pattern(const supported_cpu& row, char* buf);

// Prints one "%s.*%s" line per supported model on standard output.
void print_cpu_types();
