// Fuzzes the template expander and the wrapping split: the first bytes fill the branding values, the rest is the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "branding_values.h"
#include "template_fixer.h"
#include "utils_text.h"

// Standard output goes to /dev/null for the whole run; if freopen fails, fuzzing still starts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The branding buffer is cleared for every input, so no bytes from an earlier input carry into
    // this one.
    memset(branding_buffer, 0, sizeof branding_buffer);
    // The head is at most 64 bytes. The first 43 go to the start of the buffer and the rest go at
    // the URL area. For example, with size 50, 43 bytes are copied first and then 7 at
    // BRANDING_URL_AREA_OFF.
    size_t head = size < 64 ? size : 64;
    memcpy(branding_buffer, data, head < 43 ? head : 43);
    if (head > 43) memcpy(branding_buffer + BRANDING_URL_AREA_OFF, data + 43, head - 43);
    std::string text(reinterpret_cast<const char*>(data + head), size - head);
    // The text is cut at its first NUL, so its size matches the C string the expander reads.
    text.resize(strlen(text.c_str()));
    char* out = nullptr;
    uint32_t out_size = 0;
    if (expand_template_keywords(text.c_str(), static_cast<int>(text.size()), &out, &out_size) == 0) {
        // The reported size must count exactly the text plus its terminating NUL.
        if (strlen(out) + 1 != out_size) abort();
        static const char* const nl[] = {"\n", nullptr};
        // The first call, with no array, only counts the pieces. The second call must fill the
        // same number, and none may exceed 75 characters.
        int n = split_text(out, nullptr, 0, 75, nl, 0);
        if (n > 0) {
            char** pieces = static_cast<char**>(calloc(static_cast<size_t>(n), sizeof(char*)));
            if (split_text(out, pieces, n, 75, nl, 0) != n) abort();
            for (int i = 0; i < n; i++)
                if (strlen(pieces[i]) > 75) abort();
            free_string_array(pieces, n);
        }
        free(out);
    }
    return 0;
}
