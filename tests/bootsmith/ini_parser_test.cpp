// Unit tests of the INI reader and writer: line forms, windows, dump and reload.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ini_parser.h"
#include "proc.h"

namespace {

struct loaded {
    ini_dict* d = nullptr;
    std::string err;
    ~loaded() { ini_free(d); }
};

// Loads text through a real file, capturing the loader's messages.
void load_text(const std::string& text, loaded& out) {
    tsupport::TempDir dir;
    std::string path = dir / "cfg.ini";
    tsupport::write_file(path, text);
    std::string errpath = dir / "err";
    fflush(stderr);
    FILE* saved = fdopen(dup(fileno(stderr)), "w");
    ASSERT_NE(freopen(errpath.c_str(), "w", stderr), nullptr);
    out.d = ini_load(path.c_str());
    fflush(stderr);
    dup2(fileno(saved), fileno(stderr));
    fclose(saved);
    out.err = tsupport::read_file(errpath);
    size_t at;
    while ((at = out.err.find(path)) != std::string::npos) out.err.replace(at, path.size(), "F");
}

std::string dump_text(const ini_dict* d) {
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    ini_dump(d, f);
    fclose(f);
    std::string s(text, len);
    free(text);
    return s;
}

const char* MISSING = "<missing>";

struct value_case {
    const char* text;   // whole file
    const char* key;    // entry looked up
    const char* value;  // expected value, MISSING when no entry
};

TEST(IniParser, LineFormsTable) {
    const std::string nul_then_text("[tulm]\nvmid=5\n\0\0\0junk\n", 23);
    const value_case cases[] = {
        {"[tulm]\nvmid=5\n", "tulm:vmid", "5"},
        {"[tulm]\n   vmid    =     5   \n", "tulm:vmid", "5"},
        {"[TuLm]\nVMID=AbC\n", "tulm:vmid", "AbC"},
        {"[tulm]\nkey = value ; comment\n", "tulm:key", "value"},
        {"[tulm]\nkey = value   # comment\n", "tulm:key", "value"},
        {"[tulm]\nbackplane_dev0 = 3b:0.1#2=>5 ; kept # too $ gone\n", "tulm:backplane_dev0",
         "3b:0.1#2=>5 ; kept # too"},
        {"[tulm]\nbackplane_dev0 = x3b:0.1#2=>5\n", "tulm:backplane_dev0", "x3b:0.1"},
        {"[tulm]\nk = \"  spaced  \" tail\n", "tulm:k", "  spaced  "},
        {"[tulm]\nk = '  spaced  '\n", "tulm:k", "spaced"},
        {"[tulm]\nk =\n", "tulm:k", ""},
        {"[tulm]\nk = # only comment\n", "tulm:k", ""},
        {"[tulm]\nk = \"\"\n", "tulm:k", ""},
        {"[tulm]\nk = ''\n", "tulm:k", ""},
        {"[tulm]\n# k = 1\n; k = 2\n", "tulm:k", MISSING},
        {"[tulm]\nk = one \\\n  two\n", "tulm:k", "one   two"},
        {"[tulm]\r\nk = crlf\r\n", "tulm:k", "crlf"},
        {"[tulm]\nk = 1\nother = 2\nK = 3\n", "tulm:k", "3"},
        {"k = top\n[tulm]\n", ":k", "top"},
        {"[tulm]\n[]\nk = v\n", "tulm:k", "v"},
        {"[tulm]\nk = v\nx", "tulm:k", "v"},           // one-character last line without LF is ignored
        {"[tulm]\nk = v\n\\\n", "tulm:k", "v"},        // continuation that never comes
        {"[tulm]\nnoequals\nk = v\n", "tulm:k", "v"},  // syntax error followed by a stored line
        {nul_then_text.c_str(), "tulm:vmid", "5"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        if (c.text == nul_then_text.c_str()) text = nul_then_text;
        loaded l;
        load_text(text, l);
        ASSERT_NE(l.d, nullptr) << c.text << "\n" << l.err;
        const char* got = ini_get_string(l.d, c.key, MISSING);
        ASSERT_NE(got, nullptr) << c.text;
        EXPECT_STREQ(got, c.value) << c.text;
    }
}

TEST(IniParser, DuplicateKeyKeepsFirstSlot) {
    loaded l;
    load_text("[tulm]\na = 1\nb = 2\na = 3\n", l);
    ASSERT_NE(l.d, nullptr);
    EXPECT_EQ(dump_text(l.d),
              "\n[tulm]\n" + std::string("a") + std::string(29, ' ') + " = 3\nb" + std::string(29, ' ') + " = 2\n\n\n");
}

struct fail_case {
    std::string text;
    std::string err;  // messages with the path shown as F
};

TEST(IniParser, LoadFailuresTable) {
    const std::string at_limit = "[tulm]\nk=" + std::string(1020, 'v') + "\n";  // 1022 + LF
    const std::string too_long = "[tulm]\nk=" + std::string(1021, 'v') + "\n";  // 1023 + LF
    const fail_case cases[] = {
        {"[tulm]\nk = v", "iniparser: input line too long in F (2)\n"},
        {too_long, "iniparser: input line too long in F (2)\n"},
        {std::string("[tulm]\nk=v\0junk\n", 16), "iniparser: input line too long in F (2)\n"},
        {"[tulm]\nk = v\nnoequals\n", "iniparser: syntax error in F (3):\n-> noequals\n"},
        {"[tulm]\nk = v\nx\n", "iniparser: syntax error in F (3):\n-> x\n"},  // a one-character line is read
        {"[tulm]\n  =v  \n", "iniparser: syntax error in F (2):\n->   =v\n"},
        // A continuation joins within the same window: 606 + 418 characters leave no room for the line feed.
        {"[tulm]\nk = " + std::string(600, 'a') + " \\\n" + std::string(500, 'b') + "\n",
         "iniparser: input line too long in F (3)\n"},
        // Physical lines are counted, continued ones each; the joined line keeps the blanks of both halves.
        {"[tulm]\nk = a \\\n b\nbad \\\n line\n", "iniparser: syntax error in F (5):\n-> bad  line\n"},
        // Each run of 1023 NUL bytes is one read.
        {"[tulm]\n" + std::string(2046, '\0') + "x y\n", "iniparser: syntax error in F (4):\n-> x y\n"},
    };
    for (const auto& c : cases) {
        loaded l;
        load_text(c.text, l);
        EXPECT_EQ(l.d, nullptr) << c.text;
        EXPECT_EQ(l.err, c.err) << c.text;
    }
    loaded ok;
    load_text(at_limit, ok);
    ASSERT_NE(ok.d, nullptr) << ok.err;
    EXPECT_EQ(std::string(ini_get_string(ok.d, "tulm:k", "")), std::string(1020, 'v'));

    loaded missing;
    missing.d = ini_load("/nonexistent/cfg.ini");
    EXPECT_EQ(missing.d, nullptr);
}

TEST(IniParser, PaddedSectionLoadsLikeText) {
    std::string text = "[tulm]\nvmid = 5\nsm = 1\n";
    std::string padded = text + std::string(0x40000 - text.size(), '\0');
    loaded a, b;
    load_text(text, a);
    load_text(padded, b);
    ASSERT_NE(a.d, nullptr);
    ASSERT_NE(b.d, nullptr) << b.err;
    EXPECT_EQ(dump_text(a.d), dump_text(b.d));
}

TEST(IniParser, DumpLayoutAndRoundTrip) {
    loaded l;
    load_text("[Tulm]\nvmid = 5\nbackplane_dev0 = 3b:0.1#2=>5\nempty =\n[other]\nkey = \"quoted value\"\n", l);
    ASSERT_NE(l.d, nullptr);
    std::string dumped = dump_text(l.d);
    // Two empty lines between sections and two after the last.
    EXPECT_EQ(dumped,
              "\n[tulm]\nvmid                           = 5\nbackplane_dev0                 = 3b:0.1#2=>5\n"
              "empty                          = \n\n\n[other]\nkey                            = quoted value\n\n\n");
    loaded again;
    load_text(dumped, again);
    ASSERT_NE(again.d, nullptr) << again.err;
    EXPECT_EQ(dump_text(again.d), dumped);
}

// The writer's "%-30s = %s" line of key and value, the value between the given quotes.
std::string key_line(const std::string& key, const std::string& value, const std::string& quote = "") {
    char line[2100];
    snprintf(line, sizeof line, "%-30s = %s%s%s\n", key.c_str(), quote.c_str(), value.c_str(), quote.c_str());
    return line;
}

// The quotes of a form that writes a line.
std::string quote_of(ini_line_form form) {
    return form == ini_line_form::double_quoted ? "\"" : form == ini_line_form::single_quoted ? "'" : "";
}

// The writer's text of section with key holding value, then the key zz holding 1.
std::string written_text(const std::string& section, const std::string& key, const std::string& value) {
    ini_dict* d = ini_dict_new(0);
    ini_dict_set(d, section.c_str(), nullptr);
    ini_dict_set(d, (section + ":" + key).c_str(), value.c_str());
    ini_dict_set(d, (section + ":zz").c_str(), "1");
    std::string text = dump_text(d);
    ini_free(d);
    return text;
}

bool writes_line(ini_line_form form) {
    return form == ini_line_form::bare || form == ini_line_form::double_quoted || form == ini_line_form::single_quoted;
}

// Each entry as the writer writes it, beside a key after it, read back from a file: a written line gives back the
// key and the value and leaves the next key alone; a bare line is the plain "%-30s = %s" line, byte for byte.
TEST(IniParser, WrittenFormTable) {
    using f = ini_line_form;
    const std::string long_section(1000, 's');
    const struct {
        std::string key, value;
        f form;
        std::string section = "tulm";
    } cases[] = {
        {"vmid", "5", f::bare},
        {"k", "", f::bare},
        {"term_type", "x\\y", f::bare},
        {"k", "\\x", f::bare},
        {"[b", "x", f::bare},
        {"b", "]", f::bare},
        {"k", "a\"b'c$d", f::bare},
        {"k", "\"\"x", f::bare},
        {"k", "it's", f::bare},
        {"backplane_dev0", "3b:0.1#2=>5 ; kept", f::bare},
        {"k", std::string(989, 'v'), f::bare},               // a line of 1022 characters, the most the reader takes
        {std::string(23, 'k'), "1", f::bare, long_section},  // an entry name of 1024 characters
        {"boot_path", "C:\\images\\", f::double_quoted},
        {"k", "x\\ ", f::double_quoted},
        {"[b", "]", f::double_quoted},
        {"[b", "x]", f::double_quoted},
        {"sa", "a;b", f::double_quoted},
        {"k", "http://h/p#top", f::double_quoted},
        {"k", "#x", f::double_quoted},
        {"k", " spaced\t", f::double_quoted},
        {"k", "'quoted'", f::double_quoted},
        {"k", "3b:0.1#2=>5$x", f::double_quoted},
        {"k", std::string(986, 'v') + "#", f::double_quoted},
        {"term_type", "\"vt100\\\"", f::single_quoted},
        {"k", "\"x", f::single_quoted},
        {"k", "say \"hi\"; bye", f::single_quoted},
        {"", "x", f::empty_key},
        {" \t", "x", f::empty_key},
        {"#c", "x", f::comment_key},
        {" ;c", "x", f::comment_key},
        {"k", " \"b\" ", f::no_form},
        {"k", "a\"b'c#", f::no_form},
        {"k", "''", f::no_form},
        {"k", "\"\"", f::no_form},
        {"k", "a\nb", f::no_form},
        {"k", std::string(990, 'v'), f::line_too_long},
        {"k", std::string(987, 'v') + "#", f::line_too_long},
        {std::string(24, 'k'), "1", f::name_too_long, long_section},
        {" " + std::string(22, 'k') + " ", "1", f::name_too_long, long_section},  // the name the dictionary holds
    };
    for (const auto& c : cases) {
        const std::string what = c.key + " = " + c.value;
        ini_line_form form = ini_written_form(c.section.c_str(), c.key.c_str(), c.value.c_str());
        EXPECT_EQ(form, c.form) << what;
        if (!writes_line(c.form)) continue;
        const std::string entry = c.section + ":" + c.key, next = c.section + ":zz";
        const std::string text = written_text(c.section, c.key, c.value);
        EXPECT_EQ(text,
                  "\n[" + c.section + "]\n" + key_line(c.key, c.value, quote_of(c.form)) + key_line("zz", "1") + "\n\n")
            << what;
        loaded l;
        load_text(text, l);
        ASSERT_NE(l.d, nullptr) << what << "\n" << l.err;
        EXPECT_STREQ(ini_dict_get(l.d, entry.c_str(), MISSING), c.value.c_str()) << what;
        EXPECT_STREQ(ini_dict_get(l.d, next.c_str(), MISSING), "1") << what;
    }
}

// Every value of up to three characters that matter to the reader, beside a plain key and a '[' key: the writer
// keeps the bare line exactly when the reader gives the value back from it, quotes a value only in a form that
// gives it back, and refuses only a value that no quoted line gives back.
TEST(IniParser, WrittenFormAgreesWithTheReader) {
    const std::string chars = "a \t\"'\\;#$[]=";
    std::vector<std::string> values = {""};
    for (size_t from = 0, len = 1; len <= 3; ++len) {
        size_t to = values.size();
        for (size_t i = from; i < to; ++i)
            for (char ch : chars) values.push_back(values[i] + ch);
        from = to;
    }
    for (const std::string key : {"k", "[b"}) {
        for (const auto& v : values) {
            // Whether the reader gives v back from text, and the key zz after it.
            auto reads_back = [&](std::string text) {
                FILE* in = fmemopen(text.data(), text.size(), "r");
                ini_dict* d = ini_load_stream(in, "text");
                fclose(in);
                bool same = d && std::string(ini_dict_get(d, ("tulm:" + key).c_str(), MISSING)) == v &&
                            std::string(ini_dict_get(d, "tulm:zz", MISSING)) == "1";
                ini_free(d);
                return same;
            };
            auto line_text = [&](const std::string& quote) {
                return "[tulm]\n" + key_line(key, v, quote) + key_line("zz", "1");
            };
            ini_line_form form = ini_written_form("tulm", key.c_str(), v.c_str());
            const std::string what = key + " = [" + v + "]";
            EXPECT_EQ(form == ini_line_form::bare, reads_back(line_text(""))) << what;
            if (writes_line(form)) {
                EXPECT_TRUE(reads_back(written_text("tulm", key, v))) << what;
            } else {
                EXPECT_EQ(form, ini_line_form::no_form) << what;
                EXPECT_FALSE(reads_back(line_text("'"))) << what;
            }
            if (form == ini_line_form::single_quoted || form == ini_line_form::no_form) {
                EXPECT_FALSE(reads_back(line_text("\""))) << what;
            }
        }
    }
}

// A typed value that is one quoted text stands for what the reader takes from "k = <text>"; any other text
// stands for itself, its ';', '#', blanks and stray quotes included.
TEST(IniParser, TypedValueTable) {
    const struct {
        std::string text, value;
        bool as_line;  // the reader takes the same value from the line
    } cases[] = {
        {"\"vt100\\\"", "vt100\\", true},
        {" \" a;b \" ", " a;b ", true},
        {"' a b '", "a b", true},
        {"\"\"", "", true},
        {"''", "", true},
        {"\"'x'\"", "'x'", true},
        {"plain", "plain", true},
        {"http://h/p#top", "http://h/p#top", false},
        {" lead", " lead", false},
        {"\"a\"b", "\"a\"b", false},
        {"\"a\"b\"", "\"a\"b\"", false},
        {"'s-Hertogenbosch", "'s-Hertogenbosch", false},
        {"\"", "\"", true},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ini_typed_value(c.text), c.value) << c.text;
        loaded l;
        load_text("[tulm]\nk = " + c.text + "\n", l);
        ASSERT_NE(l.d, nullptr) << c.text << "\n" << l.err;
        EXPECT_EQ(ini_dict_get(l.d, "tulm:k", MISSING) == c.value, c.as_line) << c.text;
    }
}

// Each section name as the writer writes it, first or after another section, read back from a file: a written
// line gives back the name with its key and leaves the section before it alone; every name but the empty one is
// written "[%s]", byte for byte; a name that no line holds has none.
TEST(IniParser, WrittenSectionTable) {
    using f = ini_section_form;
    const struct {
        std::string name;
        f form;
        std::string before = "";  // a section written before it, none when empty
        std::string line = "";    // the section line written for it, "[name]" when empty
    } cases[] = {
        {"tulm", f::line},
        {"other", f::line, "tulm"},
        {"[b", f::line, "tulm"},
        {std::string(1020, 's'), f::line},
        {"", f::blank, "", "[ ]"},
        {"", f::blank, "tulm", "[ ]"},
        {"net:eth0", f::colon},
        {"tulm]x", f::bracket},
        {"]", f::bracket},
        {"a\nb", f::line_feed},
        {std::string(1021, 's'), f::too_long},
    };
    for (const auto& c : cases) {
        const std::string what = "[" + c.name + "] after [" + c.before + "]";
        EXPECT_EQ(ini_written_section(c.name.c_str()), c.form) << what;
        if (c.form != f::line && c.form != f::blank) continue;
        ini_dict* d = ini_dict_new(0);
        if (!c.before.empty()) {
            ini_dict_set(d, c.before.c_str(), nullptr);
            ini_dict_set(d, (c.before + ":k").c_str(), "b");
        }
        ini_dict_set(d, c.name.c_str(), nullptr);
        ini_dict_set(d, (c.name + ":k").c_str(), "v");
        const std::string text = dump_text(d);
        ini_free(d);
        const std::string before = c.before.empty() ? "" : "\n[" + c.before + "]\n" + key_line("k", "b") + "\n";
        EXPECT_EQ(text,
                  before + "\n" + (c.line.empty() ? "[" + c.name + "]" : c.line) + "\n" + key_line("k", "v") + "\n\n")
            << what;
        loaded l;
        load_text(text, l);
        ASSERT_NE(l.d, nullptr) << what << "\n" << l.err;
        EXPECT_STREQ(ini_dict_get(l.d, (c.name + ":k").c_str(), MISSING), "v") << what;
        if (!c.before.empty()) {
            EXPECT_STREQ(ini_dict_get(l.d, (c.before + ":k").c_str(), MISSING), "b") << what;
        }
    }
}

TEST(IniParser, DumpWithoutSections) {
    ini_dict* d = ini_dict_new(0);
    ini_dict_set(d, "a:b", "1");
    EXPECT_EQ(dump_text(d), "a:b = 1\n");
    ini_set(d, "TULM", nullptr);
    ini_set(d, "Tulm:VMID", "7");
    EXPECT_EQ(dump_text(d), "\n[tulm]\n" + std::string("vmid") + std::string(26, ' ') + " = 7\n\n\n");
    ini_free(d);
}

TEST(IniParser, Accessors) {
    loaded l;
    load_text("[s]\ni = 0x10\no = 010\nd = 2.5\nt = Yes\nf = false\nq = maybe\n[t]\n", l);
    ASSERT_NE(l.d, nullptr);
    EXPECT_EQ(ini_get_int(l.d, "S:I", -1), 16);
    EXPECT_EQ(ini_get_int(l.d, "s:o", -1), 8);
    EXPECT_EQ(ini_get_int(l.d, "s:none", -1), -1);
    EXPECT_EQ(ini_get_int(l.d, "s", -1), -1);  // section entry has no value
    EXPECT_DOUBLE_EQ(ini_get_double(l.d, "s:d", 0), 2.5);
    EXPECT_EQ(ini_get_boolean(l.d, "s:t", -1), 1);
    EXPECT_EQ(ini_get_boolean(l.d, "s:f", -1), 0);
    EXPECT_EQ(ini_get_boolean(l.d, "s:q", -1), -1);
    EXPECT_EQ(ini_has_entry(l.d, "S"), 1);
    EXPECT_EQ(ini_has_entry(l.d, "x"), 0);
    EXPECT_EQ(ini_section_count(l.d), 2);
    EXPECT_EQ(ini_section_count(nullptr), -1);
    EXPECT_STREQ(ini_section_name(l.d, 1), "t");
    EXPECT_EQ(ini_section_name(l.d, 2), nullptr);
    EXPECT_EQ(ini_section_key_count(l.d, "s"), 6);
    const char** keys = ini_section_keys(l.d, "s");
    ASSERT_NE(keys, nullptr);
    EXPECT_STREQ(keys[0], "s:i");
    EXPECT_STREQ(keys[5], "s:q");
    free(keys);
    ini_unset(l.d, "S:I");
    EXPECT_EQ(ini_has_entry(l.d, "s:i"), 0);
    EXPECT_STREQ(ini_strip("  \t a b \r\n"), "a b");
    EXPECT_STREQ(ini_lowercase("AbC-\xC9"), "abc-\xC9");
    EXPECT_EQ(std::string(ini_lowercase(std::string(2000, 'A').c_str())), std::string(1024, 'a'));
}

}  // namespace
