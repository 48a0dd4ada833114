// Test helpers for the utility library: standard output (the shared capture) and the library's log.
#pragma once
#include <cstdio>
#include <string>

#include "output_capture.h"
#include "utils_log.h"

using tsupport::stdout_of;

// Points the library's log at a temporary file for the lifetime of the object.
class LogCapture {
public:
    LogCapture() {
        get_start_time();  // its own trace line goes nowhere
        f_ = tmpfile();
        log_stream = f_;
        log_enabled = 1;
        log_limit = 0;
    }
    ~LogCapture() {
        log_stream = nullptr;
        fclose(f_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    // Everything logged so far.
    std::string text() {
        fflush(f_);
        rewind(f_);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f_)) > 0) s.append(buf, n);
        fseek(f_, 0, SEEK_END);
        return s;
    }
    // True when the log holds the text.
    bool has(const std::string& needle) { return text().find(needle) != std::string::npos; }

private:
    FILE* f_;
};
