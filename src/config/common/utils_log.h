// Log writer of the utility library: size-limited log file, uptime stamp and the three line forms.
#pragma once
#include <cstdint>
#include <cstdio>

// Log file the application hands to the library; none means every line is dropped.
extern FILE* log_stream;
// Size limit of the log in bytes; 0 means no limit.
extern int64_t log_limit;
// Bytes this process wrote to the log since its start or the last cut.
extern int64_t log_written;
// Writing switch: off during a cut and for good after a failed one.
extern int log_enabled;
// Stamp switch: while 0 the log stamp writes nothing.
extern int log_stamp_enabled;

// Writes text verbatim (never as a format), adding a newline when asked, and keeps the size limit.
void utils_log_write(const char* text, int add_newline);

// Writes the uptime stamp that begins every trace and error line.
void utils_log_stamp();

// Machine start time in seconds since the epoch (computed once), or 0 when it cannot be read.
int64_t get_start_time();

// Removes the first n bytes of the file behind the stream, in place; 0 ok, 1 failure.
int trim_file_head(FILE* stream, int64_t n);

// Trace line: stamp, then "file(line) message".
void utils_log_trace(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Error line: stamp, then "file(line) PERROR: message [error text]".
void utils_log_error(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Fatal line: an error line, then "file func(line) exit code=code", then ends the process with code.
[[noreturn]] void utils_log_fatal(const char* file, const char* func, int line, int code, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

// Trace, error and fatal lines with the caller's source path, line (and function for fatal lines).
#define UTILS_TRACE(...) utils_log_trace(__FILE__, __LINE__, __VA_ARGS__)
#define UTILS_PERROR(...) utils_log_error(__FILE__, __LINE__, __VA_ARGS__)
#define UTILS_FATAL(code, ...) utils_log_fatal(__FILE__, __func__, __LINE__, (code), __VA_ARGS__)
