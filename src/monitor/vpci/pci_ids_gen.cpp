// Build-time generator: turns a pci.ids list into the constant PCI name table.
// Usage: pci_ids_gen INPUT OUTPUT SYMBOL
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct gen_state {
    const char* input;
    std::string body;  // generated rows
    unsigned long line_no = 0;
    unsigned vendor = 0;  // current vendor id
    unsigned device = 0;  // current device id
    bool have_vendor = false;
    bool have_device = false;
    bool skip_group = false;  // rows under vendor 0000, which the end row would shadow
};

int fail(const gen_state& st, const char* what) {
    std::fprintf(stderr, "pci_ids_gen: %s:%lu: %s\n", st.input, st.line_no, what);
    return -1;
}

// Parses exactly four hex digits at p.
bool hex4(const char* p, unsigned* out) {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        char c = p[i];
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    *out = v;
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The name after the ids: leading and trailing blanks dropped.
std::string name_after(const char* p) {
    while (is_blank(*p)) ++p;
    std::string s(p);
    while (!s.empty() && is_blank(s.back())) s.pop_back();
    return s;
}

// A C string literal with the name's bytes: quotes and backslashes escaped, other bytes outside
// printable ASCII (UTF-8 sequences included) written as octal escapes so that they stay byte for byte.
std::string literal(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F || c == '?') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A row's name: the literal, or nullptr for a nameless row (the lookup then takes the name above).
std::string name_or_null(const std::string& s) { return s.empty() ? "nullptr" : literal(s); }

void emit(gen_state& st, unsigned v, unsigned d, unsigned sv, unsigned sd, const std::string& vname,
          const std::string& dname) {
    char ids[64];
    std::snprintf(ids, sizeof ids, "{0x%04x,0x%04x,0x%04x,0x%04x,", v, d, sv, sd);
    st.body += ids + vname + "," + dname + "},\n";
}

// Handles one line of the list: 1 at the class section, 0 when the line is done, -1 when it is malformed.
int gen_line(gen_state& st, const char* line) {
    const char* p = line;
    while (is_blank(*p)) ++p;
    if (*p == '\0' || *p == '#') return 0;
    if (line[0] == 'C' && line[1] == ' ') return 1;

    unsigned a, b;
    if (line[0] != '\t') {
        if (!hex4(line, &a) || !is_blank(line[4])) return fail(st, "malformed vendor line");
        st.vendor = a;
        st.have_vendor = true;
        st.have_device = false;
        st.skip_group = (a == 0);
        if (!st.skip_group) emit(st, a, 0xFFFF, 0xFFFF, 0xFFFF, literal(name_after(line + 4)), "\"\"");
    } else if (line[1] != '\t') {
        if (!st.have_vendor) return fail(st, "device line before any vendor");
        if (!hex4(line + 1, &a) || !is_blank(line[5])) return fail(st, "malformed device line");
        st.device = a;
        st.have_device = true;
        if (!st.skip_group) emit(st, st.vendor, a, 0xFFFF, 0xFFFF, "nullptr", name_or_null(name_after(line + 5)));
    } else {
        if (!st.have_device) return fail(st, "subsystem line before any device");
        if (!hex4(line + 2, &a) || line[6] != ' ' || !hex4(line + 7, &b) || (line[11] != '\0' && !is_blank(line[11])))
            return fail(st, "malformed subsystem line");
        if (!st.skip_group) emit(st, st.vendor, st.device, a, b, "nullptr", name_or_null(name_after(line + 11)));
    }
    return 0;
}

// Reads the whole list into st.body; 0 on success.
int gen_rows(gen_state& st, std::FILE* in) {
    std::string line;
    int c;
    for (;;) {
        line.clear();
        while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
        if (c == EOF && line.empty()) break;
        ++st.line_no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find('\0') != std::string::npos) return fail(st, "NUL byte in line");
        int r = gen_line(st, line.c_str());
        if (r < 0) return -1;
        if (r == 1 || c == EOF) break;
    }
    if (std::ferror(in)) return fail(st, "read error");
    return 0;
}

bool valid_symbol(const char* s) {
    if (!*s || (*s >= '0' && *s <= '9')) return false;
    for (; *s; ++s)
        if (!((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z') || (*s >= '0' && *s <= '9') || *s == '_'))
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || !valid_symbol(argv[3])) {
        std::fprintf(stderr, "usage: pci_ids_gen INPUT OUTPUT SYMBOL\n");
        return 2;
    }
    gen_state st;
    st.input = argv[1];
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::fprintf(stderr, "pci_ids_gen: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    int r = gen_rows(st, in);
    std::fclose(in);
    if (r != 0) return 1;

    std::string text =
        "// Generated by pci_ids_gen from the pci.ids list; do not edit.\n"
        "#include \"pci_ids.h\"\n\n"
        "extern const pci_ids_entry " +
        std::string(argv[3]) + "[] = {\n" + st.body + "{0x0000,0x0000,0x0000,0x0000,\"Unknown\",\"Unknown\"},\n};\n";

    std::string tmp = std::string(argv[2]) + ".tmp";
    std::FILE* out = std::fopen(tmp.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "pci_ids_gen: cannot create %s: %s\n", tmp.c_str(), std::strerror(errno));
        return 1;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    ok = (std::fclose(out) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "pci_ids_gen: cannot write %s: %s\n", argv[2], std::strerror(errno));
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
