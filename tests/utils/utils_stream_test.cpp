/*
 * Tests the stream and shell helpers: splitting a command line into argv, removing files whose
 * names contain a prefix, reading lines and numbers from streams and files, compare_versions, and
 * read_command_output. argv_of turns the returned null-terminated array into strings and frees
 * every element and the array. stream_of gives a rewound temporary stream. Most failure paths
 * print a message to stdout, which the tests capture and compare.
 */
#include "utils_stream.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "helpers.h"
#include "proc.h"

namespace {

std::vector<std::string> argv_of(const char* text) {
    std::vector<std::string> v;
    char** a = command_line_to_argv(text);
    // Even input with no words must return a non-null array.
    EXPECT_TRUE(a);
    for (char** p = a; p && *p; p++) {
        v.push_back(*p);
        free(*p);
    }
    free(a);
    return v;
}

FILE* stream_of(const std::string& data) {
    // tmpfile removes its file once the stream is closed.
    FILE* f = tmpfile();
    fwrite(data.data(), 1, data.size(), f);
    rewind(f);
    return f;
}

}  // namespace

TEST(CommandLineToArgv, Table) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    };
    // Only spaces separate words, so a tab stays inside a word. Double quotes group a phrase, and
    // an unclosed quote takes the rest of the text.
    const Case cases[] = {
        {"  ls   -l ", {"ls", "-l"}},
        {"echo \"a b\"", {"echo", "a b"}},
        {"   ", {}},
        {"", {}},
        {"a\tb c", {"a\tb", "c"}},
        {"x \"y", {"x", "y"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        stdout_of([&] { got = argv_of(c.text); });
        EXPECT_EQ(got, c.want) << c.text;
    }
}

TEST(RemoveFilesByPrefix, Fixture) {
    tsupport::TempDir d;
    for (const char* n : {"abc1", "abc2", "xabc", "other"}) tsupport::write_file(d / n, "");
    mkdir((d / "abcd").c_str(), 0700);
    mkdir((d / "keep").c_str(), 0700);
    tsupport::write_file(d / "keep/abc", "target");
    symlink((d / "keep").c_str(), (d / "abclink").c_str());
    symlink((d / "keep/abc").c_str(), (d / "abcfilelink").c_str());
    symlink((d / "gone").c_str(), (d / "abcdangling").c_str());
    std::string arg = d / "abc";
    int rc = -1;
    // The return is 1 once any matching directory is found, and the other matches are removed
    // anyway.
    std::string p = stdout_of([&] { rc = remove_files_by_prefix(arg.c_str()); });
    EXPECT_EQ(rc, 1);
    // The directory and the link to a directory are both reported, each followed by an empty line.
    const std::string folder = "folder must not contain a folder named " + arg + "\n\n";
    // The two reports come from the directory "abcd" and the link to "keep".
    EXPECT_EQ(p, folder + folder);
    EXPECT_FALSE(tsupport::exists(d / "abc1"));
    EXPECT_FALSE(tsupport::exists(d / "abc2"));
    struct stat st;
    EXPECT_EQ(lstat((d / "abclink").c_str(), &st), 0);      // the link to a directory stays
    EXPECT_NE(lstat((d / "abcfilelink").c_str(), &st), 0);  // other links go, their targets stay
    EXPECT_NE(lstat((d / "abcdangling").c_str(), &st), 0);
    EXPECT_FALSE(tsupport::exists(d / "xabc"));  // the prefix may stand anywhere in the name
    EXPECT_TRUE(tsupport::exists(d / "other"));
    EXPECT_TRUE(tsupport::exists(d / "abcd"));
    EXPECT_EQ(tsupport::read_file(d / "keep/abc"), "target");

    // A directory part that names a file removes that file.
    tsupport::write_file(d / "plain", "x");
    EXPECT_EQ(remove_files_by_prefix((d / "plain/abc").c_str()), 0);
    EXPECT_FALSE(tsupport::exists(d / "plain"));

    EXPECT_EQ(remove_files_by_prefix((d / "missing/abc").c_str()), 0);
    // A missing directory, or a prefix at the root, returns 0.
    EXPECT_EQ(remove_files_by_prefix("/abc"), 0);
    // An empty prefix matches every name: "." and ".." are reported like any directory.
    tsupport::write_file(d / "plain2", "x");
    std::string all = d.path() + "/";
    p = stdout_of([&] { rc = remove_files_by_prefix(all.c_str()); });
    EXPECT_EQ(rc, 1);
    EXPECT_FALSE(tsupport::exists(d / "plain2"));
    EXPECT_FALSE(tsupport::exists(d / "other"));
    EXPECT_TRUE(tsupport::exists(d / "abcd"));
    const std::string any = "folder must not contain a folder named " + all + "\n\n";
    size_t reports = 0;
    // Counts every occurrence, overlapping ones included, by searching again from one past each
    // hit.
    for (size_t at = p.find(any); at != std::string::npos; at = p.find(any, at + 1)) ++reports;
    EXPECT_EQ(reports, 5u) << p;  // ".", "..", abcd, keep and the link to keep

    // Without "/" the prefix applies to the working directory.
    tsupport::write_file(d / "other", "");
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(d.path().c_str()), 0);
    rc = remove_files_by_prefix("oth");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(tsupport::exists(d / "other"));
}

