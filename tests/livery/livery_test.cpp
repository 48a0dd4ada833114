#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <string>
#include <vector>

#include "branding_file.h"
#include "hwi_scenario.h"
#include "hwirig.h"
#include "proc.h"

using tsupport::run;
using tsupport::TempDir;

namespace {

// Branding files every test can use, written once per test into a temporary directory.
class Livery : public testing::Test {
protected:
    void SetUp() override {
        testbrand::Section valid;
        valid.urls[7] = "no such device";
        write("valid", testbrand::stored(valid));
        write("long", testbrand::stored(valid) + std::string(100, 'x'));
        std::string last = testbrand::stored(valid);
        last.back() = static_cast<char>(last.back() ^ 0x5A);
        write("lastbyte", last);

        testbrand::Section maker;
        maker.vendor_id = 0x4E2C;
        maker.names = std::string("\0Tulm Marrowvale\0tulm", 21);
        maker.flags = 0x06;
        write("maker", testbrand::stored(maker));

        testbrand::Section bad = valid;
        bad.break_checksum = true;
        write("badsum", testbrand::stored(bad));
        testbrand::Section v3 = valid;
        v3.version = 3;
        write("badversion", testbrand::stored(v3));
        write("short", testbrand::stored(valid).substr(0, 100));

        testbrand::Section odd = valid;
        odd.vendor_id = 0x0080;
        odd.setting_i = 0xFF;
        odd.setting_d = 0x80;
        write("vendor80", testbrand::stored(odd));
        odd.vendor_id = 0x0001;
        write("vendor1", testbrand::stored(odd));

        testbrand::Section nowide = valid;
        nowide.flags = 0x03;  // bit 2 clear
        write("nowide", testbrand::stored(nowide));
    }
    void write(const std::string& name, const std::string& data) { tsupport::write_file(dir_ / name, data); }
    std::vector<std::string> argv(std::vector<std::string> args) {
        for (auto& a : args)
            if (a.rfind("@", 0) == 0) a = dir_ / a.substr(1);
        args.insert(args.begin(), tsupport::bin("livery"));
        return args;
    }
    TempDir dir_;
};

struct Case {
    std::vector<std::string> args;  // "@name" is a file of the test directory
    std::string out;
    int status;
};

}  // namespace

TEST(BrandingHelper, KeystreamMatchesKnownAnswers) {
    const uint8_t want[] = {0xac, 0xa2, 0xd9, 0x2f, 0xae, 0xea, 0xc6, 0x25,
                            0xdf, 0x6d, 0x33, 0x0e, 0x6b, 0xc5, 0xbc, 0xcf};
    for (uint32_t p = 0; p < 16; p++) EXPECT_EQ(testbrand::key_byte(p), want[p]);
    EXPECT_EQ(testbrand::key_byte(0xFFFFFFFEu), 0x59);
    EXPECT_EQ(testbrand::key_byte(0xFFFFFFFFu), 0x9d);
}

