// Shared by the tracer stand-ins (the device models, affinitylog, maplog): writing fixture files, refusing a
// command line, the CPU lists of their logs and the driver of the logging stand-ins.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "tracer.h"

namespace model_cli {

// Creates or replaces a file with the data; false when it cannot be written whole.
bool write_text(const std::string& path, const std::string& data);

// Prints the model's usage text on standard error; returns 125, a model's status for a refused command line.
int usage(const char* text);

// The set CPUs of an affinity mask of len bytes in the kernel's list syntax ("0", "0-3,8"), or the text empty
// when none is set.
std::string cpu_list(const uint8_t* mask, size_t len, const char* empty);

// A model that answers no device access and writes lines to a log.
class LogModel : public tracer::Model {
public:
    explicit LogModel(FILE* log) : log_(log) {}
    void mmio_read(tracer::Session&, int, uint64_t, unsigned, uint8_t*) override {}
    void mmio_write(tracer::Session&, int, uint64_t, unsigned, const uint8_t*) override {}

protected:
    // Writes one line "main|thread REST" for the call's thread and flushes the log.
    void log_line(tracer::Session& s, const tracer::Syscall& sc, const std::string& rest);

private:
    FILE* log_;
};

// Runs the command line "PROGRAM LOG -- COMMAND [ARG]..." under the tracer with the model that make builds over
// the open log: COMMAND's status, or 125 on a usage error (after usage_text) or a log that cannot be opened.
int run_logging(int argc, char** argv, const char* usage_text,
                const std::function<std::unique_ptr<tracer::Model>(FILE*)>& make);

}  // namespace model_cli
