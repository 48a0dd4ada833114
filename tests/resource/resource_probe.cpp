// resource_probe: drives the resource unit step by step for its tests, one line of output per step.
//   map | mapall | unmap | rows | fds | debug | rev N | status OFF | wstatus OFF VALUE
//   read128 OFF | write128 OFF LO HI | version
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "resource.h"

namespace {

unsigned long long num(const char* s) { return strtoull(s, nullptr, 0); }

// Open descriptors (counted from the first call on) and mappings of /dev/mem of this process.
void print_fds() {
    static int base = -1;
    int fds = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++fds;
        closedir(d);
        --fds;  // the directory's own descriptor
    }
    int maps = 0;
    std::ifstream in("/proc/self/maps");
    for (std::string line; std::getline(in, line);)
        if (line.find("/dev/mem") != std::string::npos) ++maps;
    if (base < 0) base = fds;
    printf("fds=+%d devmem-maps=%d\n", fds - base, maps);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string op = argv[i];
        auto arg = [&](int k) { return i + k < argc ? argv[i + k] : "0"; };
        if (op == "map") {
            printf("map=%d\n", map_hwi_resources());
        } else if (op == "mapall") {
            printf("mapall=%d\n", resource_map_all());
        } else if (op == "unmap") {
            unmap_hwi_resources();
            printf("unmapped\n");
        } else if (op == "rows") {
            for (const auto& r : resource_bar)
                printf("%s %s size=0x%llx fd=%s\n", r.name, r.addr ? "mapped" : "none", (unsigned long long)r.size,
                       r.fd >= 0 ? "open" : "none");
            printf("count=%d\n", resource_bar_count);
        } else if (op == "fds") {
            print_fds();
        } else if (op == "debug") {
            hwi_debug = 1;
        } else if (op == "rev") {
            printf("rev_ge(%s)=%d\n", arg(1), resource_rev_ge(int(num(arg(1)))));
            ++i;
        } else if (op == "status") {
            printf("status=0x%llx\n", (unsigned long long)READ_BOARD_STATUS(uint32_t(num(arg(1)))));
            ++i;
        } else if (op == "wstatus") {
            WRITE_BOARD_STATUS(uint32_t(num(arg(1))), num(arg(2)));
            i += 2;
        } else if (op == "read128") {
            uint64_t h[2];
            READ128(uint32_t(num(arg(1))), h);
            printf("read128=0x%016llx 0x%016llx\n", (unsigned long long)h[0], (unsigned long long)h[1]);
            ++i;
        } else if (op == "write128") {
            WRITE128(uint32_t(num(arg(1))), num(arg(2)), num(arg(3)));
            i += 3;
        } else if (op == "version") {
            uint32_t a, b, c, d;
            get_tulm_numeric_version(&a, &b, &c, &d);
            printf("version=%u.%u.%u.%u\n", a, b, c, d);
        } else {
            fprintf(stderr, "resource_probe: unknown step %s\n", op.c_str());
            return 2;
        }
    }
    return 0;
}