TEST_F(Livery, OptionsTable) {
    const Case cases[] = {
        // Valid section: each option's bare value.
        {{"-b", "@valid"}, "Acme Corp", 0},
        {{"-a", "@valid"}, "acme", 0},
        {{"-p", "@valid"}, "AcmeOS", 0},
        {{"-D", "@valid"}, "no such device", 0},
        {{"-i", "@valid"}, "200", 0},
        {{"-s", "@valid"}, "0", 0},
        {{"-w", "@valid"}, "1", 0},
        {{"-W", "@valid"}, "1", 0},
        {{"-d", "@valid"}, "7", 0},
        {{"-v", "@valid"}, "1234", 0},
        {{"-U", "@valid"}, "0", 0},
        // Fixed priority order, grouping, options after the operand.
        {{"-v", "-b", "@valid"}, "Acme Corp", 0},
        {{"-Uva", "@valid"}, "acme", 0},
        {{"@valid", "-d", "-i"}, "200", 0},
        {{"-b", "@valid", "@maker", "extra"}, "Acme Corp", 0},
        // No option, invalid options, -e, no operand.
        {{"@valid"}, "", 0},
        {{"@badsum"}, "", 1},
        {{"-e", "@valid"}, "", 1},
        {{"-b", "-e", "@valid"}, "", 1},
        {{"-a"}, "", 1},
        {{}, "", 1},
        // -m acts at once and reads no file.
        {{"-m", "HALCOR"}, "1", 0},
        {{"-m", "DRAVIK"}, "1", 0},
        {{"-m", "halcor"}, "0", 0},
        {{"-m", "Dravik"}, "0", 0},
        {{"-m", "HALCORX"}, "0", 0},
        {{"-b", "@missing", "-m", "DRAVIK"}, "1", 0},
        {{"-e", "-mHALCOR", "@missing"}, "1", 0},
        // Maker's own section with an empty vendor name.
        {{"-b", "@maker"}, "", 0},
        {{"-p", "@maker"}, "Tulm Marrowvale", 0},
        {{"-D", "@maker"}, "device_unsupported", 0},
        {{"-v", "@maker"}, "4E2C", 0},
        {{"-U", "@maker"}, "1", 0},
        {{"-s", "@maker"}, "1", 0},
        {{"-w", "@maker"}, "0", 0},
        {{"-W", "@maker"}, "1", 0},
        // Each setting bit on its own: bit 2 clear gives -W "0" for a valid section.
        {{"-W", "@nowide"}, "0", 0},
        {{"-s", "@nowide"}, "1", 0},
        {{"-w", "@nowide"}, "1", 0},
        // Bytes are unsigned.
        {{"-v", "@vendor80"}, "0080", 0},
        {{"-i", "@vendor80"}, "255", 0},
        {{"-d", "@vendor80"}, "128", 0},
        {{"-v", "@vendor1"}, "0001", 0},
        {{"-U", "@vendor1"}, "0", 0},
        // Longer files are judged by their first 0x3F000 bytes; the last byte is outside the checksum.
        {{"-a", "@long"}, "acme", 0},
        {{"-a", "@lastbyte"}, "acme", 0},
        // Wrong checksum: every default.
        {{"-b", "@badsum"}, "Korvane", 1},
        {{"-a", "@badsum"}, "tulm", 1},
        {{"-p", "@badsum"}, "Tulm Marrowvale", 1},
        {{"-D", "@badsum"}, "device_unsupported", 1},
        {{"-i", "@badsum"}, "0", 1},
        {{"-s", "@badsum"}, "0", 1},
        {{"-w", "@badsum"}, "0", 1},
        {{"-W", "@badsum"}, "0", 1},
        {{"-d", "@badsum"}, "0", 1},
        {{"-v", "@badsum"}, "4E2C", 1},
        {{"-U", "@badsum"}, "1", 1},
        // Other unusable files.
        {{"-p", "@badversion"}, "Tulm Marrowvale", 1},
        {{"-b", "@short"}, "Korvane", 1},
        {{"-v", "@missing"}, "4E2C", 1},
        {{"-U", "@missing"}, "1", 1},
        {{"-a", "@missing"}, "tulm", 1},
    };
    for (const Case& c : cases) {
        auto r = run(argv(c.args));
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.status, c.status) << label;
        EXPECT_EQ(r.err, "") << label;
    }
}

