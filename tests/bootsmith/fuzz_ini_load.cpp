// Feeds arbitrary text to the INI loader, then dumps and reloads what it accepted.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ini_parser.h"

// The loader reports every syntax error on stderr; while it runs, stderr points here. Sanitizer reports
// and the fuzzer's own lines use descriptor 2 directly and stay visible.
static FILE* quiet;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet = fopen("/dev/null", "w");
    if (!quiet) abort();
    return 0;
}

static ini_dict* load_bytes(const void* data, size_t size) {
    if (size == 0) return nullptr;
    FILE* in = fmemopen(const_cast<void*>(data), size, "r");
    if (!in) return nullptr;
    ini_dict* d = ini_load_stream(in, "fuzz");
    fclose(in);
    return d;
}

static void exercise(const uint8_t* data, size_t size) {
    ini_dict* d = load_bytes(data, size);
    if (!d) return;
    char* text = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&text, &len);
    if (out) {
        ini_dump(d, out);
        fclose(out);
        ini_free(load_bytes(text, len));
        free(text);
    }
    ini_get_int(d, "tulm:vmid", 0);
    ini_get_boolean(d, "tulm:sm", 0);
    ini_free(d);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* saved = stderr;
    stderr = quiet;
    exercise(data, size);
    stderr = saved;
    return 0;
}
