// Installer template expander (brand keywords, vendor conditionals) and the template file fixer.
#include "template_fixer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "branding_layout.h"
#include "branding_values.h"
#include "full_io.h"
#include "product.h"
#include "utils_text.h"

namespace {

constexpr int TEMPLATE_WIDTH = 75;
constexpr size_t WORK_PATH_MAX = 255;

struct text_pair {
    std::string a, b;
};

std::string url_value(int slot) {
    std::string_view v = branding_area_string(branding_buffer, BRANDING_SECTION_SIZE, BRANDING_URL_AREA_OFF, slot);
    if (!v.empty()) return std::string(v);
    return BRANDING_DEFAULT_URLS[slot] ? BRANDING_DEFAULT_URLS[slot] : "";
}

std::string hex(const char* fmt, unsigned v1, unsigned v2 = 0) {
    char buf[64];
    snprintf(buf, sizeof buf, fmt, v1, v2);
    return buf;
}

// Fills the keyword rows from the buffer's current values, in the order they are applied.
void fill_template_keyword_table(text_pair rows[14]) {
    unsigned vid = branding_u16(branding_buffer, BRANDING_VENDOR_ID_OFF);
    rows[0] = {"%TULM_VERSION%", KORV_PRODUCT_VERSION};
    rows[1] = {"%PRODUCT_NAME%",
               std::string(branding_area_string(branding_buffer, BRANDING_SECTION_SIZE, BRANDING_NAMES_OFF, 1))};
    rows[2] = {"%VENDOR_NAME%",
               std::string(branding_area_string(branding_buffer, BRANDING_SECTION_SIZE, BRANDING_NAMES_OFF, 0))};
    rows[3] = {"%EULA_URL%", url_value(BRANDING_URL_EULA)};
    rows[4] = {"%SUPPORT_URL%", url_value(BRANDING_URL_SUPPORT)};
    rows[5] = {"%OPENSOURCE_URL%", url_value(BRANDING_URL_OPENSOURCE)};
    rows[6] = {"%SPEC_URL%", url_value(BRANDING_URL_SPEC)};
    rows[7] = {"%IOCOMPAT_URL%", url_value(BRANDING_URL_IOCOMPAT)};
    rows[8] = {"%RELNOTES_URL%", url_value(BRANDING_URL_RELNOTES)};
    rows[9] = {"%VENDOR%", hex("%x", vid)};
    rows[10] = {hex("%%IF %x==%x%%", vid, vid), "%REMOVE_TO_%%"};
    rows[11] = {hex("%%IF %x==", vid), "%REMOVE_TO_ENDIF%"};
    rows[12] = {hex("%%IF %x!=%x%%", vid, vid), "%REMOVE_TO_ENDIF%"};
    rows[13] = {hex("%%IF %x!=", vid), "%REMOVE_TO_%"};
}

const text_pair template_span_table[] = {
    {"%REMOVE_TO_%", "%"},
    {"%REMOVE_TO_ENDIF%", "%ENDIF%"},
    {"%ENDIF", "%"},
};

}  // namespace

int expand_template_keywords(const char* text, int len, char** out, uint32_t* out_size) {
    using rewrite = int (*)(const char*, int, const char*, int, const char*, int, char**, uint32_t*);
    text_pair template_keyword_table[14];
    fill_template_keyword_table(template_keyword_table);
    const char* cur = text;
    int cur_len = len;
    // Runs one row over the current text; the previous text is released unless it is the caller's.
    auto apply = [&](rewrite fn, const text_pair& row) {
        char* next = nullptr;
        uint32_t size = 0;
        int rc = fn(cur, cur_len, row.a.c_str(), static_cast<int>(row.a.size()), row.b.c_str(),
                    static_cast<int>(row.b.size()), &next, &size);
        if (cur != text) free(const_cast<char*>(cur));
        cur = rc == 0 ? next : text;
        cur_len = static_cast<int>(size) - 1;
        return rc == 0;
    };
    for (const text_pair& row : template_keyword_table)
        if (!apply(replace_all_substrings, row)) return 1;
    for (const text_pair& row : template_span_table)
        if (!apply(remove_marked_spans, row)) return 1;
    *out = const_cast<char*>(cur);
    *out_size = static_cast<uint32_t>(cur_len + 1);
    return 0;
}

namespace {

// Writes every piece of the text, wrapped at the template width, followed by a newline; true when all were written.
bool write_wrapped(FILE* out, const char* text) {
    static const char* const newline[] = {"\n", nullptr};
    int count = split_text(text, nullptr, 0, TEMPLATE_WIDTH, newline, 0);
    if (count <= 0) return true;
    char** pieces = static_cast<char**>(calloc(static_cast<size_t>(count), sizeof(char*)));
    if (!pieces) return false;
    bool ok = split_text(text, pieces, count, TEMPLATE_WIDTH, newline, 0) == count;
    for (int i = 0; ok && i < count; i++) ok = fprintf(out, "%s\n", pieces[i]) >= 0;
    free_string_array(pieces, count);
    return ok;
}

// Converts the template's line ends into the working file and closes both; bytes written, 0 on failure (a
// template that could not be read to its end included).
int32_t convert_into(int in_fd, const char* work) {
    int fd = open(work, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        close(in_fd);
        return 0;
    }
    FILE* in = fdopen(in_fd, "rb");
    FILE* out = fdopen(fd, "wb");
    if (!in || !out) {
        if (in)
            fclose(in);
        else
            close(in_fd);
        if (out)
            fclose(out);
        else
            close(fd);
        return 0;
    }
    int32_t n = copy_stream_crlf_to_lf(in, out);
    // The copy also ends at a failed read: what it gave then is only part of the template.
    if (ferror(in)) n = 0;
    fclose(in);
    if (fclose(out) != 0) n = 0;
    return n;
}

// Reads the first n bytes of the working file into a new zero-padded text.
char* read_back(const char* work, int32_t n) {
    int fd = open(work, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    char* text = static_cast<char*>(calloc(static_cast<size_t>(n) + 10, 1));
    if (text && read_full(fd, text, static_cast<size_t>(n)) != n) {
        free(text);
        text = nullptr;
    }
    close(fd);
    return text;
}

}  // namespace

int fix_template_file(const char* path) {
    int in_fd = open(path, O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) return -1;
    struct stat st;
    char work[WORK_PATH_MAX + 1];
    if (fstat(in_fd, &st) != 0 || static_cast<size_t>(snprintf(work, sizeof work, "%s_fixed", path)) > WORK_PATH_MAX) {
        close(in_fd);
        return -1;
    }
    int32_t n = convert_into(in_fd, work);
    if (n <= 0) return -1;
    char* text = read_back(work, n);
    if (!text) return -1;
    char* expanded = nullptr;
    uint32_t size = 0;
    int rc = expand_template_keywords(text, static_cast<int>(strlen(text)), &expanded, &size);
    free(text);
    if (rc != 0) return -1;
    int fd = open(work, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE* out = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!out) {
        if (fd >= 0) close(fd);
        free(expanded);
        return -1;
    }
    bool ok = write_wrapped(out, expanded);
    free(expanded);
    ok = fflush(out) == 0 && ok;
    ok = fchmod(fd, st.st_mode & 07777) == 0 && ok;
    ok = fclose(out) == 0 && ok;
    if (!ok) return -1;
    return rename(work, path) == 0 ? 0 : -1;
}