TEST_F(Livery, OutputOrderPairs) {
    // Each neighbouring pair of the fixed order -b -a -p -D -i -s -w -W -d -v -U, in both command-line orders:
    // the earlier of the pair is printed. Values differ within each pair ("nowide": -w 1, -W 0).
    struct Pair {
        const char* first;
        const char* second;
        const char* file;
        const char* out;
    };
    const Pair pairs[] = {
        {"-b", "-a", "@valid", "Acme Corp"}, {"-a", "-p", "@valid", "acme"},
        {"-p", "-D", "@valid", "AcmeOS"},    {"-D", "-i", "@valid", "no such device"},
        {"-i", "-s", "@valid", "200"},       {"-s", "-w", "@valid", "0"},
        {"-w", "-W", "@nowide", "1"},        {"-W", "-d", "@valid", "1"},
        {"-d", "-v", "@valid", "7"},         {"-v", "-U", "@valid", "1234"},
    };
    for (const Pair& p : pairs) {
        for (const auto& args : {std::vector<std::string>{p.first, p.second, p.file},
                                 std::vector<std::string>{p.second, p.first, p.file}}) {
            auto r = run(argv(args));
            EXPECT_EQ(r.out, p.out) << args[0] << " " << args[1];
            EXPECT_EQ(r.status, 0) << args[0] << " " << args[1];
        }
    }
}

TEST_F(Livery, OptionParserMessages) {
    auto r = run(argv({"-x", "@valid"}));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("invalid option -- 'x'"), std::string::npos) << r.err;
    r = run(argv({"-m"}));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("requires an argument -- 'm'"), std::string::npos) << r.err;
}

TEST_F(Livery, PosixlyCorrectStopsAtOperand) {
    tsupport::RunOptions o;
    o.env = {"POSIXLY_CORRECT=1"};
    auto r = run(argv({"@valid", "-b"}), o);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
}

namespace {

struct TemplateCase {
    const char* name;
    std::string brand;  // branding file of the test directory
    std::string in;     // template before the run
    std::string file;   // template after the run
    std::string out;    // livery's standard output
    int status;
    bool fixed_left;  // the working file stays beside the template
};

std::string rep(char c, size_t n) { return std::string(n, c); }

}  // namespace

