#include "command_line.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

int parse_options(int argc, char** argv, settings& s) {
    opterr = 0;
    int ch;
    while ((ch = getopt(argc, argv, "b:c:l:m:n:o:s:hpvt")) != -1) {
        switch (ch) {
        case 'b': s.use_boards = int(atol(optarg)); break;
        case 'c': s.first_cpu = int(atol(optarg)); s.cpu_specified = 1; break;
        case 'l': s.load_stress = int(atol(optarg)); break;
        case 'm': s.cpus_per_board = int(atol(optarg)); break;
        case 'n': s.ncpus = atol(optarg); break;
        case 's': s.num_streams = int(atol(optarg)); break;
        case 'p': s.prefetch_order = 1; break;
        case 't': s.ignore_threads = 1; break;
        case 'v': s.display_topology = 1; break;
        case 'o': {
            FILE* f = fopen(optarg, "w");
            if (!f) {
                fprintf(stderr, "ERROR: Unable to open output file %s: %s\n", optarg, strerror(errno));
                return 1;
            }
            if (s.out && s.out != stdout) fclose(s.out);
            s.out = f;
            break;
        }
        default: fputs(USAGE, stdout); return 1;
        }
    }
    if (!s.out) s.out = stdout;
    return -1;
}

void apply_board_rule(settings& s, int numa_boards, int numa_cpus_per_board) {
    long boards;
    if (s.use_boards > 0 && s.cpus_per_board > 0) {
        boards = s.use_boards;
        s.ncpus = boards * long(s.cpus_per_board);
    } else if (s.use_boards > 0 && s.ncpus > 0) {
        boards = s.use_boards;
        long per_board = s.ncpus / boards;
        s.cpus_per_board = per_board > INT_MAX ? INT_MAX : int(per_board);
    } else if (s.cpus_per_board > 0 && s.ncpus > 0) {
        boards = s.ncpus / s.cpus_per_board;
    } else {
        boards = numa_boards;
        s.cpus_per_board = numa_cpus_per_board;
        s.ncpus = long(numa_boards) * numa_cpus_per_board;
    }
    s.boards = boards > 1000000 ? 1000000 : int(boards);
}

void apply_limits(settings& s) {
    if (s.boards > 64) s.boards = 64;
    if (s.use_boards > 0 && s.use_boards < s.boards) s.boards = s.use_boards;
    if (s.num_streams > s.boards) s.num_streams = s.boards;
    if (s.load_stress > 256) s.load_stress = 256;
    if (s.cpus_per_board > 0 && s.first_cpu >= 0) {
        int base = s.first_cpu % s.cpus_per_board;
        if (base + s.load_stress > s.cpus_per_board) s.load_stress = s.cpus_per_board - base;
    }
}

int check_run_shape(const settings& s, size_t map_size, std::string& err) {
    char buf[200];
    if (s.cpus_per_board < 1) {
        err = "ERROR: Unable to determine number of CPUs per board.\n";
    } else if (s.num_streams < 1) {
        err = "ERROR: The number of streams must be at least 1.\n";
    } else if (s.load_stress < 1) {
        err = "ERROR: The load must be at least 1.\n";
    } else if (s.first_cpu < 0 || s.first_cpu >= s.cpus_per_board) {
        snprintf(buf, sizeof buf, "ERROR: First CPU %d is not one of the %d CPUs per board.\n", s.first_cpu,
                 s.cpus_per_board);
        err = buf;
    } else if (size_t(s.boards) * size_t(s.cpus_per_board) > map_size) {
        snprintf(buf, sizeof buf, "ERROR: %d boards of %d CPUs need more CPUs than the %zu the topology provides.\n",
                 s.boards, s.cpus_per_board, map_size);
        err = buf;
    } else {
        return 0;
    }
    return 1;
}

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