TEST(RemoveFilesByPrefix, OverlongDirectoryEndsProcess) {
    std::string arg = "/" + std::string(5000, 'd') + "/x";
    // A 5000-character directory part ends the process with code 1, so it runs as a death test.
    EXPECT_EXIT(remove_files_by_prefix(arg.c_str()), testing::ExitedWithCode(1), "");
}

TEST(ReadLine, Table) {
    FILE* f = stream_of("0123456789abc\nnext\n");
    char buf[10];
    // A size of 10 reads at most 8 characters, size minus 2. The rest of the line comes back on
    // the next call.
    ASSERT_EQ(read_line_from_stream(buf, 10, f), 0);
    EXPECT_STREQ(buf, "01234567");
    ASSERT_EQ(read_line_from_stream(buf, 10, f), 0);
    EXPECT_STREQ(buf, "89abc\n");
    ASSERT_EQ(read_line_from_stream(buf, 10, f), 0);
    EXPECT_STREQ(buf, "next\n");
    errno = 0;
    // At end of input the call returns -1 and prints the current errno.
    std::string p = stdout_of([&] { EXPECT_EQ(read_line_from_stream(buf, 10, f), -1); });
    EXPECT_EQ(p, "couldn't read; errno=0\n\n");
    p = stdout_of([&] { EXPECT_EQ(read_line_from_stream(buf, 0, f), -1); });
    // A size of 0 is rejected, and the message shows the buffer pointer.
    EXPECT_EQ(p.rfind("invalid function params. [buffer = 0x", 0), 0u) << p;
    fclose(f);

    // The smallest sizes: 2 stores the empty text and reads nothing, 1 has no room and reads nothing.
    struct Small {
        int size;
        int rc;
        std::string printed;
        std::string text;
    };
    for (Small c : {Small{2, 0, "", ""}, Small{1, -1, "couldn't read; errno=0\n\n", "#"}}) {
        f = stream_of("xy\n");
        char b[4] = {'#', '\0', '\0', '\0'};
        errno = 0;
        EXPECT_EQ(stdout_of([&] { EXPECT_EQ(read_line_from_stream(b, c.size, f), c.rc); }), c.printed) << c.size;
        EXPECT_STREQ(b, c.text.c_str()) << c.size;
        // Neither small size takes anything from the stream.
        EXPECT_EQ(fgetc(f), 'x') << c.size;  // the line is still there
        fclose(f);
    }

    tsupport::TempDir d;
    tsupport::write_file(d / "f", "first\nsecond\n");
    // read_line_from_file returns only the first line.
    ASSERT_EQ(read_line_from_file(buf, 10, (d / "f").c_str()), 0);
    EXPECT_STREQ(buf, "first\n");
    errno = 0;
    p = stdout_of([&] { EXPECT_EQ(read_line_from_file(buf, 10, (d / "missing").c_str()), -1); });
    EXPECT_EQ(p, "couldn't open '" + (d / "missing") + "' errno=2\n\n");
}

