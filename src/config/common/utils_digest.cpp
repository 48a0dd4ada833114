// Digests and text conversions of the utility library: MD5, BSD sum, IPv4 as hex, hex dump, months, path folders.
#include "utils_digest.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils_log.h"
#include "utils_md5.h"
#include "utils_text.h"

namespace {

// Shared by every call of myexit_encode_file_name, so each call overwrites the text that an
// earlier returned pointer shows. Its 20 bytes pass the size check of sum_checksum_text, which
// needs more than 5.
char file_name_code[20];

// Both tables are indexed by month - 1. month_number compares only against the lower-case table,
// after it has lowered its own copy of the name.
const char* const months_lower[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                      "jul", "aug", "sep", "oct", "nov", "dec"};
const char* const months_capital[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Sixteen bytes per dump line at three characters each ("xx "). The last, shorter line is padded
// out to this width so that its text column lines up with the full lines above it.
constexpr int HEX_COLUMN = 48;

}  // namespace

// Both outputs are cleared before any check, so a caller sees null and 0 on every failure path. On
// success the caller owns the 33-byte text and releases it with free. A failed allocation returns
// 1 without printing anything.
int md5sum_buffer(const char* text, int len, char** digest, int* size) {
    if (digest) *digest = nullptr;
    if (size) *size = 0;
    if (!text || !digest || !size) {
        printf("invalid function params. [text = %p, buffer = %p, buf_size = %p]\n\n", static_cast<const void*>(text),
               static_cast<void*>(digest), static_cast<void*>(size));
        return 1;
    }
    // A nonzero result from check_string_length rejects the input before any hashing is done.
    if (check_string_length(text, len)) {
        printf("invalid function params.\n\n");
        return 1;
    }
    md5_state s;
    md5_init(&s);
    md5_update(&s, text, static_cast<size_t>(len));
    uint8_t d[16];
    md5_final(&s, d);
    char* out = static_cast<char*>(malloc(33));
    if (!out) return 1;
    // Each snprintf with size 3 writes two digits and a NUL, and the next pass overwrites that
    // NUL. For example, d[0] = 0xab puts "ab\0" into out[0..2]. The last pass leaves the final NUL
    // at out[32].
    for (int i = 0; i < 16; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
    *digest = out;
    *size = 33;
    return 0;
}

// The output buffer is cleared in full, then five zero-padded digits and a NUL are written. That
// is why size must exceed 5.
int sum_checksum_text(const char* text, int len, char* buf, int size) {
    if (!text || !buf) {
        printf("invalid function params. [text = %p, buffer = %p]\n\n", static_cast<const void*>(text),
               static_cast<void*>(buf));
        return 1;
    }
    if (check_string_length(text, len)) {
        printf("invalid input text.\n\n");
        return 1;
    }
    if (size <= 5) {
        printf("insufficient buffer size [buffer_size [%d] < %d]\n\n", size, 5);
        return 1;
    }
    memset(buf, 0, static_cast<size_t>(size));
    unsigned sum = 0;
    // This is a 16-bit rotate right by one, then the byte is added. Because sum stays at or below
    // 0xFFFF, the shift left by 15 moves bit 0 to bit 15. Example: sum 1 with byte 'a' (97) gives
    // 0x8000 + 97 = 0x8061.
    auto add = [&sum](uint8_t byte) { sum = (((sum >> 1) | (sum << 15)) + byte) & 0xFFFF; };
    for (int i = 0; i < len; i++) add(static_cast<uint8_t>(text[i]));
    // A line feed is summed after the text, so the result equals the sum of the text stored as one
    // line.
    add('\n');
    snprintf(buf, 6, "%05u", sum);
    return 0;
}

// A null name, or a failed checksum, gives "" rather than null. The code is only a 16-bit sum, so
// distinct names can share a code.
const char* myexit_encode_file_name(const char* name) {
    if (!name || sum_checksum_text(name, static_cast<int>(strlen(name)), file_name_code, sizeof file_name_code))
        return "";
    UTILS_TRACE("myexit_encode_file_name: %s->%s", name, file_name_code);
    return file_name_code;
}

void ip_to_hexip(const char* text, char* result) {
    int a = 0, b = 0, c = 0, d = 0;
    if (!text || !result) return;
    // Any field that sscanf cannot parse stays 0.
    sscanf(text, "%d.%d.%d.%d", &a, &b, &c, &d);
    uint32_t v = (static_cast<uint32_t>(a) << 24) + (static_cast<uint32_t>(b) << 16) + (static_cast<uint32_t>(c) << 8) +
                 static_cast<uint32_t>(d);
    snprintf(result, 9, "%08X", v);
    UTILS_TRACE("IP=%s HEXIP=%s\n", text, result);
}

// The header line is written even when buf is null or count is not positive. A full line is
// flushed only when a 17th byte arrives, so the final partial or full line is written after the
// loop.
void hex_dump_to_log(const void* buf, int count) {
    char line[128];
    snprintf(line, sizeof line, "printing %d bytes in location %p :\n", count, buf);
    utils_log_write(line, 0);
    if (!buf || count <= 0) {
        utils_log_write("nothing to print.\n", 0);
        return;
    }
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    char hex[HEX_COLUMN + 1], txt[17];
    int used = 0;
    for (int i = 0; i < count; i++) {
        if (used == 16) {
            snprintf(line, sizeof line, "%s %s\n", hex, txt);
            utils_log_write(line, 0);
            used = 0;
        }
        snprintf(hex + 3 * used, 4, "%2.2x ", p[i]);
        txt[used] = p[i] >= 0x20 && p[i] <= 0x7E ? static_cast<char>(p[i]) : '.';
        // Both hex and txt stay NUL-ended after every byte, so either can be printed at any point.
        txt[++used] = '\0';
    }
    // The pad width is 48 - 3 * used. For 20 bytes, the second line holds 4 bytes, so 12 hex
    // characters are followed by 36 blanks.
    snprintf(line, sizeof line, "%s%*s %s\n", hex, HEX_COLUMN - 3 * used, "", txt);
    utils_log_write(line, 0);
}

const char* month_name(int month, int capital) {
    if (month < 1 || month > 12) {
        printf("unknown month %d\n", month);
        return "N/A";
    }
    return capital ? months_capital[month - 1] : months_lower[month - 1];
}

// The name is compared as a whole after lowering, so "JAN" and "Jan" match but "January" does not.
// *month is left unchanged when no name matches.
int month_number(const char* name, int* month) {
    if (!name || !month) {
        printf("invalid function params. [str = %p, month = %p]\n\n", static_cast<const void*>(name),
               static_cast<void*>(month));
        return 1;
    }
    char copy[100];
    copy_bounded(copy, name, sizeof copy);
    for (char* c = copy; *c; c++) *c = static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    for (int i = 0; i < 12; i++) {
        if (strcmp(copy, months_lower[i]) == 0) {
            *month = i + 1;
            return 0;
        }
    }
    return 1;
}

// status is set to 1 up front and becomes 0 only at the very end, so every early return reports
// failure. The caller frees each folder text and then the array.
char** split_path_to_folders(const char* path, int len, int* count, int* status) {
    if (status) *status = 1;
    if (!path || !status || !count) {
        printf("invalid function params. [path = %p, ret_val = %p, num_folders = %p]\n", static_cast<const void*>(path),
               static_cast<void*>(status), static_cast<void*>(count));
        return nullptr;
    }
    if (check_string_length(path, len)) {
        printf("invalid function params.\n\n");
        return nullptr;
    }
    static const char* const slash[] = {"/", nullptr};
    // This first split_text call passes no array and is used only for its count n. The second call
    // fills the n slots that were allocated.
    int n = split_text(path, nullptr, 0, 9999, slash, 0);
    *count = n > 0 ? n : 0;
    if (n <= 0) return nullptr;
    char** folders = static_cast<char**>(calloc(static_cast<size_t>(n), sizeof(char*)));
    if (!folders) {
        UTILS_PERROR("unable to allocate %d bytes for the folder list", n * 8);
        return nullptr;
    }
    *count = split_text(path, folders, n, 9999, slash, 0);
    if (*count < 0) {
        free(folders);
        *count = 0;
        return nullptr;
    }
    // Any '/' that split_text left in a piece is stripped, leaving only the folder name.
    for (int i = 0; i < *count; i++) remove_char(folders[i], '/');
    *status = 0;
    return folders;
}
