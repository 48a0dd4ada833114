/*
 * Reads configuration text into an ini_dict and writes it back. ini_load_stream joins
 * backslash-continued lines, parse_line classifies each one, and every value is stored under
 * "section:key" with both names lowercased, while a section line stores its bare name with no
 * value; that colon is how later calls tell sections from entries. The writer side picks, for each
 * value, a bare, double-quoted or single-quoted line that parse_line reads back to the same text.
 * ini_strip and ini_lowercase return a static buffer that their next call overwrites.
 */
#include "ini_parser.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int LINE_LEN = 1024;              // window of one logical line, final line feed included
constexpr size_t LINE_TEXT = LINE_LEN - 2;  // characters a line holds before its line feed
constexpr size_t KEY_COLUMN = 30;           // width the writer pads keys to

bool is_blank(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// True when text begins with the five hexadecimal numbers of the value that keeps its '#' and ';'.
bool hex_form(const char* text) {
    unsigned h[5];
    // The separators must appear as written, so "1a:2.3#4=>5" qualifies; only the first five
    // numbers are checked, and text after them is allowed.
    return sscanf(text, "%x:%x.%x#%x=>%x", &h[0], &h[1], &h[2], &h[3], &h[4]) == 5;
}

enum class line_kind { empty, comment, section, value, error };

// Strips s in place; returns its new length.
size_t strip_in_place(char* s) {
    size_t len = strlen(s);
    while (len > 0 && is_blank(s[len - 1])) s[--len] = 0;
    size_t lead = 0;
    while (lead < len && is_blank(s[lead])) ++lead;
    memmove(s, s + lead, len - lead + 1);
    return len - lead;
}

void lower_in_place(char* s) {
    for (; *s; ++s)
        if (*s >= 'A' && *s <= 'Z') *s = char(*s - 'A' + 'a');
}

// Classifies one joined line; fills section (only for a named section line), key and value.
line_kind parse_line(const char* input, char* section, char* key, char* value) {
    char line[LINE_LEN + 1];
    // Works on a copy, so the caller's line stays intact for the syntax error message.
    snprintf(line, sizeof line, "%s", input);
    size_t len = strip_in_place(line);
    if (len < 1) return line_kind::empty;
    if (line[0] == '#' || line[0] == ';') return line_kind::comment;
    if (line[0] == '[' && line[len - 1] == ']') {
        // The name ends at the first ']' and is trimmed and lowercased: "[ Net ]" gives "net".
        // "[]" matches nothing and leaves section as it was, which is why an empty name is written
        // as "[ ]".
        sscanf(line, "[%[^]]", section);
        strip_in_place(section);
        lower_in_place(section);
        return line_kind::section;
    }
    // %[^=] takes the key up to the first '=', so keys never hold '=' while values may; each space
    // in the format matches any run of blanks, none included. A double-quoted value needs one
    // character at least and is kept unstripped: name = " a;b " gives " a;b ".
    if (sscanf(line, "%[^=] = \"%[^\"]\"", key, value) == 2) {
        // a double-quoted value is kept exactly as written
    } else if (sscanf(line, "%[^=] = %[^$]", key, value) == 2 && hex_form(value)) {
        // This form is read up to the first '$', so its '#' and ';' survive, and so does any text
        // after them.
        strip_in_place(value);
    } else if (sscanf(line, "%[^=] = '%[^']'", key, value) == 2 || sscanf(line, "%[^=] = %[^;#]", key, value) == 2) {
        // A single-quoted value, else an unquoted one cut at the first ';' or '#', is trimmed: k =
        // abc ; note gives "abc".
        strip_in_place(value);
    } else if (sscanf(line, "%[^=] = %[;#]", key, value) == 2 || sscanf(line, "%[^=] %[=]", key, value) == 2) {
        // A '=' followed only by a comment, or by nothing, as in "k =", gives an entry with an
        // empty value.
        strip_in_place(key);
        lower_in_place(key);
        value[0] = 0;
        return line_kind::value;
    } else {
        // A line without '=', or one starting with it, is a syntax error.
        return line_kind::error;
    }
    strip_in_place(key);
    lower_in_place(key);
    // An unquoted "" or '' stands for an empty value, since the quoted patterns need a character
    // between their quotes.
    if (strcmp(value, "\"\"") == 0 || strcmp(value, "''") == 0) value[0] = 0;
    return line_kind::value;
}

// True when the reader gives v back from the bare line of a key; bracket_key: the key begins with '['.
bool bare_reads_back(bool bracket_key, const char* v) {
    size_t n = strlen(v);
    // An empty value is written as "key = ", and the bare '=' pattern reads it back as empty.
    if (n == 0) return true;
    // Blanks at either end would be stripped on reading, and a line feed would split the line.
    if (is_blank(v[0]) || is_blank(v[n - 1]) || strchr(v, '\n')) return false;
    if (v[n - 1] == '\\' || (bracket_key && v[n - 1] == ']')) return false;  // a continuation, a section line
    if (v[0] == '"' && v[1] && v[1] != '"') return false;                    // the double-quoted form
    // A five-number value is read up to the first '$', so it comes back whole unless it holds one;
    // the quote and comment tests below do not apply to it.
    if (hex_form(v)) return !strchr(v, '$');
    if (v[0] == '\'' && v[1] && v[1] != '\'') return false;  // the single-quoted form
    if (strpbrk(v, ";#")) return false;                      // a comment
    // A literal "" or '' would be read back as empty.
    return strcmp(v, "\"\"") != 0 && strcmp(v, "''") != 0;
}

// True when the reader gives v back from a line that holds it between double quotes.
bool double_reads_back(const char* v) { return *v && !strpbrk(v, "\"\n") && strcmp(v, "''") != 0; }

// True when the reader gives v back from a line that holds it between single quotes.
bool single_reads_back(const char* v) {
    size_t n = strlen(v);
    // A single-quoted value is stripped on reading, so blanks at its ends are refused, and a
    // literal "" inside single quotes would come back empty.
    return n > 0 && !strpbrk(v, "'\n") && !is_blank(v[0]) && !is_blank(v[n - 1]) && strcmp(v, "\"\"") != 0;
}

}  // namespace

