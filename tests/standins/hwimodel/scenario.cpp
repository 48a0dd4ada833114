/*
 * Reads a hwi scenario file into a Scenario. split_words breaks each line into bare and quoted
 * words, and parse_scenario dispatches on the first word. Device attribute lines apply to the most
 * recently declared device, so a "device" line must come before them. Top-level lines that match
 * no rule are kept whole in extra, and mapped_regions later picks a device's regions from its
 * resource lines.
 */
#include "scenario.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace hwimodel {

// A quoted word is stored with a leading '"' so later code can tell text from a bare word that
// looks like a number. A '#' ends the line only where a word would start, so "a#b" stays one word.
bool split_words(const std::string& line, std::vector<std::string>* words) {
    words->clear();
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == '#') break;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        std::string w;
        if (c == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                // A backslash that is the last character is kept literally, and the line then
                // fails because the quote is still open.
                if (d != '\\' || i >= line.size()) {
                    w += d;
                    continue;
                }
                char e = line[i++];
                switch (e) {
                case 'n':
                    w += '\n';
                    break;
                case 't':
                    w += '\t';
                    break;
                case 'r':
                    w += '\r';
                    break;
                case '0':
                    w += '\0';
                    break;
                case 'x': {
                    std::string hex = line.substr(i, 2);
                    w += char(strtoul(hex.c_str(), nullptr, 16));
                    i += 2;
                    break;
                }
                default:
                    w += e;
                }
            }
            if (!closed) return false;
            words->push_back("\"" + w);
            continue;
        }
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') w += line[i++];
        words->push_back(w);
    }
    return true;
}

