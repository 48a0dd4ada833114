#include "host_info.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int get_cmd_string(const char* cmd, char* buf, int size, int one_line) {
    FILE* p = popen(cmd, "r");
    if (!p) {
        fprintf(stderr, "Unable to read from cmd:\"%s\"\n", cmd);
        return 1;
    }
    int n = 0, c;
    while ((c = fgetc(p)) != EOF) {
        if (one_line && c == '\n') break;
        if (n < size) buf[n++] = char(c);
    }
    buf[n < size ? n : size - 1] = '\0';
    buf[size - 1] = '\0';
    pclose(p);
    return 0;
}

namespace {

const char* cached(const char* cmd, char* buf, int size, int one_line) {
    if (buf[0] == '\0' && get_cmd_string(cmd, buf, size, one_line) != 0) exit(1);
    return buf;
}

}  // namespace

const char* get_host() {
    static char host[100];
    return cached("hostname | sed 's/[-_]/ /' | awk '{print $1}'", host, sizeof host, 1);
}

const char* get_tulm_longversion() {
    static char version[25600];
    return cached("tulmversion", version, sizeof version, 0);
}

namespace {

// Reads a number from a command's first line; exits with status 1 and the message when there is none.
int number_from(const char* cmd, char* buf, int size, const char* failure) {
    int n = 0;
    if (sscanf(cached(cmd, buf, size, 1), "%d", &n) != 1) {
        fputs(failure, stderr);
        exit(1);
    }
    return n;
}

}  // namespace

int get_num_boards() {
    static char text[100];
    return number_from("tulmctl --boards", text, sizeof text, "Cannot get number of boards\n");
}

// Defines a text getter that runs its command once, in one-line mode, into a buffer of the given size.
#define RINGLAT_TEXT_GETTER(name, size, cmd)         \
    const char* name() {                             \
        static char text[size];                      \
        return cached(cmd, text, sizeof text, 1);    \
    }

RINGLAT_TEXT_GETTER(get_kernel, 256, "uname -r")
RINGLAT_TEXT_GETTER(get_tulmversion, 256, "tulmversion | grep 'Tulm Marrowvale' | awk '{print $3}'")
RINGLAT_TEXT_GETTER(get_cpu_string, 256, "grep 'model name' /proc/cpuinfo | head -1 | cut -d : -f 2")
RINGLAT_TEXT_GETTER(get_tulm_total_memory, 100, "tulmversion | grep 'Total memory' | awk '{print $3}'")
RINGLAT_TEXT_GETTER(get_tulm_memory, 100, "tulmversion | grep 'System memory' | awk '{print $3}'")

int get_sockets() {
    static char text[100];
    return number_from("tulmversion | grep 'Processors' | awk '{print $2}'", text, sizeof text,
                       "Unable to find system configuration (sockets)\n");
}

int get_cores() {
    static char text[100], threads_text[100], cores_text[100], count_text[100];
    static int cores = 0, threads = 1;
    if (cores) return cores * threads;
    const char* t = cached("tulmversion | grep 'Processors' | cut -d : -f 3 | cut -d \\) -f 1", text, sizeof text, 1);
    if (strlen(t) > 9) {
        threads = number_from("tulmversion | grep 'Processors' | cut -d : -f 4 | cut -d \\) -f 1", threads_text,
                              sizeof threads_text, "Unable to find system configuration (threads)\n");
        t = cached("tulmversion | grep 'Processors' | cut -d : -f 3 | cut -d , -f 1", cores_text, sizeof cores_text, 1);
    }
    if (sscanf(t, "%d", &cores) != 1) {
        int count = -1;
        sscanf(cached("tulmversion | grep 'Processors' | grep cores | wc -l", count_text, sizeof count_text, 1), "%d",
               &count);
        if (count != 0) {
            fputs("Unable to find system configuration (cores)\n", stderr);
            exit(1);
        }
        cores = 1;
    }
    return cores * threads;
}

int get_tulm_cpus() { return get_sockets() * get_cores(); }

int get_cpus() { return int(sysconf(_SC_NPROCESSORS_CONF)); }
