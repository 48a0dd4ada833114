/*
 * Gathers host facts for the report by running shell commands through popen and parsing their
 * output with sscanf where a number is wanted. Each getter captures into its own function-local
 * static buffer through cached. A command therefore reruns only while its buffer is still empty,
 * for instance after it printed nothing. get_cores keeps its parsed figures in statics, and
 * get_tulm_cpus multiplies the socket count by get_cores' cores-times-threads product.
 */
#include "host_info.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

// Needs size of at least 1. The exit status of the command is ignored, so a command that fails
// silently gives empty text and no error. In one-line mode reading stops at the first newline,
// which is not stored.
step_result get_cmd_string(const char* cmd, char* buf, int size, int one_line) {
    FILE* p = popen(cmd, "r");
    if (!p) return failed_step(std::string("Unable to read from cmd:\"") + cmd + "\"\n");
    int n = 0, c;
    while ((c = fgetc(p)) != EOF) {
        if (one_line && c == '\n') break;
        // Characters beyond the buffer are read and dropped rather than stopping the loop.
        if (n < size) buf[n++] = char(c);
    }
    // When the output fills the buffer, the terminator lands on the last byte, so at most size-1
    // characters are kept.
    buf[n < size ? n : size - 1] = '\0';
    buf[size - 1] = '\0';
    pclose(p);
    return {};
}

namespace {

// The command's output in buf, captured while buf is still empty.
step_result cached(const char* cmd, char* buf, int size, int one_line, const char*& text) {
    // text points at the buffer even when the command cannot be started.
    text = buf;
    return buf[0] == '\0' ? get_cmd_string(cmd, buf, size, one_line) : step_result{};
}

}  // namespace

step_result get_host(const char*& host) {
    static char text[100];
    return cached("hostname | sed 's/[-_]/ /' | awk '{print $1}'", text, sizeof text, 1, host);
}

step_result get_tulm_longversion(const char*& text) {
    static char version[25600];
    return cached("tulmversion", version, sizeof version, 0, text);
}

namespace {

// Reads n from a command's first line; the result ends the run with failure when there is no number.
step_result number_from(const char* cmd, char* buf, int size, const char* failure, int& n) {
    const char* text = nullptr;
    step_result r = cached(cmd, buf, size, 1, text);
    if (r.ends) return r;
    int value = 0;
    // sscanf skips leading blanks. n keeps its old value when no number is found.
    if (sscanf(text, "%d", &value) != 1) return failed_step(failure);
    n = value;
    return r;
}

}  // namespace

step_result get_num_boards(int& boards) {
    static char text[100];
    return number_from("tulmctl --boards", text, sizeof text, "Cannot get number of boards\n", boards);
}

// Defines a text getter that runs its command once, in one-line mode, into a buffer of the given size.
#define RINGLAT_TEXT_GETTER(name, size, cmd)          \
    step_result name(const char*& text) {             \
        static char buf[size];                        \
        return cached(cmd, buf, sizeof buf, 1, text); \
    }

// Each expansion defines a getter with its own static buffer.
RINGLAT_TEXT_GETTER(get_kernel, 256, "uname -r")
RINGLAT_TEXT_GETTER(get_tulmversion, 256, "tulmversion | grep 'Tulm Marrowvale' | awk '{print $3}'")
RINGLAT_TEXT_GETTER(get_cpu_string, 256, "grep 'model name' /proc/cpuinfo | head -1 | cut -d : -f 2")
RINGLAT_TEXT_GETTER(get_tulm_total_memory, 100, "tulmversion | grep 'Total memory' | awk '{print $3}'")
RINGLAT_TEXT_GETTER(get_tulm_memory, 100, "tulmversion | grep 'System memory' | awk '{print $3}'")

step_result get_sockets(int& sockets) {
    static char text[100];
    return number_from("tulmversion | grep 'Processors' | awk '{print $2}'", text, sizeof text,
                       "Unable to find system configuration (sockets)\n", sockets);
}

namespace {

// Reads the cores per socket and, when the processor line names them, the threads per core.
step_result read_cores(int& cores, int& threads) {
    // Each command caches into its own buffer, so each needs a separate one.
    static char text[100], threads_text[100], cores_text[100], count_text[100];
    const char* t = nullptr;
    step_result r =
        cached("tulmversion | grep 'Processors' | cut -d : -f 3 | cut -d \\) -f 1", text, sizeof text, 1, t);
    if (r.ends) return r;
    // When the third field's text is longer than nine characters, threads per core come from the
    // fourth field, and the cores text is re-read from the third field up to its first comma.
    if (strlen(t) > 9) {
        r = number_from("tulmversion | grep 'Processors' | cut -d : -f 4 | cut -d \\) -f 1", threads_text,
                        sizeof threads_text, "Unable to find system configuration (threads)\n", threads);
        if (r.ends) return r;
        r = cached("tulmversion | grep 'Processors' | cut -d : -f 3 | cut -d , -f 1", cores_text, sizeof cores_text, 1,
                   t);
        if (r.ends) return r;
    }
    // When cores parse here, threads keep their current value, which is 1 unless set above.
    if (sscanf(t, "%d", &cores) == 1) return r;
    const char* listed = nullptr;
    r = cached("tulmversion | grep 'Processors' | grep cores | wc -l", count_text, sizeof count_text, 1, listed);
    if (r.ends) return r;
    int count = -1;
    // count stays -1 when the output has no number, which also ends in failure.
    sscanf(listed, "%d", &count);
    // Cores default to 1 only when no processor line mentions cores at all.
    if (count != 0) return failed_step("Unable to find system configuration (cores)\n");
    cores = 1;
    return r;
}

}  // namespace

step_result get_cores(int& count) {
    static int cores = 0, threads = 1;
    // A nonzero cores value means an earlier call succeeded, so the parse is done once. A failure
    // or a parsed 0 leaves cores 0 and the next call retries.
    step_result r = cores ? step_result{} : read_cores(cores, threads);
    if (!r.ends) count = cores * threads;
    return r;
}

step_result get_tulm_cpus(int& cpus) {
    int sockets = 0, cores = 0;
    step_result r = get_sockets(sockets);
    if (!r.ends) r = get_cores(cores);
    // For example, 2 sockets with 12 cores of 2 threads give 48.
    if (!r.ends) cpus = sockets * cores;
    return r;
}

// sysconf returns -1 on failure, and that passes through unchanged.
int get_cpus() { return int(sysconf(_SC_NPROCESSORS_CONF)); }