ini_line_form ini_written_form(const char* section, const char* key, const char* value) {
    const char* k = key;
    while (is_blank(*k)) ++k;
    size_t klen = strlen(k);
    while (klen > 0 && is_blank(k[klen - 1])) --klen;
    if (klen == 0) return ini_line_form::empty_key;
    if (*k == '#' || *k == ';') return ini_line_form::comment_key;
    ini_line_form form = bare_reads_back(*k == '[', value) ? ini_line_form::bare
                         : double_reads_back(value)        ? ini_line_form::double_quoted
                         : single_reads_back(value)        ? ini_line_form::single_quoted
                                                           : ini_line_form::no_form;
    if (form == ini_line_form::no_form) return form;
    // Matches the load, which reports a "section:key" longer than LINE_LEN characters as a syntax
    // error.
    if (strlen(section) + 1 + strlen(key) > size_t(LINE_LEN)) return ini_line_form::name_too_long;
    size_t quotes = form == ini_line_form::bare ? 0 : 2;
    // Keys are padded to KEY_COLUMN and followed by " = ": a 30-character key with a 989-character
    // bare value takes exactly 1022 characters, while the same value quoted takes 1024 and is too
    // long.
    if (std::max(strlen(key), KEY_COLUMN) + 3 + strlen(value) + quotes > LINE_TEXT) return ini_line_form::line_too_long;
    return form;
}

ini_section_form ini_written_section(const char* name) {
    // A ':' would make the name look like an entry, a ']' would end it early, and "[name]" must
    // fit LINE_TEXT.
    if (strchr(name, ':')) return ini_section_form::colon;
    if (strchr(name, ']')) return ini_section_form::bracket;
    if (strchr(name, '\n')) return ini_section_form::line_feed;
    if (strlen(name) + 2 > LINE_TEXT) return ini_section_form::too_long;
    return *name ? ini_section_form::line : ini_section_form::blank;
}

std::string ini_typed_name(const std::string& text) {
    std::string name = text;
    name.resize(strip_in_place(name.data()));
    return name;
}

std::string ini_typed_value(const std::string& text) {
    const std::string t = ini_typed_name(text);
    const char q = t.empty() ? 0 : t[0];
    // The text is unwrapped only when, once trimmed, it starts with a quote whose next occurrence
    // is its last character: 'ab ' gives "ab", while "a"b" and "x come back unchanged and
    // untrimmed.
    if (t.size() < 2 || (q != '"' && q != '\'') || t.find(q, 1) != t.size() - 1) return text;
    const std::string inside = t.substr(1, t.size() - 2);
    return q == '\'' ? ini_typed_name(inside) : inside;
}

char* ini_strip(const char* s) {
    // Text past LINE_LEN characters is cut.
    static char buf[LINE_LEN + 1];
    if (!s) return nullptr;
    snprintf(buf, sizeof buf, "%s", s);
    strip_in_place(buf);
    return buf;
}

char* ini_lowercase(const char* s) {
    static char buf[LINE_LEN + 1];
    if (!s) return nullptr;
    size_t i = 0;
    for (; i < size_t(LINE_LEN) && s[i]; ++i) buf[i] = (s[i] >= 'A' && s[i] <= 'Z') ? char(s[i] - 'A' + 'a') : s[i];
    buf[i] = 0;
    return buf;
}

