// bootsmith end to end on small sparse source images: areas, keys, limits, modes and leftovers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "proc.h"
#include "small_fs.h"

namespace {

using tsupport::RunResult;

// Offsets and lengths in the image as these tests expect them. CONFIG + CONFIG_LEN is WELCOME, so
// the configuration and welcome areas touch. WELCOME + WELCOME_LEN is 0x5FF000, which leaves a gap
// before BRANDING. BRANDING + BRANDING_LEN is MAGIC. MIN_LEN is MAGIC plus nine bytes, the size
// expected of both outputs built from an 8 MiB source. LIMIT is 32 MiB, where the copy of a longer
// source stops.
constexpr size_t CONFIG = 0x580000, CONFIG_LEN = 0x40000, WELCOME = 0x5C0000, WELCOME_LEN = 0x3F000,
                 BRANDING = 0xBC1000, BRANDING_LEN = 0x3F000, MAGIC = 0xC00000, MIN_LEN = 0xC00009, LIMIT = 0x2000000;
// The eight bytes every built image must hold at MAGIC; the full build also expects a zero byte
// right after them.
const std::string LOG_MAGIC_BYTES("\x24\xAB\xBD\x35\x04\x1B\x07\x2A", 8);

// A working directory with its own TMPDIR, so that leftovers of a run can be seen.
struct workspace {
    // The directory each run works in; operator/ joins names under it, and its tmp subdirectory
    // becomes the run's TMPDIR.
    tsupport::TempDir dir;
    // The private tmp gets mode 0700 and is handed to every run as TMPDIR, so any work file
    // bootsmith leaves behind shows up in leftovers().
    workspace() { mkdir((dir / "tmp").c_str(), 0700); }
    // Joins a name under the workspace, so ws / "src.img" is the full path that write_file,
    // read_file and make_source take.
    std::string operator/(const std::string& n) const { return dir / n; }

    // Runs bootsmith in the workspace (or its subdirectory sub), behind the given stand-in command if any.
    // ignored: the signals it starts with ignored.
    RunResult bs(const std::vector<std::string>& args, const std::string& stdin_data = "",
                 const std::vector<std::string>& standin = {}, const std::string& sub = "",
                 tsupport::StdoutTo out = tsupport::StdoutTo::capture, const std::vector<int>& ignored = {}) const {
        // The words of standin come first in argv, so with a non-empty standin that command is
        // what starts, and it receives bootsmith's path and the arguments after it.
        std::vector<std::string> argv = standin;
        argv.push_back(tsupport::bin("bootsmith"));
        argv.insert(argv.end(), args.begin(), args.end());
        tsupport::RunOptions opt;
        opt.stdout_to = out;
        opt.ignored_signals = ignored;
        // An empty sub runs bootsmith in the workspace itself; otherwise relative arguments such
        // as ../base.img.p are resolved from that subdirectory.
        opt.cwd = sub.empty() ? dir.path() : dir / sub;
        // TMPDIR points at the workspace's tmp, the only place where the leftovers check looks for
        // bootsmith's work files.
        opt.env = {"TMPDIR=" + (dir / "tmp")};
        // Becomes the child's standard input; the pipe tests pass it to bootsmith by naming
        // /dev/stdin as the file.
        opt.stdin_data = stdin_data;
        return tsupport::run(argv, opt);
    }

    // Names left in the private temporary directory (must be none after every run).
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        // Names beginning with '.' are skipped, so only entries bootsmith could have created are
        // counted; an empty result means the run left nothing behind.
        for (const auto& name : tsupport::dir_names(dir / "tmp"))
            if (name[0] != '.') names.push_back(name);
        return names;
    }
};

// A sparse source image with recognisable bytes outside the areas and optional content patched in.
void make_source(const std::string& path, size_t size,
                 const std::vector<std::pair<size_t, std::string>>& patches = {}) {
    // O_TRUNC empties an existing file first, so every call starts from a file of exactly the
    // given size.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate sets the size without writing data, so every byte not patched below reads as zero.
    // An 8 << 20 source is 8 MiB, which ends before MAGIC, so the builds must extend it.
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    // Markers at offset 0 and at 1 MiB let tests check that bytes outside the areas reach the
    // outputs unchanged.
    std::vector<std::pair<size_t, std::string>> all = {{0, "BOOTCODE"}, {0x100000, "PARTITION"}};
    // TAIL fills the last four bytes; an 8 MiB source gets it at 0x7FFFFC. Sizes of 16 bytes or
    // less get no TAIL.
    if (size > 16) all.push_back({size - 4, "TAIL"});
    // Caller patches are written after the fixed markers, so a patch at offset 0 (the 512-byte
    // sector in LogDeviceMarker) overwrites BOOTCODE.
    all.insert(all.end(), patches.begin(), patches.end());
    // A patch that does not fit wholly is skipped instead of growing the file; with size 4096,
    // PARTITION at 0x100000 is dropped. An empty patch, as for a case with no source text, writes
    // zero bytes and still passes the check.
    for (const auto& [at, bytes] : all)
        if (at + bytes.size() <= size) {
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
        }
    close(fd);
}

// substr clamps at the end of the string, so an area running past a short image comes back shorter
// than len instead of failing.
std::string area(const std::string& image, size_t at, size_t len) { return image.substr(at, len); }

// Pads with NULs up to len. len must be at least text.size(); otherwise the size_t subtraction
// wraps and the std::string constructor throws.
std::string padded(const std::string& text, size_t len) { return text + std::string(len - text.size(), '\0'); }

// One line in the writer's layout: the key padded with spaces to 30 columns, then " = ", the value
// and a newline.
std::string row(const std::string& k, const std::string& v) {
    // E.g. row("vmid", "7") gives "vmid", 26 spaces, " = 7" and "\n". A key of 30 characters or
    // more gets no padding.
    return k + std::string(k.size() < 30 ? 30 - k.size() : 0, ' ') + " = " + v + "\n";
}

// The writer's text of one section "tulm" holding the given rows.
std::string tulm_text(const std::string& rows) { return "\n[tulm]\n" + rows + "\n\n"; }

// Configuration text of an image up to its first NUL.
std::string config_text(const std::string& image) {
    // find returns npos when the area holds no NUL, and substr(0, npos) then keeps the whole area.
    std::string a = area(image, CONFIG, CONFIG_LEN);
    return a.substr(0, a.find('\0'));
}

// The exact stdout of a successful build; the refusal table checks that this text never appears.
const std::string OK = "Image updated successfully\n";