// Base 0 gives C notation: "0x1f" is 31, "017" is 15 and "17" is 17. Trailing text such as "12k",
// or a quoted word, fails.
bool parse_number(const std::string& s, uint64_t* v) {
    if (s.empty() || s[0] == '"') return false;
    errno = 0;
    char* end = nullptr;
    *v = strtoull(s.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0';
}

namespace {

bool is_text(const std::string& w) { return !w.empty() && w[0] == '"'; }

// A number becomes the sysfs form, so 0x4e2c gives "0x4e2c\n" and 16 gives "0x0010\n". A quoted
// text is used exactly as written, with no newline added.
bool file_value(const std::string& w, std::string* out) {
    if (is_text(w)) {
        *out = w.substr(1);
        return true;
    }
    uint64_t v;
    if (!parse_number(w, &v)) return false;
    char buf[32];
    snprintf(buf, sizeof buf, "0x%04llx\n", (unsigned long long)v);
    *out = buf;
    return true;
}

}  // namespace

bool parse_scenario(const std::string& path, Scenario* sc, std::string* err) {
    std::ifstream f(path);
    if (!f) {
        *err = "cannot open " + path;
        return false;
    }
    std::string line;
    int lineno = 0;
    std::vector<std::string> w;
    // Errors name the file and the current line. The lambda returns false so each call site can
    // return it directly.
    auto bad = [&](const std::string& why) {
        *err = path + ":" + std::to_string(lineno) + ": " + why;
        return false;
    };
    while (std::getline(f, line)) {
        ++lineno;
        if (!split_words(line, &w)) return bad("unterminated quote");
        if (w.empty()) continue;
        const std::string& k = w[0];
        uint64_t a = 0, b = 0, c = 0, e = 0;
        // Taken before the "device" branch runs, so attribute lines apply to the last device
        // declared above them.
        Device* d = sc->devices.empty() ? nullptr : &sc->devices.back();
        if (k == "device" && w.size() == 2) {
            sc->devices.push_back({});
            sc->devices.back().entry = w[1];
        } else if (k == "vendor" || k == "device-id" || k == "revision" || k == "config-size" || k == "resource" ||
                   k == "kind") {
            if (!d) return bad(k + " outside a device");
            // For these keys a wrong word count or value is an error. Malformed top-level lines
            // below instead fall through to extra.
            if (k == "vendor" && w.size() == 2 && file_value(w[1], &d->vendor)) {
            } else if (k == "device-id" && w.size() == 2 && file_value(w[1], &d->device)) {
            } else if (k == "revision" && w.size() == 2 && parse_number(w[1], &a))
                d->revision = uint16_t(a);
            else if (k == "config-size" && w.size() == 2 && parse_number(w[1], &a))
                d->config_size = unsigned(a);
            else if (k == "resource" && w.size() == 4 && parse_number(w[1], &a) && parse_number(w[2], &b) &&
                     parse_number(w[3], &c))
                d->resources.push_back({a, b, c});
            else if (k == "kind" && w.size() == 2 && (w[1] == "link" || w[1] == "dir"))
                d->link = w[1] == "link";
            else
                return bad("bad " + k + " line");
        } else if (k == "reg" && (w.size() == 3 || w.size() == 4) && parse_number(w[1], &a) && parse_number(w[2], &b)) {
            // The value is kept as width little-endian bytes. For example, "reg 0x10 0x1234 2"
            // stores 0x34 0x12 at offset 0x10, and higher bytes are dropped.
            uint64_t width = 4;
            if (w.size() == 4 &&
                (!parse_number(w[3], &width) || (width != 1 && width != 2 && width != 4 && width != 8)))
                return bad("bad register width");
            std::string bytes;
            for (uint64_t i = 0; i < width; ++i) bytes += char((b >> (8 * i)) & 0xFF);
            sc->regs.push_back({a, bytes});
        } else if (k == "string" && w.size() == 3 && parse_number(w[1], &a) && is_text(w[2])) {
            sc->regs.push_back({a, w[2].substr(1) + std::string(1, '\0')});
        } else if (k == "media" && w.size() == 2 && parse_number(w[1], &a)) {
            sc->media = uint32_t(a);
        } else if (k == "affinity-errno" && w.size() == 2 && parse_number(w[1], &a)) {
            sc->affinity_errno = int(a);
        } else if (k == "no-tmpfile" && w.size() == 1) {
            sc->no_tmpfile = true;
        } else if (k == "syscall-fail" &&
                   (w.size() == 4 || (w.size() == 7 && w[4] == "arg") || (w.size() == 6 && w[4] == "file")) &&
                   parse_number(w[1], &a) && parse_number(w[2], &b) && parse_number(w[3], &c)) {
            SyscallFault f;
            f.nr = long(a);
            f.nth = b;
            f.err = int(c);
            if (w.size() == 7 && !(parse_number(w[5], &e) && e < 6 && parse_number(w[6], &f.value)))
                return bad("bad syscall-fail line");
            if (w.size() == 6 && !is_text(w[5])) return bad("bad syscall-fail line");
            if (w.size() == 7) f.arg = int(e);
            if (w.size() == 6) f.file = w[5].substr(1);
            sc->faults.push_back(f);
        } else if (k == "syscall-signal" && w.size() == 4 && parse_number(w[1], &a) && parse_number(w[2], &b) &&
                   parse_number(w[3], &c)) {
            // Only sig is set and err stays 0, so the call runs rather than failing.
            SyscallFault f;
            f.nr = long(a);
            f.nth = b;
            f.sig = int(c);
            sc->faults.push_back(f);
        } else {
            // This also catches "device" lines without exactly one name, and known keys with the
            // wrong shape.
            sc->extra.push_back(line);
        }
    }
    if (sc->devices.empty()) return bad("no device");
    return true;
}

// Takes at most three regions in file order. It skips a resource with start 0, or one whose end is
// one below its start (such as 0x1000 to 0xfff), because then end - start + 1 is 0.
std::vector<Resource> mapped_regions(const Device& d) {
    std::vector<Resource> out;
    for (const auto& r : d.resources) {
        if (out.size() == 3) break;
        if (r.start == 0 || r.end - r.start + 1 == 0) continue;
        out.push_back(r);
    }
    return out;
}

}  // namespace hwimodel
