// Shared by the device models' command lines: writing fixture files and refusing a command line.
#pragma once
#include <string>

namespace model_cli {

// Creates or replaces a file with the data; false when it cannot be written whole.
bool write_text(const std::string& path, const std::string& data);

// Prints the model's usage text on standard error; returns 125, a model's status for a refused command line.
int usage(const char* text);

}  // namespace model_cli
