// bootsmith's command line: options, key collection, -c staging, the source image, usage and version.
#pragma once
#include <string>

#include "bootsmith_run.h"

// Outcome of reading the command line: go on to what it asks for, or end (done: usage, version or a refused
// option; failed: option processing failed).
enum class cli_result { go_on, done, failed };

// Reads the options (storing the -k keys and staging the -c files as they come) and opens the source image;
// status holds the exit status for done and failed.
cli_result parse_command_line(int argc, char** argv, bootsmith_run& run, int& status);
// The usage text on standard output.
void print_usage();
// "10.0.1595.57 (<build date> <build time>) ".
std::string get_version_string();
