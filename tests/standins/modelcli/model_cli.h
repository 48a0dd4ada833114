// Shared by the tracer stand-ins (the device models, affinitylog): writing fixture files, refusing a command
// line, and the CPU lists of their logs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace model_cli {

// Creates or replaces a file with the data; false when it cannot be written whole.
bool write_text(const std::string& path, const std::string& data);

// Prints the model's usage text on standard error; returns 125, a model's status for a refused command line.
int usage(const char* text);

// The set CPUs of an affinity mask of len bytes in the kernel's list syntax ("0", "0-3,8"), or the text empty
// when none is set.
std::string cpu_list(const uint8_t* mask, size_t len, const char* empty);

}  // namespace model_cli