TEST_F(Livery, TemplateFixerTable) {
    testbrand::Section urls;
    urls.urls[0] = "https://acme.example/eula";
    urls.urls[3] = "x";
    urls.urls[5] = "io";
    write("urls", testbrand::stored(urls));
    testbrand::Section inserts;  // values holding keywords: only the rows after their own see them
    inserts.names = std::string("V%TULM_VERSION%\0P%VENDOR%\0s", 27);
    write("inserts", testbrand::stored(inserts));

    const std::string conditionals =
        "%IF 4e2c==4e2c%\nA\n%ENDIF%\n%IF 4e2c==1234%\nB\n%ENDIF%\n%IF 4e2c!=1234%\nC\n%ENDIF%\n"
        "%IF 4e2c!=4e2c%\nD\n%ENDIF%\n%IF 1234==1234%\nE\n%ENDIF%\n%IF 4e2c==4E2C%\nF\n%ENDIF%\n"
        "%IF %VENDOR%==4e2c%\nG\n%ENDIF%\nend";
    const TemplateCase cases[] = {
        {"keywords", "urls",
         "v %TULM_VERSION%\r\np %PRODUCT_NAME%\r\nn %VENDOR_NAME%\r\ne %EULA_URL%\r\ns %SUPPORT_URL%\r\n"
         "o %OPENSOURCE_URL%\r\nsp %SPEC_URL%\r\ni %IOCOMPAT_URL%\r\nr %RELNOTES_URL%\r\nV %VENDOR%\r\nk a\rb\r\n",
         "v 10.0.1595.57\np AcmeOS\nn Acme Corp\ne https://acme.example/eula\ns https://support.korvane.com\n"
         "o x\nsp https://korvane.com/spec\ni io\n"
         "r https://korvane.com/downloads/Tulm_Marrowvale/latest/tulm.rel_notes.txt\nV 1234\nk a\rb\n",
         "1", 0, false},
        {"inserted values and row order", "inserts", "%PRODUCT_NAME% %VENDOR_NAME%", "P1234 V%TULM_VERSION%\n", "1", 0,
         false},
        {"conditionals", "maker", conditionals, "A\nC\n%IF 1234==1234%\nE\nG\nend\n", "1", 0, false},
        {"unsigned vendor bytes", "vendor80", "%VENDOR%\n%IF 80==80%\nA\n%ENDIF%\n", "80\nA\n", "1", 0, false},
        {"vendor keyword as left side", "vendor1", "%IF %VENDOR%==4e2c%\nG\n%ENDIF%\nend\n", "end\n", "1", 0, false},
        {"kept block ending the file", "maker", "%IF 4e2c==4e2c%\nA\n%ENDIF%", "A\n", "1", 0, false},
        {"all dropped", "maker", "%IF 4e2c==1234%\nB\n%ENDIF%\n", "", "1", 0, false},
        {"missing ENDIF", "maker", "%IF 4e2c==1234%\r\nA\n", "%IF 4e2c==1234%\r\nA\n",
         "unable to find end string %ENDIF%\n\n0", 0, true},
        {"empty template", "maker", "", "", "0", 0, true},
        {"wrapping", "valid", rep('L', 80) + "\n" + rep('a', 70) + " " + rep('b', 9),
         rep('L', 75) + "\nLLLLL\n" + rep('a', 70) + "\n" + rep('b', 9) + "\n", "1", 0, false},
        // A blank at column 71: a line of 75 characters stays whole, one of 76 (the width reached) and one of
        // 77 break at the blank.
        {"wrapping at the width", "valid",
         rep('a', 70) + " " + rep('b', 4) + "\n" + rep('c', 70) + " " + rep('d', 5) + "\n" + rep('e', 70) + " " +
             rep('f', 6) + "\n",
         rep('a', 70) + " " + rep('b', 4) + "\n" + rep('c', 70) + "\n" + rep('d', 5) + "\n" + rep('e', 70) + "\n" +
             rep('f', 6) + "\n",
         "1", 0, false},
        {"invalid section still fixes", "badsum", "%VENDOR_NAME% %VENDOR%", "Acme Corp 1234\n", "0", 1, false},
        {"bit 2 clear still fixes", "nowide", "%VENDOR%\r\n", "1234\n", "0", 0, false},
        {"a NUL byte ends the text", "valid", std::string("a %VENDOR%\nb\0c\nd\n", 17), "a 1234\nb\n", "1", 0, false},
        {"no section still fixes", "missing", "[%VENDOR_NAME%][%VENDOR%][%SPEC_URL%]",
         "[][0][https://korvane.com/spec]\n", "0", 1, false},
    };
    for (const auto& c : cases) {
        std::string t = dir_ / "tmpl.txt";
        tsupport::write_file(t, c.in, 0640);
        unlink((t + "_fixed").c_str());
        auto r = run(argv({"-W", "@" + c.brand, t}));
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(tsupport::read_file(t), c.file) << c.name;
        EXPECT_EQ(tsupport::exists(t + "_fixed"), c.fixed_left) << c.name;
        struct stat st;
        ASSERT_EQ(stat(t.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.name;
    }
}

// A template whose read fails partway (an I/O error on the installer's medium, here at the second read of
// the template) is not installed cut short: -W prints 0 and the template stays as it was.
TEST_F(Livery, TemplateThatCannotBeReadToItsEndStaysAsItWas) {
    REQUIRE_ROOT();
    std::string text;
    for (int i = 0; text.size() < 19000; ++i) text += "line " + std::to_string(i) + " of %VENDOR_NAME%\r\n";
    write("tmpl", text);
    tsupport::HwiScenario sc;  // the device is there, as on a running machine; livery does not use it
    sc.lines = "syscall-fail " + std::to_string(SYS_read) + " 2 " + std::to_string(EIO) + " file \"" + (dir_ / "tmpl") +
               "\"\n";
    hwirig::Rig rig(sc.text());
    auto r = rig.run(argv({"-W", "@valid", "@tmpl"}));
    EXPECT_EQ(r.out, "0");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tsupport::read_file(dir_ / "tmpl"), text);
}

TEST_F(Livery, OtherOptionsIgnoreTemplate) {
    std::string t = dir_ / "tmpl.txt";
    tsupport::write_file(t, "%VENDOR%\r\n");
    auto r = run(argv({"-W", "-b", "@valid", t}));
    EXPECT_EQ(r.out, "Acme Corp");
    EXPECT_EQ(tsupport::read_file(t), "%VENDOR%\r\n");
    EXPECT_FALSE(tsupport::exists(t + "_fixed"));
}

TEST_F(Livery, MissingTemplateLeavesNoWorkingFile) {
    std::string t = dir_ / "absent.txt";
    auto r = run(argv({"-W", "@valid", t}));
    EXPECT_EQ(r.out, "0");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(tsupport::exists(t));
    EXPECT_FALSE(tsupport::exists(t + "_fixed"));
}

TEST_F(Livery, WorkingFileIsNeverFollowed) {
    std::string t = dir_ / "tmpl.txt";
    tsupport::write_file(t, "%VENDOR%\n");
    tsupport::write_file(dir_ / "victim", "keep");
    ASSERT_EQ(symlink((dir_ / "victim").c_str(), (t + "_fixed").c_str()), 0);
    auto r = run(argv({"-W", "@valid", t}));
    EXPECT_EQ(r.out, "0");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tsupport::read_file(dir_ / "victim"), "keep");
    EXPECT_EQ(tsupport::read_file(t), "%VENDOR%\n");
}

