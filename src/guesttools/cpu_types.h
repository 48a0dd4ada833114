// The processor models the system supports, and their listing for romgate -C.
#pragma once

// One supported model: vendor ("Intel" or "AMD") and model text.
struct supported_cpu {
    const char* vendor;
    const char* model;
};

// The supported models in listing order, ended by a row whose fields are null.
extern const supported_cpu supported_cpu_table[];

// Prints one "%s.*%s" line per supported model on standard output.
void print_cpu_types();