TEST(ReadLong, Table) {
    struct Case {
        std::string in;
        int rc;
        int64_t value;
        std::string printed;
    };
    // The base is taken from the text (0x is hex, a leading 0 is octal). Trailing junk is ignored,
    // leading spaces and a sign are accepted, and overflow clamps to LONG_MAX. On failure the
    // value keeps its old 55.
    const Case cases[] = {
        {"0x10\n", 0, 16, ""},
        {"010\n", 0, 8, ""},
        {"12abc\n", 0, 12, ""},
        {"  -7\n", 0, -7, ""},
        {"99999999999999999999\n", 0, LONG_MAX, ""},
        {"abc\n", -1, 55, "no digits; errno=0\n\n"},
        {"", -1, 55, "couldn't read; errno=0\n\n"},
    };
    for (const auto& c : cases) {
        FILE* f = stream_of(c.in);
        int64_t v = 55;
        int rc = 0;
        errno = 0;
        EXPECT_EQ(stdout_of([&] { rc = read_long_from_stream(&v, 64, f); }), c.printed) << c.in;
        EXPECT_EQ(rc, c.rc) << c.in;
        EXPECT_EQ(v, c.value) << c.in;
        fclose(f);
    }
    FILE* f = stream_of("5\n");
    int64_t small = 55;
    errno = 0;
    // A size of 1 leaves no room to read, so the call fails and the value stays at 55.
    EXPECT_EQ(stdout_of([&] { EXPECT_EQ(read_long_from_stream(&small, 1, f), -1); }), "couldn't read; errno=0\n\n");
    EXPECT_EQ(small, 55);
    fclose(f);
    tsupport::TempDir d;
    tsupport::write_file(d / "n", "42\n7\n");
    int64_t v = 0;
    // Only the first line, 42, is read.
    EXPECT_EQ(read_long_from_file(&v, 16, (d / "n").c_str()), 0);
    EXPECT_EQ(v, 42);
}

TEST(CompareVersions, Table) {
    EXPECT_EQ(compare_versions(1, 2, 3, 1, 2, 3), 0);
    // The third number is compared first, then the second, then the first. For (9,9,1) against
    // (0,0,2), 1 < 2 already gives -1.
    EXPECT_EQ(compare_versions(9, 9, 1, 0, 0, 2), -1);
    EXPECT_EQ(compare_versions(0, 5, 2, 9, 4, 2), 1);
    EXPECT_EQ(compare_versions(-1, 0, 0, 1, 0, 0), -1);
    int x;
    EXPECT_EQ(utils_identity(&x), &x);
}

TEST(ReadCommandOutput, Table) {
    LogCapture log;
    struct Case {
        const char* command;
        int size;
        int rc;
        std::string buf;
        const char* logged;
    };
    // The command runs through the shell, so $0 is "sh". At most size bytes are copied and no
    // terminator is added, which is why '#' follows. No output, a failed program or a size of 0
    // all give -1 and log a line.
    const Case cases[] = {
        {"echo hi | tr a-z A-Z", 16, 0, "HI\n#", nullptr},  // a command line for the shell
        {"printf '%s;x' \"$0\"", 16, 0, "sh;x#", nullptr},  // the buffer is never terminated
        {"printf hello", 3, 0, "hel#", nullptr},
        {"printf hello", 5, 0, "hello#", nullptr},
        {"/bin/true", 16, -1, "#", "PERROR: failed to read pipe's output for cmd /bin/true"},
        {"/nonexistent/program 2>/dev/null", 16, -1, "#", "failed to read pipe's output for cmd /nonexistent"},
        {"echo x", 0, -1, "#", "failed to read pipe's output for cmd echo x"},
    };
    for (const Case& c : cases) {
        char buf[32];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(read_command_output(c.command, buf, c.size), c.rc) << c.command;
        EXPECT_EQ(std::string(buf, c.buf.size()), c.buf) << c.command;
        if (c.logged) {
            EXPECT_TRUE(log.has(c.logged)) << c.command << "\n" << log.text();
        }
    }
    tsupport::TempDir d;
    std::string touch = "echo ran > " + (d / "ran");
    // With no buffer the command still runs and 0 is returned.
    EXPECT_EQ(read_command_output(touch.c_str(), nullptr, 0), 0);  // no buffer: run, output not read
    EXPECT_EQ(tsupport::read_file(d / "ran"), "ran\n");
    // A null command returns -1 and logs EINVAL.
    EXPECT_EQ(read_command_output(nullptr, nullptr, 0), -1);
    EXPECT_TRUE(log.has("PERROR: failed to open pipe for cmd (null): [Invalid argument] (22)"));
}
