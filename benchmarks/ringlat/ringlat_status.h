// ringlat's exit statuses, and how a step of the run hands its messages and its ending to main. A failed
// allocation check, thread creation or thread pinning is no status: it aborts where it happens
// (RINGLAT_CHECK in ring.h, pin_thread_to_cpu in cpu.h).
#pragma once
#include <string>

inline constexpr int RINGLAT_EXIT_OK = 0;             // a complete run, or the end of the -v display
inline constexpr int RINGLAT_EXIT_FAILED = 1;         // usage, no hypervisor, topology, board count, run shape, shell
inline constexpr int RINGLAT_EXIT_OUTPUT_LOST = 255;  // the report stream did not take everything written to it

// What a step leaves for main: text that main prints, then the run goes on, or ends with status.
struct step_result {
    std::string message;           // printed by main, also when the run goes on (topology display, warnings)
    bool on_stdout = false;        // message goes to standard output (the usage line), else to standard error
    bool ends = false;             // the run ends after message
    int status = RINGLAT_EXIT_OK;  // the exit status when it ends
};

// Adds message to r and makes r end the run with RINGLAT_EXIT_FAILED.
inline void fail_step(step_result& r, const std::string& message) {
    r.message += message;
    r.ends = true;
    r.status = RINGLAT_EXIT_FAILED;
}

// A step that ends the run with RINGLAT_EXIT_FAILED after message on standard error.
inline step_result failed_step(const std::string& message) {
    step_result r;
    fail_step(r, message);
    return r;
}
