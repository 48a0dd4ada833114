// Command line of romgate and romgate-read: the option table and the usage text.
#pragma once

// One option: its letter, long name and argument kind (getopt's no/required/optional_argument).
struct romgate_option_row {
    char letter;
    const char* name;
    int has_arg;
};

// The option table in usage order, ended by a row with letter 0.
extern const romgate_option_row romgate_options[];

// Prints the usage text with the program's name on standard error.
void romgate_print_usage(const char* prog);

// Parses the next option with long-only rules; returns its letter, '?' on error, -1 at the end.
int romgate_next_option(int argc, char** argv);