TEST_F(Livery, OverlongWorkingNameIsRefused) {
    std::string d = dir_.path();
    while (d.size() < 200) {
        d += "/" + rep('d', 40);
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    }
    std::string t = d + "/" + rep('t', 255 - 6 - d.size());  // path plus "_fixed" is 256 characters
    ASSERT_EQ(t.size() + 6, 256u);
    tsupport::write_file(t, "%VENDOR%\n");
    auto r = run(argv({"-W", "@valid", t}));
    EXPECT_EQ(r.out, "0");
    EXPECT_EQ(tsupport::read_file(t), "%VENDOR%\n");
    std::string t2 = t.substr(0, t.size() - 1);  // 255 characters with "_fixed": accepted
    tsupport::write_file(t2, "%VENDOR%\n");
    r = run(argv({"-W", "@valid", t2}));
    EXPECT_EQ(r.out, "1");
    EXPECT_EQ(tsupport::read_file(t2), "1234\n");
}

// A value that cannot reach standard output (on /dev/full, or closed) is no success: one line on standard
// error and status 1; a run without output, or whose status is already 1, keeps its status.
TEST_F(Livery, LostOutputEndsWithStatusOne) {
    const struct {
        std::vector<std::string> args;
        int status;
        bool prints;
    } cases[] = {
        {{"-m", "HALCOR"}, 1, true},          {{"-p", "@valid"}, 1, true},  {{"-v", "@valid"}, 1, true},
        {{"-W", "@valid", "@tmpl"}, 1, true}, {{"-a", "@badsum"}, 1, true}, {{"@valid"}, 0, false},
    };
    for (auto [to, text] : tsupport::LOST_STDOUT) {
        for (const auto& c : cases) {
            write("tmpl", "%VENDOR%\n");
            tsupport::RunOptions opt;
            opt.stdout_to = to;
            auto r = run(argv(c.args), opt);
            std::string label = std::string(text) + ":";
            for (const auto& a : c.args) label += " " + a;
            EXPECT_EQ(r.status, c.status) << label;
            EXPECT_EQ(r.err, c.prints ? std::string("livery: write error: ") + text + "\n" : "") << label;
            if (c.args[0] == "-W") {
                EXPECT_EQ(tsupport::read_file(dir_ / "tmpl"), "1234\n") << label;
            }
        }
    }
}
