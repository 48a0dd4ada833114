// Directory listing, text tables and pointer slot arrays of the utility library.
#include "utils_dir.h"

#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils_log.h"
#include "utils_text.h"

namespace {

// The blank-filled work field holds 255 bytes, so every cut or padded text is at most 254
// characters long.
constexpr int WORK_FIELD = 254;  // characters a table text holds before its NUL

}  // namespace

// Each set flag ORs in its dirent type code. For example, flags 1 yields DT_REG.
int entry_type_code(int flags) {
    int code = 0;
    if (flags & 1) code |= DT_REG;
    if (flags & 2) code |= DT_LNK;
    if (flags & 4) code |= DT_DIR;
    return code;
}

// The array grows by one slot per match. Each entry is a malloc'd "dir/name", and the caller frees
// every entry and then the array. Names starting with '.' are skipped, which also covers "." and
// "..". After an allocation failure the entries gathered so far are still returned, with *count
// and status 1.
char** list_directory_entries(const char* dir, int len, int flags, int* count, int* status) {
    if (!count || !status) {
        printf("invalid function params. [num_files = %p, ret_val = %p]\n\n", static_cast<void*>(count),
               static_cast<void*>(status));
        return nullptr;
    }
    *status = 1;
    if (check_string_length(dir, len)) {
        printf("invalid function params\n\n");
        return nullptr;
    }
    *count = 0;
    DIR* d = opendir(dir);
    if (!d) {
        UTILS_PERROR("unable to open directory %s", dir);
        return nullptr;
    }
    UTILS_TRACE("+++ reading dir %s", dir);
    const int want = entry_type_code(flags);
    char** list = nullptr;
    int failed = 0;
    while (struct dirent* e = readdir(d)) {
        if (e->d_type != want || e->d_name[0] == '.') continue;
        UTILS_TRACE("found file %s", e->d_name);
        size_t bytes = (static_cast<size_t>(*count) + 1) * sizeof(char*);
        char** grown = static_cast<char**>(realloc(list, bytes));
        if (!grown) {
            UTILS_PERROR("unable to allocate enough memory for files [size = %d]", static_cast<int>(bytes));
            failed = 1;
            break;
        }
        list = grown;
        // Two extra bytes cover the '/' and the NUL.
        size_t n = strlen(dir) + strlen(e->d_name) + 2;
        char* path = static_cast<char*>(malloc(n));
        if (!path) {
            UTILS_PERROR("unable to allocate %d bytes", static_cast<int>(n));
            failed = 1;
            break;
        }
        snprintf(path, n, "%s/%s", dir, e->d_name);
        list[(*count)++] = path;
        UTILS_TRACE("found device %s under %s", e->d_name, dir);
    }
    if (!failed && *count == 0) UTILS_TRACE("no appropriate files found under %s", dir);
    *status = failed;
    closedir(d);
    // When nothing matched, the array is freed and null is returned, even if an allocation failed
    // first.
    if (*count == 0) {
        free(list);
        return nullptr;
    }
    return list;
}

// The result is cut at the first stop at or above the text length, or at the last stop when none
// is that large. Example with stops {8,16,24}: "hello world" (11 characters) becomes 16 characters
// with 5 trailing blanks; a 30-character text is cut to 24. With no stops the result is "". The
// caller frees the strdup'd text.
char* pad_to_column(const char* text, const int* stops, int n, int trim) {
    const char* t = text ? text : "";
    int len = trim ? trimmed_length(t) : static_cast<int>(strlen(t));
    if (len > WORK_FIELD) len = WORK_FIELD;
    char field[WORK_FIELD + 1];
    memset(field, ' ', sizeof field);
    memcpy(field, t, static_cast<size_t>(len));
    int c = 0;
    if (stops && n > 0) {
        c = stops[n - 1];
        for (int i = 0; i < n; i++) {
            if (stops[i] >= len) {
                c = stops[i];
                break;
            }
        }
    }
    if (c < 0) c = 0;
    if (c > WORK_FIELD) c = WORK_FIELD;
    field[c] = '\0';
    return strdup(field);
}

// m is the largest offset of a first blank among all texts. Each text with a blank gets m - k
// extra blanks before that blank. Example: for "ab cd" and "abcd ef", m = 4, so the first becomes
// "ab   cd". Texts without a blank are copied as they are. Null texts leave null slots.
char** align_after_first_word(char* const* texts, int count) {
    if (count <= 0 || !texts) return nullptr;
    char** out = static_cast<char**>(calloc(static_cast<size_t>(count), sizeof(char*)));
    if (!out) return nullptr;
    long m = -1;
    for (int i = 0; i < count; i++) {
        const char* b = texts[i] ? strchr(texts[i], ' ') : nullptr;
        if (b && b - texts[i] > m) m = b - texts[i];
    }
    for (int i = 0; i < count; i++) {
        if (!texts[i]) continue;
        const char* b = strchr(texts[i], ' ');
        if (!b) {
            out[i] = strdup(texts[i]);
            continue;
        }
        long k = b - texts[i];
        std::string s(texts[i], static_cast<size_t>(k));
        s.append(static_cast<size_t>(m - k), ' ');
        s += b;
        out[i] = strdup(s.c_str());
    }
    return out;
}

void clear_slots(void** slots, int count) {
    for (int i = 0; slots && i < count; i++) slots[i] = nullptr;
}

// Only the first empty slot is filled, so filling slots from the front keeps them packed.
void put_in_free_slot(void** slots, int count, void* ptr) {
    for (int i = 0; slots && i < count; i++) {
        if (!slots[i]) {
            slots[i] = ptr;
            return;
        }
    }
    printf("no more room for this data\n\n");
}

// Only the first match is removed. Later slots shift down by one and the last slot is emptied,
// which keeps occupied slots packed at the front.
void remove_from_slots(void** slots, int count, void* ptr) {
    for (int i = 0; slots && i < count; i++) {
        if (slots[i] == ptr) {
            for (int j = i; j + 1 < count; j++) slots[j] = slots[j + 1];
            slots[count - 1] = nullptr;
            return;
        }
    }
}
