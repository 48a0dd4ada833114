// Capturing what code prints on standard output or standard error while a function runs.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace tsupport {

// Standard output written while f runs.
inline std::string stdout_of(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Standard error written while f runs.
inline std::string stderr_of(const std::function<void()>& f) {
    testing::internal::CaptureStderr();
    f();
    fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

// What f printed on both streams.
struct printed {
    std::string out, err;
};

// Standard output and standard error written while f runs.
inline printed printed_by(const std::function<void()>& f) {
    printed p;
    p.out = stdout_of([&] { p.err = stderr_of(f); });
    return p;
}

}  // namespace tsupport
