#include "utils_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "helpers.hpp"
#include "proc.hpp"

namespace {

std::vector<std::string> argv_of(const char* text)
{
    std::vector<std::string> v;
    char** a = command_line_to_argv(text);
    EXPECT_TRUE(a);
    for (char** p = a; p && *p; p++) {
        v.push_back(*p);
        free(*p);
    }
    free(a);
    return v;
}

FILE* stream_of(const std::string& data)
{
    FILE* f = tmpfile();
    fwrite(data.data(), 1, data.size(), f);
    rewind(f);
    return f;
}

}  // namespace

TEST(CommandLineToArgv, Table)
{
    struct Case { const char* text; std::vector<std::string> want; };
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

TEST(RemoveFilesByPrefix, Fixture)
{
    tsupport::TempDir d;
    for (const char* n : {"abc1", "abc2", "xabc", "other"})
        tsupport::write_file(d / n, "");
    mkdir((d / "abcd").c_str(), 0700);
    mkdir((d / "keep").c_str(), 0700);
    tsupport::write_file(d / "keep/abc", "target");
    symlink((d / "keep").c_str(), (d / "abclink").c_str());
    std::string arg = d / "abc";
    int rc = -1;
    std::string p = stdout_of([&] { rc = remove_files_by_prefix(arg.c_str()); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(p, "folder must not contain a folder named " + arg + "\n\n");
    EXPECT_FALSE(tsupport::exists(d / "abc1"));
    EXPECT_FALSE(tsupport::exists(d / "abc2"));
    EXPECT_FALSE(tsupport::exists(d / "abclink"));
    EXPECT_TRUE(tsupport::exists(d / "xabc"));  // the prefix must begin the name
    EXPECT_TRUE(tsupport::exists(d / "other"));
    EXPECT_TRUE(tsupport::exists(d / "abcd"));
    EXPECT_EQ(tsupport::read_file(d / "keep/abc"), "target");

    EXPECT_EQ(remove_files_by_prefix((d / "missing/abc").c_str()), 0);
    EXPECT_EQ(remove_files_by_prefix("/abc"), 0);
    p = stdout_of([&] { rc = remove_files_by_prefix((d.path() + "/").c_str()); });
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(tsupport::exists(d / "other"));

    // Without "/" the prefix applies to the working directory.
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(d.path().c_str()), 0);
    rc = remove_files_by_prefix("oth");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(tsupport::exists(d / "other"));
}

TEST(RemoveFilesByPrefix, OverlongDirectoryEndsProcess)
{
    std::string arg = "/" + std::string(5000, 'd') + "/x";
    EXPECT_EXIT(remove_files_by_prefix(arg.c_str()), testing::ExitedWithCode(1), "");
}

TEST(ReadLine, Table)
{
    FILE* f = stream_of("0123456789abc\nnext\n");
    char buf[10];
    ASSERT_EQ(read_line_from_stream(buf, 10, f), 0);
    EXPECT_STREQ(buf, "01234567");
    ASSERT_EQ(read_line_from_stream(buf, 10, f), 0);
    EXPECT_STREQ(buf, "89abc\n");
    ASSERT_EQ(read_line_from_stream(buf, 10, f), 0);
    EXPECT_STREQ(buf, "next\n");
    std::string p = stdout_of([&] { EXPECT_EQ(read_line_from_stream(buf, 10, f), -1); });
    EXPECT_EQ(p, "couldn't read; errno=0\n\n");
    p = stdout_of([&] { EXPECT_EQ(read_line_from_stream(buf, 0, f), -1); });
    EXPECT_FALSE(p.empty());
    fclose(f);

    tsupport::TempDir d;
    tsupport::write_file(d / "f", "first\nsecond\n");
    ASSERT_EQ(read_line_from_file(buf, 10, (d / "f").c_str()), 0);
    EXPECT_STREQ(buf, "first\n");
    errno = 0;
    p = stdout_of([&] { EXPECT_EQ(read_line_from_file(buf, 10, (d / "missing").c_str()), -1); });
    EXPECT_EQ(p, "couldn't open '" + (d / "missing") + "' errno=2\n\n");
}

TEST(ReadLong, Table)
{
    struct Case { std::string in; int rc; int64_t value; std::string printed; };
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
    tsupport::TempDir d;
    tsupport::write_file(d / "n", "42\n7\n");
    int64_t v = 0;
    EXPECT_EQ(read_long_from_file(&v, 16, (d / "n").c_str()), 0);
    EXPECT_EQ(v, 42);
}

TEST(CompareVersions, Table)
{
    EXPECT_EQ(compare_versions(1, 2, 3, 1, 2, 3), 0);
    EXPECT_EQ(compare_versions(9, 9, 1, 0, 0, 2), -1);
    EXPECT_EQ(compare_versions(0, 5, 2, 9, 4, 2), 1);
    EXPECT_EQ(compare_versions(-1, 0, 0, 1, 0, 0), -1);
    int x;
    EXPECT_EQ(utils_identity(&x), &x);
}

TEST(ReadCommandOutput, Table)
{
    LogCapture log;
    char buf[8];
    EXPECT_EQ(read_command_output("/bin/echo hello \"big world\"", buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "hello b");
    char big[64];
    EXPECT_EQ(read_command_output("/bin/echo %s;x $HOME", big, sizeof big), 11);  // no shell
    EXPECT_STREQ(big, "%s;x $HOME\n");
    EXPECT_EQ(read_command_output("/bin/true", big, sizeof big), -1);
    EXPECT_TRUE(log.has("PERROR: failed to read pipe's output for cmd /bin/true"));
    EXPECT_EQ(read_command_output("/nonexistent/program", big, sizeof big), -1);
    EXPECT_EQ(read_command_output("/bin/echo x", nullptr, 0), 0);
    EXPECT_EQ(read_command_output("/bin/echo x", big, 0), -1);
    EXPECT_EQ(read_command_output("   ", big, sizeof big), -1);
    EXPECT_TRUE(log.has("PERROR: failed to open pipe for cmd    : [Invalid argument] (22)"));
}