TEST(Bootsmith, FullBuildEveryArea) {
    workspace ws;
    // Markers on the byte just before CONFIG and on the bytes just after the welcome area check
    // that writing an area changes no byte outside it.
    make_source(ws / "src.img", 8 << 20, {{CONFIG - 1, "Z"}, {WELCOME + WELCOME_LEN, "GAP"}});
    // The file ends without a newline; the primary's expected text below gains one.
    tsupport::write_file(ws / "cfg.ini", "[tulm]\nvmid = 7\nterm_type = vt100\nfoo = bar");
    tsupport::write_file(ws / "welcome.txt", "Welcome to the machine\n");
    std::string theme;
    // Bytes 1 to 100, each different, so the check on the branding area shows exactly which part
    // of the file is copied.
    for (int i = 0; i < 100; ++i) theme += char(i + 1);
    tsupport::write_file(ws / "theme.bin", theme);
    // Snapshot of the source, used to prove that the build leaves it unchanged.
    std::string before = tsupport::read_file(ws / "src.img");

    // With no -p or -s the outputs are src.img.p and src.img.s beside the source.
    auto r = ws.bs({"src.img", "-c", "cfg.ini", "-w", "welcome.txt", "-b", "theme.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, OK);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tsupport::read_file(ws / "src.img"), before);
    EXPECT_TRUE(ws.leftovers().empty());

    std::string p = tsupport::read_file(ws / "src.img.p"), s = tsupport::read_file(ws / "src.img.s");
    // 8 MiB of source data, extended to MIN_LEN so that the magic bytes past its end fit.
    ASSERT_EQ(p.size(), MIN_LEN);
    ASSERT_EQ(s.size(), MIN_LEN);
    // The first 32 bytes of the theme file never reach the image; the remaining 68 bytes are
    // padded with NULs to fill the area.
    std::string branding = padded(theme.substr(32), BRANDING_LEN);
    for (const std::string* img : {&p, &s}) {
        EXPECT_EQ(area(*img, 0, 8), "BOOTCODE");
        EXPECT_EQ(area(*img, 0x100000, 9), "PARTITION");
        // TAIL stays at the source's old last bytes, now inside the longer image.
        EXPECT_EQ(area(*img, (8 << 20) - 4, 4), "TAIL");
        EXPECT_EQ(area(*img, CONFIG - 1, 1), "Z");
        EXPECT_EQ(area(*img, WELCOME + WELCOME_LEN, 3), "GAP");
        EXPECT_EQ(area(*img, BRANDING, BRANDING_LEN), branding);
        // MIN_LEN ends right after these nine bytes, so this check covers the last byte of each
        // image.
        EXPECT_EQ(area(*img, MAGIC, 9), LOG_MAGIC_BYTES + std::string(1, '\0'));
    }
    // The primary holds the -c text byte for byte, plus the newline the file lacked.
    EXPECT_EQ(area(p, CONFIG, CONFIG_LEN), padded("[tulm]\nvmid = 7\nterm_type = vt100\nfoo = bar\n", CONFIG_LEN));
    EXPECT_EQ(area(p, WELCOME, WELCOME_LEN), padded("Welcome to the machine\n", WELCOME_LEN));
    // The secondary gets no welcome text: its whole area is zero.
    EXPECT_EQ(area(s, WELCOME, WELCOME_LEN), std::string(WELCOME_LEN, '\0'));
    // The secondary's configuration is rewritten in row layout: foo is dropped, and only term_type
    // and vmid remain.
    EXPECT_EQ(area(s, CONFIG, CONFIG_LEN), padded(tulm_text(row("term_type", "vt100") + row("vmid", "7")), CONFIG_LEN));
}

// One case of KeyOptionsAndOrderTable: its args follow the source name, and primary and secondary
// are the expected configuration texts up to the first NUL.
struct keys_case {
    const char* name;
    std::vector<std::string> args;
    std::string primary;    // configuration text of the primary
    std::string secondary;  // configuration text of the secondary
    std::string source{};   // configuration text of the source image (none when empty)
};

TEST(Bootsmith, KeyOptionsAndOrderTable) {
    // The content of cfg.ini; with -c and no -k it must reach the primary byte for byte.
    const std::string cfg = "[tulm]\nvmid = 1\nsm = 0\n";
    // The content of quoted.ini, whose quoted values end with a backslash before the closing
    // quote; with no -k it goes into the primary unchanged.
    const std::string quoted_cfg = "[tulm]\nboot_path = \"C:\\images\\\"\nterm_type = \"vt100\\\"\nvmid = 3\n";
    // The source image's own configuration for the -f cases: quoted values, one holding ';', and
    // term_type unquoted.
    const std::string quoted_src =
        "[tulm]\nboot_path = \"C:\\images\\\"\nvmid = \"5\\\"\nsa = \"a;b\"\nterm_type = vt100\n";
    // The rows expected for quoted_src: quoted values keep their quotes, and the unquoted
    // term_type stays unquoted.
    const std::string quoted_rows = row("boot_path", "\"C:\\images\\\"") + row("vmid", "\"5\\\"") +
                                    row("sa", "\"a;b\"") + row("term_type", "vt100");
    // An empty source leaves the image's CONFIG area zero, so bootsmith sees no configuration
    // there and -f is not needed.
    const keys_case cases[] = {
        {"key alone", {"-k", "vmid=5"}, tulm_text(row("vmid", "5")), tulm_text(row("vmid", "5"))},
        {"only listed keys reach the secondary",
         {"-k", "term_type=x", "-k", "Other:Key=Value"},
         "\n[tulm]\n" + row("term_type", "x") + "\n\n[other]\n" + row("key", "Value") + "\n\n",
         tulm_text(row("term_type", "x"))},
        {"value keeps '=' and ':' and case",
         {"-k", "Diag_Device=a:b=C"},
         tulm_text(row("diag_device", "a:b=C")),
         tulm_text(row("diag_device", "a:b=C"))},
        {"config then keys: keys win",
         {"-c", "cfg.ini", "-k", "vmid=2", "-k", "sa=3"},
         tulm_text(row("vmid", "2") + row("sm", "0") + row("sa", "3")),
         tulm_text(row("vmid", "2") + row("sm", "0") + row("sa", "3"))},
        {"keys then config: config wins",
         {"-k", "vmid=2", "-k", "sa=3", "-c", "cfg.ini"},
         tulm_text(row("vmid", "1") + row("sa", "3") + row("sm", "0")),
         tulm_text(row("vmid", "1") + row("sm", "0") + row("sa", "3"))},
        {"config without keys is kept byte for byte",
         {"-c", "cfg.ini"},
         cfg,
         tulm_text(row("vmid", "1") + row("sm", "0"))},
        {"a backslash inside a value and a '[' key with another value are kept",
         {"-k", "term_type=x\\y", "-k", "[b=x", "-k", "zz=]"},
         tulm_text(row("term_type", "x\\y") + row("[b", "x") + row("zz", "]")),
         tulm_text(row("term_type", "x\\y"))},
        {"values ending in a backslash, or in ']' beside a '[' key, are written quoted",
         {"-k", "term_type=x\\", "-k", "vmid=5", "-k", "[b=]"},
         tulm_text(row("term_type", "\"x\\\"") + row("vmid", "5") + row("[b", "\"]\"")),
         tulm_text(row("term_type", "\"x\\\"") + row("vmid", "5"))},
        {"a value holding '#' is written quoted",
         {"-k", "sa=http://h/p#top"},
         tulm_text(row("sa", "\"http://h/p#top\"")),
         tulm_text(row("sa", "\"http://h/p#top\""))},
        {"a value quoted by hand stands for what its quotes hold",
         {"-k", "term_type=\"vt100\\\"", "-k", "vmid=5", "-k", "sm=\"\"", "-k", "sa= ' a b ' "},
         tulm_text(row("term_type", "\"vt100\\\"") + row("vmid", "5") + row("sm", "") + row("sa", "a b")),
         tulm_text(row("term_type", "\"vt100\\\"") + row("vmid", "5") + row("sm", "") + row("sa", "a b"))},
        {"a -c text that is not rewritten goes in as it is",
         {"-c", "quoted.ini"},
         quoted_cfg,
         tulm_text(row("term_type", "\"vt100\\\"") + row("vmid", "3"))},
        {"the source's own quoted values are written quoted",
         {"-f", "-k", "failure_time_trigger=7"},
         tulm_text(quoted_rows + row("failure_time_trigger", "7")),
         tulm_text(quoted_rows + row("failure_time_trigger", "7")),
         quoted_src},
        {"without -k the primary keeps the source's text", {"-f"}, quoted_src, tulm_text(quoted_rows), quoted_src},
        {"-p and -s beginning with '-' are ignored", {"-p", "-x", "-s", "-y"}, "", tulm_text("")},
        {"the empty section of a rewritten -c text is written so that it reads back as itself",
         {"-c", "blank.ini", "-k", "sa=1"},
         "\n[tulm]\n" + row("vmid", "5") + row("sa", "1") + "\n\n[ ]\n" + row("vmid", "9") + "\n\n",
         tulm_text(row("vmid", "5") + row("sa", "1"))},
        {"a -k in the empty section stays there",
         {"-k", "vmid=5", "-k", ":vmid=9"},
         "\n[tulm]\n" + row("vmid", "5") + "\n\n[ ]\n" + row("vmid", "9") + "\n\n",
         tulm_text(row("vmid", "5"))},
        {"blanks at the ends of a -k section and key are not part of them",
         {"-f", "-k", " tulm : sm =1", "-k", " vmid=9"},
         tulm_text(row("vmid", "5") + row("sm", "1")),
         tulm_text(row("vmid", "5") + row("sm", "1")),
         "[tulm]\nvmid = 5\n"},
        {"an entry name of 1024 characters once its blanks are gone is kept whole",
         {"-k", std::string(1010, 's') + ":  abcdefghijklm=v"},
         "\n[" + std::string(1010, 's') + "]\n" + row("abcdefghijklm", "v") + "\n\n",
         tulm_text("")},
    };
    // Each case gets a fresh workspace, so no case can see the outputs or leftovers of another.
    for (const auto& c : cases) {
        workspace ws;
        // With an empty c.source the patch writes nothing and the CONFIG area stays zero.
        make_source(ws / "src.img", 8 << 20, {{CONFIG, c.source}});
        tsupport::write_file(ws / "cfg.ini", cfg);
        tsupport::write_file(ws / "quoted.ini", quoted_cfg);
        // blank.ini has a section named by a single blank; when rewritten it must come out as "[
        // ]" so that it reads back as the same section.
        tsupport::write_file(ws / "blank.ini", "[tulm]\nvmid = 5\n[ ]\nvmid = 9\n");
        // The source name comes first, as in every usage line.
        std::vector<std::string> args = {"src.img"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = ws.bs(args);
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
        // Only the text up to the first NUL is compared; the NUL padding of the area is not
        // checked here.
        EXPECT_EQ(config_text(tsupport::read_file(ws / "src.img.p")), c.primary) << c.name;
        EXPECT_EQ(config_text(tsupport::read_file(ws / "src.img.s")), c.secondary) << c.name;
        EXPECT_TRUE(ws.leftovers().empty()) << c.name;
    }
}

TEST(Bootsmith, SecondaryTakesEveryListedKeyInListOrder) {
    // The keys the secondary keeps, in the order their rows must appear.
    std::vector<std::string> listed = {"term_type",
                                       "console_redirection",
                                       "diag_device",
                                       "vmid",
                                       "serial_log_delay",
                                       "backplane",
                                       "sm",
                                       "max_phys_mem",
                                       "board_memory",
                                       "cpus_per_socket",
                                       "tulmprof",
                                       "tulmstat",
                                       "sa",
                                       "failure_time_trigger"};
    // 24 interleaved pairs of backplane_dev and scaling_dev keys; with the 14 named keys above
    // they make the 62 asserted below.
    for (int i = 0; i < 24; ++i) {
        listed.push_back("backplane_dev" + std::to_string(i));
        listed.push_back("scaling_dev" + std::to_string(i));
    }
    ASSERT_EQ(listed.size(), 62u);
    // Keys given in reverse order, with keys that are not listed or not in section tulm.
    std::vector<std::string> args = {"src.img", "-k", "unlisted=u", "-k", "Other:vmid=o"};
    // i-- > 0 counts from the last index down to 0, so the -k options come in reverse list order;
    // each value v<i> records the key's place in the list.
    for (size_t i = listed.size(); i-- > 0;) args.insert(args.end(), {"-k", listed[i] + "=v" + std::to_string(i)});
    workspace ws;
    make_source(ws / "src.img", 8 << 20);
    auto r = ws.bs(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string rows;
    // Rows are built in list order. Here every key comes from -k in reverse, so a match shows that
    // the secondary follows the list and not the order of the -k options.
    for (size_t i = 0; i < listed.size(); ++i) rows += row(listed[i], "v" + std::to_string(i));
    EXPECT_EQ(config_text(tsupport::read_file(ws / "src.img.s")), tulm_text(rows));
}

TEST(Bootsmith, SourceConfigurationAndKeys) {
    // The source's own configuration is loaded at the first -k; it wins when the keys come first.
    workspace ws;
    // backplane_dev3's value holds ':', '#', '=' and '>', and the expected rows still show it
    // unquoted.
    make_source(ws / "src.img", 8 << 20, {{CONFIG, "[tulm]\nvmid = 9\nbackplane_dev3 = 3b:0.1#2=>5\n"}});
    // -f is needed because the source already has a configuration; without it
    // ExistingConfiguration shows the run refused with status 27.
    auto r = ws.bs({"src.img", "-f", "-k", "vmid=5", "-k", "scaling_dev23=4"});
    ASSERT_EQ(r.status, 0) << r.err;
    // vmid keeps the source's 9 over vmid=5, and the new key scaling_dev23 follows the source's
    // rows.
    std::string rows = row("vmid", "9") + row("backplane_dev3", "3b:0.1#2=>5") + row("scaling_dev23", "4");
    EXPECT_EQ(config_text(tsupport::read_file(ws / "src.img.p")), tulm_text(rows));
    EXPECT_EQ(config_text(tsupport::read_file(ws / "src.img.s")), tulm_text(rows));

    // With -c before the first -k the key dictionary, which holds the source's entries too, wins over the file.
    make_source(ws / "cfg.img", 8 << 20, {{CONFIG, "[tulm]\nvmid = 9\nsm = 4\n"}});
    tsupport::write_file(ws / "cfg.ini", "[tulm]\nvmid = 1\nsa = 2\n");
    // -c comes before the first -k, so cfg.ini is read first and the dictionary, which also holds
    // the source's entries, is applied over it.
    r = ws.bs({"cfg.img", "-f", "-c", "cfg.ini", "-k", "term_type=x"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Primary: vmid takes the source's 9, sa keeps the file's 2, and then come sm from the source
    // and term_type from -k.
    EXPECT_EQ(config_text(tsupport::read_file(ws / "cfg.img.p")),
              tulm_text(row("vmid", "9") + row("sa", "2") + row("sm", "4") + row("term_type", "x")));
    // Secondary: the same values, with sa moved last.
    EXPECT_EQ(config_text(tsupport::read_file(ws / "cfg.img.s")),
              tulm_text(row("vmid", "9") + row("sm", "4") + row("term_type", "x") + row("sa", "2")));
    EXPECT_TRUE(ws.leftovers().empty());
}

// One expected failure: the exit status, the exact stderr (not checked when empty), a prefix that
// stdout must start with, and an optional configuration for src.img.
struct fail_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string out;
    std::string source{};  // configuration text of src.img (none when empty)
};

TEST(Bootsmith, RefusalsAndLimitsTable) {
    // The usage text begins with this after a blank line; cases that print the usage compare only
    // this prefix of stdout.
    const std::string usage_head = "\nTulm Marrowvale bootsmith - Create and modify Tulm Marrowvale boot images\n";
    // Many option-parsing failures end with this line, yet every case still checks that tmp holds
    // no leftovers.
    const std::string no_tmp = "bootsmith: cannot remove temp file (1286)\n";
    // The -k refusals cover a missing '=', a line break, an empty key, a key starting with '#', a
    // value no quoting can give back, and a row too long. vmid plus 990 characters already makes a
    // row of 30 + 3 + 990 = 1023 characters before its newline.
    const fail_case cases[] = {
        {"-c between two -k",
         {"src.img", "-k", "a=1", "-c", "cfg.ini", "-k", "b=2"},
         10,
         "bootsmith: -c switch cannot be placed between two -k switches (720)\n",
         usage_head},
        {"-k without '='",
         {"src.img", "-k", "vmid"},
         15,
         "bootsmith: error in key or value: vmid (736)\nbootsmith: failed to parse cli params [err = 15] (1119)\n" +
             no_tmp,
         ""},
        {"-k with a line break",
         {"src.img", "-k", "vmid=5\n[evil]\nx=1"},
         15,
         "bootsmith: key or value contains a line break (737)\n"
         "bootsmith: failed to parse cli params [err = 15] (1119)\n" +
             no_tmp,
         ""},
        {"-k with an empty key",
         {"src.img", "-k", "=x", "-k", "vmid=5"},
         15,
         "bootsmith: empty key in section tulm (740)\n"
         "bootsmith: failed to parse cli params [err = 15] (1119)\n" +
             no_tmp,
         ""},
        {"-k key that makes its line a comment",
         {"src.img", "-k", "#c=x", "-k", "vmid=5"},
         15,
         "bootsmith: key #c begins with '#' or ';', which makes its line a comment (741)\n"
         "bootsmith: failed to parse cli params [err = 15] (1119)\n" +
             no_tmp,
         ""},
        {"-k value that no line gives back",
         {"src.img", "-k", "sm=a\"b'c#"},
         15,
         "bootsmith: value of sm cannot be written so that it reads back unchanged (742)\n"
         "bootsmith: failed to parse cli params [err = 15] (1119)\n" +
             no_tmp,
         ""},
        {"-k line longer than the reader takes",
         {"src.img", "-k", "vmid=" + std::string(990, 'v')},
         15,
         "bootsmith: line of vmid would be longer than the 1023 characters the reader takes (743)\n"
         "bootsmith: failed to parse cli params [err = 15] (1119)\n" +
             no_tmp,
         ""},
        {"-k section with ']', which no section line holds",
         {"src.img", "-k", "vmid=5", "-k", "tulm]x:vmid=9"},
         15,
         "bootsmith: section name tulm]x holds ']', which ends the name of a section line (746)\n"
         "bootsmith: failed to parse cli params [err = 15] (1119)\n",
         ""},
        {"':' section in a -c text that the keys rewrite",
         {"src.img", "-c", "colon.ini", "-k", "term_type=vt100"},
         15,
         "bootsmith: section name net:eth0 holds ':', which the dictionary takes for a key (744)\n",
         ""},
        {"':' section in the source's configuration",
         {"src.img", "-f"},
         15,
         "bootsmith: section name net:eth0 holds ':', which the dictionary takes for a key (744)\n"
         "bootsmith: failed creating secondary image.[err = 15] (1169)\n",
         "",
         "[tulm]\nvmid = 1\n[net:eth0]\nip = 10.0.0.1\n"},
        {"-c value whose line in the secondary is too long",
         {"src.img", "-c", "longvmid.ini"},
         15,
         "bootsmith: line of tulm:vmid would be longer than the 1023 characters the reader takes (743)\n",
         ""},
        {"welcome one byte too long",
         {"src.img", "-w", "big.txt"},
         16,
         "bootsmith: image section is too small (254)\n"
         "bootsmith: dumping welcome text section to image.[err = 16] (1178)\n",
         ""},
        {"empty theme", {"src.img", "-b", "empty"}, 22, "", ""},
        {"config overflows the section",
         {"src.img", "-c", "full.ini"},
         16,
         "bootsmith: failed to parse cli params [err = 16] (1119)\n" + no_tmp,
         "unable to append newline to the end of the file as it overflows the section size by 1"},
        {"config longer than the section, ending with a line feed",
         {"src.img", "-c", "longlf.ini"},
         16,
         "bootsmith: failed to parse cli params [err = 16] (1119)\n" + no_tmp,
         "unable to append newline to the end of the file as it overflows the section size by 9"},
        {"config longer than the section, line feed at its last byte",
         {"src.img", "-c", "cutlf.ini"},
         16,
         "bootsmith: failed to parse cli params [err = 16] (1119)\n" + no_tmp,
         "unable to append newline to the end of the file as it overflows the section size by 6"},
        {"missing config file",
         {"src.img", "-c", "nope.ini"},
         22,
         "bootsmith: failed to parse cli params [err = 22] (1119)\n" + no_tmp,
         "can't open file nope.ini [No such file or directory]\n"},
        {"first -k on a source too short for a configuration",
         {"short.img", "-k", "vmid=1"},
         11,
         "bootsmith: cannot read config section from image (173)\n"
         "bootsmith: cannot load config section from file.[err = 11] (765)\n"
         "bootsmith: failed to parse cli params [err = 11] (1119)\n",
         ""},
        {"missing source",
         {"nope.img"},
         26,
         "bootsmith: cannot resolve source image path (610)\n"
         "bootsmith: failed to parse cli params [err = 26] (1119)\n" +
             no_tmp,
         ""},
        {"primary in a missing folder",
         {"src.img", "-p", "no/dir/p.img"},
         13,
         "bootsmith: failed to open dest folder no/dir. [err = 2 (No such file or directory)] (1083)\n",
         ""},
        {"primary that cannot be created",
         {"src.img", "-p", "."},
         27,
         "bootsmith: cannot create image file: . 21: [Is a directory] (1053)\n",
         ""},
        {"invalid option", {"src.img", "-x"}, 10, "", usage_head},
        {"-S without its argument", {"src.img", "-S"}, 10, "", usage_head},
    };
    // Every case gets the same set of input files, so any case can name any of them.
    for (const auto& c : cases) {
        workspace ws;
        make_source(ws / "src.img", 8 << 20, {{CONFIG, c.source}});
        // short.img ends long before CONFIG, so no configuration area can be read from it.
        make_source(ws / "short.img", 4096);
        tsupport::write_file(ws / "cfg.ini", "[tulm]\nvmid = 1\n");
        tsupport::write_file(ws / "colon.ini", "[tulm]\nvmid = 1\n[net:eth0]\nip = 10.0.0.1\n");
        // A quoted value of 1000 characters: its row in the secondary is 30 + 3 + 1002 = 1035
        // characters, more than the 1023 the reader takes.
        tsupport::write_file(ws / "longvmid.ini", "[tulm]\nvmid = \"" + std::string(1000, 'v') + "\"\n");
        // One byte more than the welcome area holds, which gives status 16.
        tsupport::write_file(ws / "big.txt", std::string(WELCOME_LEN + 1, 'w'));
        tsupport::write_file(ws / "empty", "");
        // Exactly CONFIG_LEN bytes with no final newline: adding one overflows the section by 1.
        tsupport::write_file(ws / "full.ini", std::string(CONFIG_LEN, 'x'));
        // CONFIG_LEN - 1 + 1 + 9 bytes, already a newline at the end: the text is CONFIG_LEN + 9
        // long, which matches the reported overflow of 9.
        tsupport::write_file(ws / "longlf.ini", std::string(CONFIG_LEN - 1, '#') + "\nvmid = 1\n");
        // CONFIG_LEN + 5 bytes ending in "vmid=" without a newline: adding one makes CONFIG_LEN +
        // 6, hence an overflow of 6.
        tsupport::write_file(ws / "cutlf.ini", std::string(CONFIG_LEN - 1, '#') + "\nvmid=");
        auto r = ws.bs(c.args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        // An empty err leaves stderr unchecked, as for the empty theme, whose full message
        // EmptyThemeMessages checks.
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err) << c.name;
        }
        // Only the first c.out.size() bytes of stdout are compared, so an empty out accepts any
        // stdout, and usage cases check just the first line.
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.name;
        // No case may report success, create the primary output or leave a work file.
        EXPECT_EQ(r.out.find("Image updated successfully"), std::string::npos) << c.name;
        EXPECT_FALSE(tsupport::exists(ws / "src.img.p")) << c.name;
        EXPECT_TRUE(ws.leftovers().empty()) << c.name;
    }
}

TEST(Bootsmith, SectionSizeLimits) {
    workspace ws;
    make_source(ws / "src.img", 8 << 20);
    // Exactly WELCOME_LEN bytes, the largest welcome text that fits and one byte less than big.txt
    // in the refusal table.
    tsupport::write_file(ws / "welcome.txt", std::string(WELCOME_LEN, 'w'));
    // The loop below adds filler lines of 999 '#' and a newline, 1000 bytes each, until at most
    // 1000 bytes remain.
    std::string cfg = "[tulm]\nvmid = 1\n";
    while (CONFIG_LEN - cfg.size() > 1000) cfg += std::string(999, '#') + "\n";
    // The last line fills what is left, so cfg is exactly CONFIG_LEN bytes and already ends with a
    // newline; nothing has to be added.
    cfg += std::string(CONFIG_LEN - cfg.size() - 1, '#') + "\n";
    tsupport::write_file(ws / "cfg.ini", cfg);  // exactly one section, ends with a line feed
    // The same text with a NUL and more bytes after it; only the part before the NUL may land in
    // the area.
    tsupport::write_file(ws / "cfgnul.ini", cfg + std::string("\0tail", 5));  // the text ends at the NUL
    // 0x3F020 is BRANDING_LEN + 32, so after the 32 skipped bytes the file fills the whole area
    // and has 50 bytes more than the area takes.
    std::string theme(0x3F020 + 50, 'T');
    // Index 32 is the first byte that reaches the image, marked so the check shows where the copy
    // starts.
    theme[32] = 'F';
    tsupport::write_file(ws / "theme.bin", theme);
    // Only the 32 bytes that are always skipped, so no branding data is left to copy.
    tsupport::write_file(ws / "tiny.bin", std::string(32, 'q'));
    auto r = ws.bs({"src.img", "-w", "welcome.txt", "-c", "cfg.ini", "-b", "theme.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string p = tsupport::read_file(ws / "src.img.p");
    EXPECT_EQ(area(p, WELCOME, WELCOME_LEN), std::string(WELCOME_LEN, 'w'));
    EXPECT_EQ(area(p, CONFIG, CONFIG_LEN), cfg);
    // The area takes BRANDING_LEN bytes from index 32 on; the 50 extra bytes are dropped without
    // an error.
    EXPECT_EQ(area(p, BRANDING, BRANDING_LEN), "F" + std::string(BRANDING_LEN - 1, 'T'));
    // The branding area ends at MAGIC, and the magic bytes right after it are intact.
    EXPECT_EQ(area(p, MAGIC, 8), LOG_MAGIC_BYTES);

    // The primary just built becomes the source. It now has a configuration, so -f is needed, and
    // -p and -s give the outputs new names.
    r = ws.bs({"src.img.p", "-f", "-b", "tiny.bin", "-p", "again.p", "-s", "again.s"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The tiny theme leaves the secondary's branding area all zero, although the source held
    // branding data there.
    EXPECT_EQ(area(tsupport::read_file(ws / "again.s"), BRANDING, BRANDING_LEN), std::string(BRANDING_LEN, '\0'));

    // The bytes after cfgnul.ini's NUL do not reach the image: the area equals cfg exactly.
    r = ws.bs({"src.img", "-c", "cfgnul.ini", "-p", "nul.p", "-s", "nul.s"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(area(tsupport::read_file(ws / "nul.p"), CONFIG, CONFIG_LEN), cfg);
}

TEST(Bootsmith, ConfigAndThemeFromPipes) {
    // -c and -b read their files from the start without setting a position: pipes and process substitution.
    workspace ws;
    make_source(ws / "src.img", 8 << 20);
    const std::string cfg = "[tulm]\nvmid=1\n";
    // 32 leading bytes and then 300 letters; only the letters reach the branding area.
    std::string theme(32, 'h');
    for (int i = 0; i < 300; ++i) theme += char('a' + i % 26);
    // The configuration text comes on stdin, which bootsmith opens as /dev/stdin.
    auto r = ws.bs({"src.img", "-c", "/dev/stdin"}, cfg);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(area(tsupport::read_file(ws / "src.img.p"), CONFIG, CONFIG_LEN), padded(cfg, CONFIG_LEN));

    // The theme comes on stdin, and -p and -s use new names so that the first run's outputs play
    // no part.
    r = ws.bs({"src.img", "-b", "/dev/stdin", "-p", "b.p", "-s", "b.s"}, theme);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* img : {"b.p", "b.s"})
        EXPECT_EQ(area(tsupport::read_file(ws / img), BRANDING, BRANDING_LEN), padded(theme.substr(32), BRANDING_LEN));

    tsupport::RunOptions opt;
    opt.cwd = ws.dir.path();
    opt.env = {"TMPDIR=" + (ws / "tmp")};
    // bash's process substitution passes bootsmith a path to a pipe, which it must read from the
    // start like a plain file.
    r = tsupport::run(
        {"/bin/bash", "-c", tsupport::bin("bootsmith") + " src.img -p ps.p -s ps.s -c <(printf '[tulm]\\nvmid=2\\n')"},
        opt);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(area(tsupport::read_file(ws / "ps.p"), CONFIG, CONFIG_LEN), padded("[tulm]\nvmid=2\n", CONFIG_LEN));
    EXPECT_TRUE(ws.leftovers().empty());
}

TEST(Bootsmith, EmptyThemeMessages) {
    workspace ws;
    make_source(ws / "src.img", 8 << 20);
    tsupport::write_file(ws / "empty", "");
    auto r = ws.bs({"src.img", "-b", "empty"});
    EXPECT_EQ(r.status, 22);
    // The whole of stdout is checked; stderr is checked only by its two fixed pieces.
    EXPECT_EQ(r.out, "unable to open file empty for read [Success]\n");
    EXPECT_NE(r.err.find("bootsmith: failed to read branding file: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(448)\nbootsmith: dumping theme file to primary image.[err = 22] (1196)\n"),
              std::string::npos)
        << r.err;
}

TEST(Bootsmith, SourceLengths) {
    workspace ws;
    // A 40 MiB source with END on the three bytes before LIMIT and BEYOND starting at LIMIT.
    make_source(ws / "big.img", 40 << 20, {{LIMIT - 3, "END"}, {LIMIT, "BEYOND"}});
    auto r = ws.bs({"big.img"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* out : {"big.img.p", "big.img.s"}) {
        std::string img = tsupport::read_file(ws / out);
        // Outputs stop at LIMIT: END is their last three bytes and BEYOND is cut off.
        ASSERT_EQ(img.size(), LIMIT) << out;
        EXPECT_EQ(img.substr(LIMIT - 3), "END");
        // The magic bytes are still written at MAGIC, which lies inside the copied 32 MiB.
        EXPECT_EQ(area(img, MAGIC, 8), LOG_MAGIC_BYTES);
    }
    // A zero-length source; -f is given below so that the configuration check is not what stops
    // the run.
    make_source(ws / "empty.img", 0);
    r = ws.bs({"empty.img", "-f"});
    EXPECT_EQ(r.status, 17);
    // The clean-up reports the secondary work image that was never made.
    EXPECT_EQ(r.err.substr(0, 65), "bootsmith: failed pad primary image with zeros.[err = 17] (1155)\n");
    EXPECT_NE(r.err.find("empty.img.s."), std::string::npos) << r.err;
    EXPECT_FALSE(tsupport::exists(ws / "empty.img.p"));
    EXPECT_TRUE(ws.leftovers().empty());
}

TEST(Bootsmith, ExistingConfiguration) {
    workspace ws;
    make_source(ws / "cfg.img", 8 << 20, {{CONFIG, "[tulm]\nvmid = 3\n"}});
    // A single nonzero byte at CONFIG is enough for the image to count as already configured.
    make_source(ws / "one.img", 8 << 20, {{CONFIG, "\x01"}});
    // Ends exactly at CONFIG, so the configuration area cannot be read; the run is still refused,
    // after a read failure.
    make_source(ws / "short.img", CONFIG);
    const std::string refused = "bootsmith: The image file already has configuration section. (877)\n";
    for (const char* img : {"cfg.img", "one.img"}) {
        auto r = ws.bs({img});
        EXPECT_EQ(r.status, 27) << img;
        EXPECT_EQ(r.err, refused) << img;
    }
    auto r = ws.bs({"short.img"});
    EXPECT_EQ(r.status, 27);
    EXPECT_EQ(r.err, "bootsmith: failed read input file (325)\n" + refused);
    // -f passes the refusal: the primary keeps the source's text, and the secondary gets it
    // rewritten in row layout.
    r = ws.bs({"cfg.img", "-f"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(config_text(tsupport::read_file(ws / "cfg.img.p")), "[tulm]\nvmid = 3\n");
    EXPECT_EQ(config_text(tsupport::read_file(ws / "cfg.img.s")), tulm_text(row("vmid", "3")));
    EXPECT_TRUE(ws.leftovers().empty());
}

TEST(Bootsmith, DumpConfiguration) {
    workspace ws;
    make_source(ws / "cfg.img", 8 << 20, {{CONFIG, "[tulm]\nvmid = 3\n"}});
    make_source(ws / "none.img", 8 << 20);
    make_source(ws / "short.img", 4096);
    struct {
        const char* img;
        std::string out, err;
    } cases[] = {
        {"cfg.img", "[tulm]\nvmid = 3\n\n", ""},
        {"none.img", "Image has no config section.\n", ""},
        {"short.img", "\n", "bootsmith: failed read input file (325)\n"},
    };
    // -d exits 0 in every case: the text is printed with one more newline, a source without
    // configuration gets a notice, and a short source gives just a newline and a read error.
    for (const auto& c : cases) {
        auto r = ws.bs({c.img, "-d"});
        EXPECT_EQ(r.status, 0) << c.img;
        EXPECT_EQ(r.out, c.out) << c.img;
        EXPECT_EQ(r.err, c.err) << c.img;
    }
    EXPECT_TRUE(ws.leftovers().empty());
}

// A 32 MiB image whose section table holds the given (id, offset, size) entries after entry 0.
std::string table_image(const std::vector<std::vector<uint32_t>>& entries) {
    // 32 MiB of zeros, so any entry that ends by LIMIT has bytes to read.
    std::string img(LIMIT, '\0');
    // The byte at 0x7801 gets the number of given entries plus one, counting entry 0.
    img[0x7801] = char(entries.size() + 1);
    // Stores v little-endian, lowest byte first; e.g. 0x100004 is written as 04 00 10 00.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) img[at + i] = char(v >> (8 * i));
    };
    // Entry 0 at 0x7804 is id 5, offset 0 and size 16; no case expects a file 005.
    put(0x7804, 5);  // entry 0: never extracted
    put(0x7808, 0);
    put(0x780c, 16);
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t f = 0; f < 3; ++f) put(0x7804 + 12 * (i + 1) + 4 * f, entries[i][f]);
    // Letters A to Z repeat from 0x100000, so the offset and size of an entry decide its content;
    // e.g. offset 0x100004 with size 3 gives EFG.
    for (size_t i = 0; i < 64; ++i) img[0x100000 + i] = char('A' + i % 26);
    return img;
}

TEST(Bootsmith, ExtractSections) {
    struct {
        const char* name;
        std::vector<std::vector<uint32_t>> table;
        std::vector<std::string> args;
        int status;
        // Expected files by name and content; each name is the entry's id in three digits, so id
        // 42 gives 042 and id 300 gives 300.
        std::vector<std::pair<std::string, std::string>> files;
    } cases[] = {
        {"all",
         {{1, 0x100000, 4}, {42, 0x100004, 3}, {300, LIMIT - 2, 2}},
         {"-S", "0"},
         0,
         {{"001", "ABCD"}, {"042", "EFG"}, {"300", std::string(2, '\0')}}},
        {"one", {{1, 0x100000, 4}, {42, 0x100004, 3}}, {"-S", "2"}, 0, {{"042", "EFG"}}},
        {"index beyond table: all",
         {{1, 0x100000, 4}, {42, 0x100004, 3}},
         {"-S", "3"},
         0,
         {{"001", "ABCD"}, {"042", "EFG"}}},
        {"negative and text: all", {{7, 0x100000, 1}}, {"-S", "-1"}, 0, {{"007", "A"}}},
        {"text index: all", {{7, 0x100000, 1}}, {"-S", "x"}, 0, {{"007", "A"}}},
        {"empty table", {}, {"-S", "0"}, 0, {}},
        {"entry beyond 32 MiB", {{1, 0x100000, 4}, {2, LIMIT - 2, 3}}, {"-S", "0"}, 11, {}},
        {"offset wraps 32 bits", {{1, 0xFFFFFFFFu, 2}}, {"-S", "0"}, 11, {}},
        {"empty entry", {{1, 0x100000, 0}}, {"-S", "0"}, 12, {{"001", ""}}},
    };
    // Each case gets a fresh workspace so files extracted in one case cannot be counted in
    // another.
    for (const auto& c : cases) {
        workspace ws;
        tsupport::write_file(ws / "t.img", table_image(c.table));
        std::vector<std::string> args = {"t.img"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = ws.bs(args);
        // One bad entry anywhere in the table gives status 11 and no files at all, even for the
        // entries before it; an empty entry gives status 12 but still leaves its empty file.
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        // Counts every name in the directory except the image, tmp and dot names, so an extra or
        // missing file fails the count.
        size_t files = 0;
        for (const auto& name : tsupport::dir_names(ws.dir.path()))
            files += name[0] != '.' && name != "t.img" && name != "tmp";
        EXPECT_EQ(files, c.files.size()) << c.name;
        for (const auto& [name, bytes] : c.files) EXPECT_EQ(tsupport::read_file(ws / name), bytes) << c.name;
    }
    workspace ws;
    // A section file named like the image, or a hard link to it, is the image: refused, the image intact.
    const std::string own = table_image({{1, 0x100000, 4}, {2, 0x100004, 3}});
    // The image itself takes the name 001, the name entry 1's file would get.
    tsupport::write_file(ws / "001", own);
    // 002 is a hard link to the same file and is the name entry 2 would get; both runs name 001 in
    // the refusal.
    ASSERT_EQ(link((ws / "001").c_str(), (ws / "002").c_str()), 0);
    for (const char* img : {"001", "002"}) {
        auto r = ws.bs({img, "-S", "0"});
        EXPECT_EQ(r.status, 27) << img;
        EXPECT_EQ(r.err, "bootsmith: output image 001 is the source image (1071)\n") << img;
        EXPECT_EQ(tsupport::read_file(ws / "001"), own) << img;
    }
    // One byte short of LIMIT is enough for -S to fail reading the image.
    tsupport::write_file(ws / "short.img", std::string(LIMIT - 1, '\0'));
    auto r = ws.bs({"short.img", "-S", "0"});
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(r.err, "bootsmith: failed read input file (371)\n");
}

TEST(Bootsmith, FilesWithoutPositionsTable) {
    // A FIFO takes no position: each place that sets one reports it as its own failure. The test holds the
    // FIFO open for writing, so that bootsmith's opens do not wait.
    const std::string refused = "bootsmith: The image file already has configuration section. (877)\n";
    // -d reports the missing section yet exits 0 with a newline on stdout; as a -p target the FIFO
    // fails the final copy with status 22.
    const fail_case cases[] = {
        {"-l", {"fifo", "-l"}, 17, "bootsmith: failed to seek in order to zero image (851)\n", ""},
        {"-d", {"fifo", "-d"}, 0, "bootsmith: cfg section missing (319)\n", "\n"},
        {"-S", {"fifo", "-S", "0"}, 17, "bootsmith: cfg section missing (366)\n", ""},
        {"configuration test", {"fifo"}, 27, "bootsmith: cfg section missing (319)\n" + refused, ""},
        {"first -k",
         {"fifo", "-k", "vmid=1"},
         17,
         "bootsmith: cannot load config section from file.[err = 17] (765)\n"
         "bootsmith: failed to parse cli params [err = 17] (1119)\n",
         ""},
        {"welcome file",
         {"src.img", "-w", "fifo"},
         17,
         "bootsmith: dumping welcome text section to image.[err = 17] (1178)\n",
         ""},
        {"primary image", {"src.img", "-p", "fifo"}, 22, "bootsmith: cannot copy file.[err = 17] (1064)\n", ""},
    };
    for (const auto& c : cases) {
        workspace ws;
        make_source(ws / "src.img", 8 << 20);
        ASSERT_EQ(mkfifo((ws / "fifo").c_str(), 0600), 0);
        // Opened read-write and non-blocking, the FIFO has a reader and a writer at once, so this
        // open returns at once.
        int hold = open((ws / "fifo").c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(hold, 0);
        auto r = ws.bs(c.args);
        // Closed only after bootsmith has exited, so the FIFO keeps a writer for the whole run.
        close(hold);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_FALSE(tsupport::exists(ws / "src.img.p")) << c.name;
        EXPECT_TRUE(ws.leftovers().empty()) << c.name;
    }
}

TEST(Bootsmith, LogDeviceMarker) {
    workspace ws;
    std::string mbr(512, '\0');
    const unsigned char table[] = {0x80, 0, 0x14, 0, 0xEF, 0, 0x14, 0, 8,  0, 0, 0, 32, 0, 0, 0,
                                   0x80, 0, 0x0A, 0, 0xEF, 0, 0x0A, 0, 64, 0, 0, 0, 0,  1, 0, 0};
    // A 32-byte table at offset 446 of a 512-byte sector.
    mbr.replace(446, sizeof table, reinterpret_cast<const char*>(table), sizeof table);
    // Fills the 19 bytes from 427 to 445, just before the table, with 'x' so the change made by -l
    // shows against them.
    mbr.replace(427, 19, std::string(19, 'x'));
    make_source(ws / "src.img", 8 << 20, {{0, mbr}});
    std::string before = tsupport::read_file(ws / "src.img");
    // markprobe's exit status on the untouched source; it is run again after -l with the log
    // argument and must then exit 0.
    EXPECT_EQ(tsupport::run({tsupport::bin("markprobe"), ws / "src.img"}).status, 1);

    // -l changes the source itself; the checks below are all on src.img.
    auto r = ws.bs({"src.img", "-l", "-p", "ignored"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, OK);
    std::string after = tsupport::read_file(ws / "src.img");
    std::string expect = before;
    // Exactly 14 bytes from 427 change, 13 characters and a NUL; the last five 'x' bytes before
    // 446 stay.
    expect.replace(427, 14, std::string("Korvane_ClDeV\0", 14));
    EXPECT_EQ(after, expect);
    EXPECT_EQ(tsupport::run({tsupport::bin("markprobe"), ws / "src.img", "log"}).status, 0);

    // -l together with -k fails with status 12 and leaves no work file.
    r = ws.bs({"src.img", "-k", "vmid=1", "-l"});
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.err, "bootsmith: failed to write to file (856)\n");
    EXPECT_TRUE(ws.leftovers().empty());
}

TEST(Bootsmith, OutputsNeverOverwriteTheSource) {
    workspace ws;
    make_source(ws / "base.img.p", 8 << 20);
    std::string before = tsupport::read_file(ws / "base.img.p");
    // A symlink and a hard link each reach the source under another name.
    ASSERT_EQ(symlink("base.img.p", (ws / "link").c_str()), 0);
    ASSERT_EQ(link((ws / "base.img.p").c_str(), (ws / "hard").c_str()), 0);
    // Links whose targets do not exist yet: the write through them lands on the target.
    ASSERT_EQ(symlink("P.img", (ws / "S.link").c_str()), 0);
    // L points at base.img.s, the secondary's name for this source, so -p L would make both
    // outputs one file.
    ASSERT_EQ(symlink("base.img.s", (ws / "L").c_str()), 0);
    struct {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{"base.img.p", "-p", "base.img.p"}, "bootsmith: output image base.img.p is the source image (1071)\n"},
        {{"base.img.p", "-s", "./link", "-p", "other.p"},
         "bootsmith: output image ./link is the source image (1071)\n"},
        {{"base.img.p", "-p", "hard"}, "bootsmith: output image hard is the source image (1071)\n"},
        {{"base.img.p", "-p", "same", "-s", "./same"},
         "bootsmith: primary and secondary output are the same file: ./same (1072)\n"},
        {{"base.img.p", "-p", "P.img", "-s", "S.link"},
         "bootsmith: primary and secondary output are the same file: S.link (1072)\n"},
        {{"base.img.p", "-p", "L"}, "bootsmith: primary and secondary output are the same file: base.img.s (1072)\n"},
    };
    // Every refusal exits 27 and creates none of the files an output would have made; c.args[2]
    // names the case in messages.
    for (const auto& c : refused) {
        auto r = ws.bs(c.args);
        EXPECT_EQ(r.status, 27) << c.args[2];
        EXPECT_EQ(r.err, c.err);
        for (const char* name : {"same", "P.img", "base.img.s"}) EXPECT_FALSE(tsupport::exists(ws / name)) << name;
    }
    // A source named base.img.p gives the final images base.img.p and base.img.s: in its own directory the
    // primary would be the source itself.
    auto r = ws.bs({"base.img.p"});
    EXPECT_EQ(r.status, 27);
    EXPECT_EQ(r.err, "bootsmith: output image base.img.p is the source image (1071)\n");
    EXPECT_FALSE(tsupport::exists(ws / "base.img.s"));
    mkdir((ws / "out").c_str(), 0700);
    // Run from out with ../base.img.p: the outputs land in out under base.img.p and base.img.s,
    // and the source stays unchanged.
    r = ws.bs({"../base.img.p"}, "", {}, "out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tsupport::read_file(ws / "base.img.p"), before);
    EXPECT_EQ(tsupport::read_file(ws / "out/base.img.p").size(), MIN_LEN);
    EXPECT_EQ(tsupport::read_file(ws / "out/base.img.s").size(), MIN_LEN);
    // The output name is not the source name with .p added.
    EXPECT_FALSE(tsupport::exists(ws / "out/base.img.p.p"));
    EXPECT_TRUE(ws.leftovers().empty());
}

TEST(Bootsmith, ReadErrorsFailTheCopy) {
    // The stand-in answers the second read (after 1 MiB) of one file's descriptor with EIO.
    const std::string eio = "bootsmith: cannot read image file [Input/output error] (917)\n";
    struct {
        const char* name;
        std::vector<std::string> fault;  // pattern of the path, its opening, the read
        int status;
        std::string err;
        size_t primary, secondary;  // sizes of the final images afterwards (npos: none)
    } cases[] = {
        {"source into the primary work image",
         {"/src.img", "1", "2"},
         11,
         eio + "bootsmith: cannot copy file. [err = 11] (1146)\n",
         std::string::npos,
         std::string::npos},
        {"primary work image into the secondary",
         {".img.p.", "1", "2"},
         11,
         eio + "bootsmith: cannot copy file.[err = 11] (933)\n"
               "bootsmith: failed creating secondary image.[err = 11] (1169)\n",
         std::string::npos,
         std::string::npos},
        {"primary work image into the final primary",
         {".img.p.", "2", "2"},
         22,
         eio + "bootsmith: cannot copy file.[err = 11] (1064)\n",
         0,
         std::string::npos},
        {"secondary work image into the final secondary",
         {".img.s.", "2", "2"},
         22,
         eio + "bootsmith: cannot copy file.[err = 11] (1064)\n",
         MIN_LEN,
         0},
    };
    for (const auto& c : cases) {
        workspace ws;
        make_source(ws / "src.img", 8 << 20);
        // argv becomes bootsmith_readfault, the three pattern words, the errno value to return,
        // then bootsmith and src.img.
        std::vector<std::string> standin = {tsupport::bin("bootsmith_readfault")};
        standin.insert(standin.end(), c.fault.begin(), c.fault.end());
        standin.push_back(std::to_string(EIO));
        auto r = ws.bs({"src.img"}, "", standin);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.name << "\n" << r.err;
        // npos means the final image must not exist; any other size must match exactly, and 0
        // marks an image emptied by the failed copy.
        for (auto [name, size] : {std::pair{"src.img.p", c.primary}, std::pair{"src.img.s", c.secondary}}) {
            if (size == std::string::npos)
                EXPECT_FALSE(tsupport::exists(ws / name)) << c.name << " " << name;
            else
                EXPECT_EQ(tsupport::read_file(ws / name).size(), size) << c.name << " " << name;
        }
        EXPECT_TRUE(ws.leftovers().empty()) << c.name;
    }
}

// A final image keeps its previous content until the copy into it starts; a copy that fails part-way
// empties it, so that it does not look like a finished image; a signal that ends the process ends it in
// the copy, as in any plain write, and leaves what was copied (here the first 1 MiB). Nothing is left beside
// the image.
TEST(Bootsmith, InterruptedFinalCopy) {
    // What the first read of the final copy brings in before the fault hits the second read.
    const size_t copied = 1 << 20;
    struct {
        const char* name;
        std::string fault;  // what the second read of the final copy's source gets
        int status;
        size_t size;  // the final image's size afterwards (npos: not checked)
    } cases[] = {
        {"read_error", std::to_string(EIO), 22, 0},
        {"sigterm", "sig15", 128 + SIGTERM, copied},
        {"sigusr1", "sig10", 128 + SIGUSR1, copied},
        {"sigkill", "sig9", 128 + SIGKILL, std::string::npos},
    };
    for (const auto& c : cases) {
        workspace ws;
        make_source(ws / "src.img", 8 << 20);
        // An earlier build's primary, which must keep its content until the copy into it starts.
        tsupport::write_file(ws / "src.img.p", "the image of an earlier build\n");
        // Matches the second opening of the primary work image, the copy into the final primary,
        // and applies the fault word to its second read.
        auto r = ws.bs({"src.img"}, "", {tsupport::bin("bootsmith_readfault"), ".img.p.", "2", "2", c.fault});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        std::string image = tsupport::read_file(ws / "src.img.p");
        // npos skips the size check; it is used for SIGKILL.
        if (c.size != std::string::npos) {
            EXPECT_EQ(image.size(), c.size) << c.name;
        }
        // An image cut short by a signal must start with the source's first bytes, not with the
        // earlier build's text.
        if (c.size == copied) {
            EXPECT_EQ(image.substr(0, 8), "BOOTCODE") << c.name;
        }
        // Only the source, the final primary and tmp remain: no secondary output and no work file
        // beside the image.
        EXPECT_EQ(tsupport::dir_names(ws.dir.path()), (std::vector<std::string>{"src.img", "src.img.p", "tmp"}))
            << c.name;
    }
}

// A final image on an ext2 (4 KiB blocks) with room for the new image's data only once the previous image's
// blocks are freed: the build succeeds, as with a plain open that empties the previous image first.
TEST(Bootsmith, FinalImageWhereASecondCopysOwnBlocksDoNotFit) {
    REQUIRE_ROOT();
    workspace ws;
    make_source(ws / "src.img", 8 << 20);
    mkdir((ws / "out").c_str(), 0755);
    // A 26 MiB ext2 image with 4 KiB blocks holds the directory out.
    tsupport::SmallExt2 fs(ws / "out", ws / "ext2.img", 26 << 20, 4096);
    ASSERT_TRUE(fs.ok());
    tsupport::write_file(ws / "out/final.img", std::string(MIN_LEN, 'p'));
    // (MIN_LEN + 4095) / 4096 rounds up to whole blocks: 0xC00009 bytes need 3073 blocks, the room
    // one copy of the image takes.
    ASSERT_TRUE(fs.leave_free((MIN_LEN + 4095) / 4096));
    auto r = ws.bs({"src.img", "-p", "out/final.img"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::string image = tsupport::read_file(ws / "out/final.img");
    EXPECT_EQ(image.size(), MIN_LEN);
    EXPECT_EQ(image.substr(0, 8), "BOOTCODE");
    // Only fill, the final image and lost+found remain; no second copy sits beside the image.
    EXPECT_EQ(tsupport::dir_names(ws / "out"), (std::vector<std::string>{"fill", "final.img", "lost+found"}));
}

TEST(Bootsmith, FullDiskIsAFailure) {
    workspace ws;
    make_source(ws / "src.img", 8 << 20);
    // Writes to /dev/full fail with ENOSPC, so the copy into the final primary fails, status 22,
    // and no secondary is made.
    auto r = ws.bs({"src.img", "-p", "/dev/full"});
    EXPECT_EQ(r.status, 22);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bootsmith: cannot write to image file (919)\nbootsmith: cannot copy file.[err = 12] (1064)\n");
    EXPECT_FALSE(tsupport::exists(ws / "src.img.s"));
    EXPECT_TRUE(ws.leftovers().empty());
}

TEST(Bootsmith, UnusableTmpdir) {
    workspace ws;
    make_source(ws / "src.img", 8 << 20);
    tsupport::RunOptions opt;
    opt.cwd = ws.dir.path();
    // TMPDIR names a directory that does not exist, so the private work directory cannot be made
    // inside it.
    opt.env = {"TMPDIR=" + (ws / "missing")};
    auto r = tsupport::run({tsupport::bin("bootsmith"), "src.img"}, opt);
    EXPECT_EQ(r.status, 13);
    // rfind at position 0 returns 0 only when err starts with this text, which is followed by the
    // rest of the directory's name.
    EXPECT_EQ(r.err.rfind("bootsmith: cannot create private work directory " + (ws / "missing") + "/bootsmith.", 0), 0u)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(tsupport::exists(ws / "src.img.p"));
}

TEST(Bootsmith, KilledRunLeavesNoWorkDirectory) {
    // bootsmith waits in the open of a FIFO given to -c, after its private directory exists.
    workspace ws;
    make_source(ws / "src.img", 8 << 20);
    ASSERT_EQ(mkfifo((ws / "cfg.fifo").c_str(), 0600), 0);
    std::string bs = tsupport::bin("bootsmith"), tmpdir = "TMPDIR=" + (ws / "tmp");
    pid_t pid = fork();
    if (pid == 0) {
        // Exit codes 126 and 127 mark a failed chdir or exec in the child.
        if (chdir(ws.dir.path().c_str()) != 0) _exit(126);
        // putenv keeps the pointer, not a copy; tmpdir stays alive until execl replaces the child.
        putenv(tmpdir.data());
        execl(bs.c_str(), bs.c_str(), "src.img", "-c", "cfg.fifo", (char*)nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Polls every 5 ms, up to 2000 times or about 10 s, until bootsmith's work directory appears
    // in tmp.
    for (int i = 0; i < 2000 && ws.leftovers().empty(); ++i) usleep(5000);
    // Exactly one entry: the private directory made before the blocking open.
    EXPECT_EQ(ws.leftovers().size(), 1u);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // bootsmith must end by the SIGTERM itself, not exit, and still have removed its directory.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(ws.leftovers().empty());
}

TEST(Bootsmith, FullWorkFileSystemIsAFailure) {
    REQUIRE_ROOT();
    struct {
        const char* size;
        int status;
        std::string err;
    } cases[] = {
        {"size=10M", 12,
         "bootsmith: failed padding image file with zeros (135)\n"
         "bootsmith: failed pad primary image with zeros.[err = 12] (1155)\n"},
        {"size=16M", 12,
         "bootsmith: cannot write to image file (919)\n"
         "bootsmith: cannot copy file.[err = 12] (933)\n"
         "bootsmith: failed creating secondary image.[err = 12] (1169)\n"},
    };
    for (const auto& c : cases) {
        workspace ws;
        make_source(ws / "src.img", 8 << 20);
        // A tmpfs of the given size on the workspace's tmp. 10M is less than MIN_LEN, so padding
        // the primary work image fails; 16M holds one image of MIN_LEN but not the second copy for
        // the secondary.
        ASSERT_EQ(mount("tmpfs", (ws / "tmp").c_str(), "tmpfs", 0, c.size), 0) << strerror(errno);
        auto r = ws.bs({"src.img"});
        // Read before unmounting, while tmp still shows the tmpfs that bootsmith wrote into.
        auto left = ws.leftovers();
        // MNT_DETACH detaches the tmpfs at once even if something still uses it.
        umount2((ws / "tmp").c_str(), MNT_DETACH);
        EXPECT_EQ(r.status, c.status) << c.size;
        EXPECT_EQ(r.out, "") << c.size;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.size << "\n" << r.err;
        EXPECT_TRUE(left.empty()) << c.size;
        EXPECT_FALSE(tsupport::exists(ws / "src.img.p"));
    }
}

TEST(Bootsmith, UsageAndVersion) {
    workspace ws;
    // No arguments at all: status 10, a single error line and the full usage text.
    auto r = ws.bs({});
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.err, "bootsmith: not enough input arguments. (1106)\n");
    const std::string usage =
        "\n"
        "Tulm Marrowvale bootsmith - Create and modify Tulm Marrowvale boot images\n"
        "\n"
        "Usage:\n"
        "  bootsmith <image> [-f] [-p primary_image_file] [-s secondary_image_file] [-w <welcome_screen>] "
        "[-b theme file] [-c <config file> [-k key=value] [-k key=value] ...]\n"
        "    Embed welcome screen, config file and theme file in the image, and optionally add/override some keys.\n"
        "\n"
        "  bootsmith <image> [-f] [-p primary_image_file] [-s secondary_image_file] [-w <welcome_screen>] "
        "[-b theme file] [-k key=value [-k key=value] ... [-c <config file>]]\n"
        "    Embed welcome screen, theme file and some keys in the config, and optionally add/override more values "
        "from a config file.\n"
        "\n"
        "  bootsmith <image> -d\n"
        "    Dumps image's config section to screen.\n"
        "\n"
        "  bootsmith <image> -S\n"
        "    Dumps image's sections to local directory.\n"
        "\n"
        "  bootsmith <image_file> -l\n"
        "    Create log device image for network deployment.\n"
        "\n"
        "  bootsmith <image> --help | -h\n"
        "    Display this help and exit.\n"
        "\n"
        "  bootsmith <image> --version | -v\n"
        "    Display version information and exit.\n"
        "\n";
    EXPECT_EQ(r.out, usage);
    r = ws.bs({"img", "-x"});
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, usage);
    const std::string invalid = "bootsmith: invalid parameter (833)\n";
    ASSERT_GE(r.err.size(), invalid.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - invalid.size()), invalid);  // after the option parser's own complaint
    // -h, -help, --help and the prefix --he all print the usage with status 10, even with no image
    // name.
    for (const char* h : {"-h", "-help", "--help", "--he"}) {
        r = ws.bs({h});
        EXPECT_EQ(r.status, 10) << h;
        EXPECT_EQ(r.out, usage) << h;
    }
    // The same four forms for version exit 0.
    for (const char* v : {"-v", "-version", "--version", "--vers"}) {
        r = ws.bs({"img", v});
        EXPECT_EQ(r.status, 0) << v;
        // The output is a fixed version, then in parentheses a month abbreviation, a day padded
        // with a blank, a four-digit year and hh:mm:ss, then a space and a newline.
        EXPECT_TRUE(testing::internal::RE::FullMatch(
            r.out, testing::internal::RE("10\\.0\\.1595\\.57 \\([A-Z][a-z][a-z] [ 0-9][0-9] [0-9]{4} "
                                         "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\) \n")))
            << r.out;
    }
}

// Text that cannot reach standard output (on /dev/full, closed, or a pipe without reader under a caller's
// trap '' PIPE) fails the run as a failed write (12) with one numbered line, after the work is done; the
// usage's status 10 stays. A SIGPIPE the caller ignores stays ignored.
TEST(Bootsmith, LostOutputIsAFailedWrite) {
    struct {
        const char* name;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"version", {"src.img", "-v"}, 12},
        {"dump", {"src.img", "-d"}, 12},
        {"log_device", {"src.img", "-l"}, 12},
        {"build", {"src.img", "-c", "cfg.ini", "-p", "out.p", "-s", "out.s"}, 12},
        {"usage", {"src.img", "-h"}, 10},
    };
    // The cases from LOST_STDOUT plus a pipe without reader; text is the error string the message
    // must quote.
    std::vector<tsupport::LostStdout> lost(std::begin(tsupport::LOST_STDOUT), std::end(tsupport::LOST_STDOUT));
    lost.push_back({tsupport::StdoutTo::broken_pipe, "Broken pipe"});
    for (auto [to, text] : lost) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + text);
            workspace ws;
            make_source(ws / "src.img", 8 << 20);
            tsupport::write_file(ws / "cfg.ini", "[tulm]\nvmid = 3\n");
            // SIGPIPE starts ignored, so a write to a pipe without reader fails with EPIPE instead
            // of killing bootsmith.
            auto r = ws.bs(c.args, "", {}, "", to, {SIGPIPE});
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err, std::string("bootsmith: cannot write to standard output [") + text + "] (1310)\n");
            EXPECT_TRUE(ws.leftovers().empty());
            // c.args[1] picks the cases whose work leaves files to check: the -l marker in the
            // source and the two built images.
            if (c.args[1] == "-l") {
                EXPECT_EQ(tsupport::read_file(ws / "src.img").substr(427, 14), std::string("Korvane_ClDeV\0", 14));
            }
            if (c.args[1] == "-c") {
                EXPECT_EQ(config_text(tsupport::read_file(ws / "out.p")), "[tulm]\nvmid = 3\n");
                EXPECT_EQ(config_text(tsupport::read_file(ws / "out.s")), tulm_text(row("vmid", "3")));
            }
        }
    }
}

}  // namespace