ini_dict* ini_load(const char* path) {
    FILE* in = fopen(path, "r");
    if (!in) {
        fprintf(stderr, "iniparser: cannot open %s\n", path);
        return nullptr;
    }
    ini_dict* d = ini_load_stream(in, path);
    fclose(in);
    return d;
}

ini_dict* ini_load_stream(FILE* in, const char* name) {
    ini_dict* d = ini_dict_new(0);
    if (!d) return nullptr;
    char line[LINE_LEN + 1] = {};
    char section[LINE_LEN + 1] = {};
    char key[LINE_LEN + 1];
    char value[LINE_LEN + 1];
    char entry[2 * LINE_LEN + 2];
    int lineno = 0, errs = 0, last = 0;

    // The read size shrinks by what the joined line already holds, so a joined line never outgrows
    // the buffer, and a continuation overwrites its own backslash.
    while (fgets(line + last, LINE_LEN - last, in)) {
        ++lineno;
        int len = int(strlen(line)) - 1;
        // A buffer of at most one character, such as a bare line feed, is skipped.
        if (len <= 0) continue;
        // A physical line that does not end in a line feed fails the whole load with null.
        if (line[len] != '\n') {
            fprintf(stderr, "iniparser: input line too long in %s (%d)\n", name, lineno);
            ini_dict_delete(d);
            return nullptr;
        }
        while (len >= 0 && is_blank(line[len])) line[len--] = 0;
        if (len < 0) len = 0;
        // Trailing blanks and the line feed are already cut, so "k = ab\" followed by spaces still
        // continues; with "cd" on the next line the joined text is "k = abcd".
        if (line[len] == '\\') {
            last = len;
            continue;
        }
        key[0] = value[0] = 0;
        switch (parse_line(line, section, key, value)) {
        case line_kind::empty:
        case line_kind::comment:
            break;
        case line_kind::section:
            // section keeps its name for the entries that follow; lines before any header are
            // stored as ":key".
            errs = ini_dict_set(d, section, nullptr);
            break;
        case line_kind::value: {
            // Entry names join section and key, as in "net:ip"; one longer than LINE_LEN
            // characters is reported as a syntax error.
            int n = snprintf(entry, sizeof entry, "%s:%s", section, key);
            if (n > LINE_LEN) goto syntax_error;
            errs = ini_dict_set(d, entry, value);
            break;
        }
        case line_kind::error:
        syntax_error:
            fprintf(stderr, "iniparser: syntax error in %s (%d):\n", name, lineno);
            fprintf(stderr, "-> %s\n", line);
            errs++;
            break;
        }
        memset(line, 0, sizeof line);
        last = 0;
        // A negative errs comes only from a failed ini_dict_set, and the load stops at once.
        if (errs < 0) {
            fprintf(stderr, "iniparser: memory allocation failure\n");
            ini_dict_delete(d);
            return nullptr;
        }
    }
    if (errs) {
        ini_dict_delete(d);
        return nullptr;
    }
    return d;
}

int ini_section_count(const ini_dict* d) {
    if (!d) return -1;
    int n = 0;
    for (int32_t i = 0; i < d->size; ++i)
        if (d->keys[i] && !strchr(d->keys[i], ':')) ++n;
    return n;
}

const char* ini_section_name(const ini_dict* d, int n) {
    if (!d || n < 0) return nullptr;
    for (int32_t i = 0; i < d->size; ++i) {
        if (!d->keys[i] || strchr(d->keys[i], ':')) continue;
        // n counts down over section keys in slot order, so names follow the slots, not the text.
        if (n-- == 0) return d->keys[i];
    }
    return nullptr;
}

// True when key is "<section>:..." with section compared exactly.
static bool in_section(const char* key, const char* section, size_t seclen) {
    // The ':' test keeps section "net" from matching "network:ip".
    return strncmp(key, section, seclen) == 0 && key[seclen] == ':';
}

void ini_dump_section(const ini_dict* d, const char* section, FILE* out) {
    if (!d || !out || !section || !ini_has_entry(d, section)) return;
    size_t seclen = strlen(section);
    fprintf(out, "\n[%s]\n", ini_written_section(section) == ini_section_form::blank ? " " : section);
    for (int32_t i = 0; i < d->size; ++i) {
        if (!d->keys[i] || !in_section(d->keys[i], section, seclen)) continue;
        const char* key = d->keys[i] + seclen + 1;
        const char* value = d->values[i] ? d->values[i] : "";
        ini_line_form form = ini_written_form(section, key, value);
        const char* quote = form == ini_line_form::double_quoted   ? "\""
                            : form == ini_line_form::single_quoted ? "'"
                                                                   : "";
        // The width 30 must equal KEY_COLUMN for ini_written_form's length check to hold; any form
        // other than the two quoted ones is written bare.
        fprintf(out, "%-30s = %s%s%s\n", key, quote, value, quote);
    }
    fputs("\n", out);
}

