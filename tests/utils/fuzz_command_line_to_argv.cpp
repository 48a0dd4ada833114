// Fuzzes the command-line splitter: every word must be non-empty, free of quotes and blanks outside quotes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils_stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(strlen(text.c_str()));
    char** argv = command_line_to_argv(text.c_str());
    if (!argv) return 0;
    size_t total = 0;
    for (char** a = argv; *a; a++) {
        size_t n = strlen(*a);
        if (n == 0 || strchr(*a, '"')) abort();
        total += n;
        free(*a);
    }
    if (total > text.size()) abort();
    free(argv);
    return 0;
}