void ini_dump(const ini_dict* d, FILE* out) {
    if (!d || !out) return;
    int nsec = ini_section_count(d);
    // With no section lines at all, every entry is written as a raw "key = value" line.
    if (nsec < 1) {
        for (int32_t i = 0; i < d->size; ++i)
            if (d->keys[i]) fprintf(out, "%s = %s\n", d->keys[i], d->values[i] ? d->values[i] : "");
        return;
    }
    for (int i = 0; i < nsec; ++i) ini_dump_section(d, ini_section_name(d, i), out);
    fputs("\n", out);
}

void ini_dump_entries(const ini_dict* d, FILE* out) {
    if (!d || !out) return;
    for (int32_t i = 0; i < d->size; ++i) {
        if (!d->keys[i]) continue;
        if (d->values[i])
            fprintf(out, "[%s]=[%s]\n", d->keys[i], d->values[i]);
        else
            fprintf(out, "[%s]=UNDEF\n", d->keys[i]);
    }
}

const char* ini_get_string(const ini_dict* d, const char* key, const char* def) {
    if (!d || !key) return def;
    // Stored keys are lowercase, so key is lowercased too, through ini_lowercase's static buffer.
    return ini_dict_get(d, ini_lowercase(key), def);
}

// Marks "no entry or no value" apart from every stored value.
static const char* const NO_VALUE = "\x01";

int32_t ini_get_int(const ini_dict* d, const char* key, int32_t def) {
    const char* v = ini_get_string(d, key, NO_VALUE);
    // An entry without a value, such as a section line, also gives def.
    if (!v || v == NO_VALUE) return def;
    // Base 0 reads "0x10" as 16 and "010" as 8; text that is no number gives 0, not def; only the
    // low 32 bits are kept, so where long has 64 bits "0xFFFFFFFF" gives -1.
    return int32_t(uint32_t(strtol(v, nullptr, 0)));
}

double ini_get_double(const ini_dict* d, const char* key, double def) {
    const char* v = ini_get_string(d, key, NO_VALUE);
    if (!v || v == NO_VALUE) return def;
    return atof(v);
}

int32_t ini_get_boolean(const ini_dict* d, const char* key, int32_t def) {
    const char* v = ini_get_string(d, key, NO_VALUE);
    if (!v || v == NO_VALUE) return def;
    // The v[0] test is needed because strchr also finds the terminator, which would match an empty
    // value; "yes" gives 1, "false" gives 0, and "" or "maybe" give def.
    if (strchr("yYtT1", v[0]) && v[0]) return 1;
    if (strchr("nNfF0", v[0]) && v[0]) return 0;
    return def;
}

// A section line, stored with a null value, counts as an entry, since only the sentinel pointer
// means absent.
int ini_has_entry(const ini_dict* d, const char* key) { return ini_get_string(d, key, NO_VALUE) != NO_VALUE ? 1 : 0; }

int ini_set(ini_dict* d, const char* key, const char* val) { return ini_dict_set(d, ini_lowercase(key), val); }

void ini_unset(ini_dict* d, const char* key) { ini_dict_unset(d, ini_lowercase(key)); }

int ini_section_key_count(const ini_dict* d, const char* section) {
    // Without the section's own entry the count is 0, even when keys carry its prefix.
    if (!d || !section || !ini_has_entry(d, section)) return 0;
    size_t seclen = strlen(section);
    int n = 0;
    for (int32_t i = 0; i < d->size; ++i)
        if (d->keys[i] && in_section(d->keys[i], section, seclen)) ++n;
    return n;
}

const char** ini_section_keys(const ini_dict* d, const char* section) {
    if (!d || !section || !ini_has_entry(d, section)) return nullptr;
    int n = ini_section_key_count(d, section);
    // The extra zeroed slot ends the array with a null; the strings belong to the dictionary and
    // stay valid only while their entries do.
    const char** keys = static_cast<const char**>(calloc(size_t(n) + 1, sizeof(char*)));
    if (!keys) return nullptr;
    size_t seclen = strlen(section);
    int j = 0;
    for (int32_t i = 0; i < d->size; ++i)
        if (d->keys[i] && in_section(d->keys[i], section, seclen)) keys[j++] = d->keys[i];
    return keys;
}

void ini_free(ini_dict* d) { ini_dict_delete(d); }
