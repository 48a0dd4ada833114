/*
 * Tests the logging layer: utils_log_write with its newline rule and its 998-byte cut, the trace,
 * perror and fatal macros with their stamp and source position, the size limit that trims the
 * oldest part of the file, trim_file_head, and the stamp format. log_stream, log_limit,
 * log_written, log_enabled and log_stamp_enabled are process-wide globals, so the Log fixture
 * points the stream at a fresh file and resets the counters around each test. Death tests
 * re-execute the binary, and their children write to a directory whose path is passed down through
 * an environment variable.
 */
#include "utils_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <cerrno>
#include <functional>
#include <regex>
#include <string>

#include "proc.h"

namespace {

// Log stream on a fresh temporary file, reset for each test.
class Log : public testing::Test {
protected:
    // get_start_time runs before log_stream is set, so the one-time start_time line it traces goes
    // to no stream.
    void SetUp() override {
        get_start_time();  // its own trace line goes nowhere
        f_ = fopen((dir_ / "log").c_str(), "w+");
        ASSERT_TRUE(f_);
        log_stream = f_;
        log_limit = 0;
        log_written = 0;
        log_enabled = 1;
    }
    // The stream is cleared before the file is closed, so nothing writes to a closed FILE
    // afterwards.
    void TearDown() override {
        log_stream = nullptr;
        log_limit = 0;
        log_written = 0;
        log_enabled = 1;
        fclose(f_);
    }
    std::string content() { return tsupport::read_file(dir_ / "log"); }
    tsupport::TempDir dir_;
    FILE* f_ = nullptr;
};

// Matches leading spaces, then seconds, then two three-digit groups and a trailing space.
const std::string STAMP = R"( *\d+\.\d{3}\.\d{3} )";

// A path shared by a test and the re-executed child of its death test.
std::string shared_path(const char* name) {
    // In the re-executed child the variable already holds the parent's directory, so both
    // processes use the same file. The parent creates the static directory on its first call and
    // exports its path.
    if (const char* p = getenv("UTILS_LOG_TEST_DIR")) return std::string(p) + "/" + name;
    static tsupport::TempDir dir;
    setenv("UTILS_LOG_TEST_DIR", dir.path().c_str(), 1);
    return dir / name;
}

}  // namespace

TEST_F(Log, AddNewlineRule) {
    struct Case {
        const char* text;
        int nl;
        const char* want;
    };
    // A newline is added only when nl is 1 and the text does not already end with one. Null text
    // with nl gives a bare newline. Format specifiers are written literally, because the text is
    // never used as a format.
    const Case cases[] = {
        {"abc", 1, "abc\n"}, {"abc\n", 1, "abc\n"}, {"abc", 0, "abc"},
        {nullptr, 1, "\n"},  {"", 0, ""},           {"100%s %n %d", 1, "100%s %n %d\n"},
    };
    for (const auto& c : cases) {
        // Truncating and rewinding makes each case see only its own output.
        ftruncate(fileno(f_), 0);
        rewind(f_);
        utils_log_write(c.text, c.nl);
        EXPECT_EQ(content(), c.want);
    }
}

TEST_F(Log, LongMessageCutTo998) {
    std::string big(2000, 'q');
    utils_log_write(big.c_str(), 1);
    // 2000 characters come out as 998 characters followed by the added newline.
    EXPECT_EQ(content(), std::string(998, 'q') + "\n");
}

TEST_F(Log, TraceAndErrorLines) {
    errno = ENOENT;
    // The line number is recorded here so that the expected PERROR line can include it.
    int line = __LINE__ + 1;
    // "x%n" is an argument, so it is printed as data and never interpreted.
    UTILS_PERROR("open %s", "x%n");
    // Both macros leave errno as they found it.
    EXPECT_EQ(errno, ENOENT);
    errno = 1234;
    UTILS_TRACE("value %d", 42);
    EXPECT_EQ(errno, 1234);
    std::string want = STAMP + ".*utils_log_test\\.cpp\\(" + std::to_string(line) +
                       "\\) PERROR: open x%n \\[No such file or directory\\]\n" + STAMP +
                       ".*utils_log_test\\.cpp\\(\\d+\\) value 42\n";
    EXPECT_TRUE(std::regex_match(content(), std::regex(want))) << content();
}

TEST_F(Log, LinesCutTo511And255) {
    const std::string big(600, 'm');
    struct Case {
        const char* form;
        std::function<void()> write;
        size_t size;
    };
    const Case cases[] = {
        {"trace", [&] { UTILS_TRACE("%s", big.c_str()); }, 511},
        {"error", [&] { UTILS_PERROR("%s", big.c_str()); }, 255},
    };
    // Without stamps, the line length is only the source prefix and the message. Stamps are turned
    // back on after the loop.
    log_stamp_enabled = 0;
    for (const auto& c : cases) {
        ftruncate(fileno(f_), 0);
        rewind(f_);
        c.write();
        std::string got = content();
        EXPECT_EQ(got.size(), c.size + 1) << c.form;  // the cut line and the newline the writer adds
        // The source prefix uses part of the limit, so fewer than c.size 'm's remain.
        EXPECT_EQ(got.find(std::string(c.size, 'm')), std::string::npos) << c.form;
        EXPECT_EQ(got.back(), '\n') << c.form;
    }
    log_stamp_enabled = 1;
}

TEST_F(Log, NoStreamDropsEverything) {
    // With no stream, lines are dropped and log_written stays at 0.
    log_stream = nullptr;
    UTILS_TRACE("dropped");
    utils_log_write("dropped", 1);
    EXPECT_EQ(log_written, 0);
    EXPECT_EQ(content(), "");
}

TEST_F(Log, LimitCutsOldestFifth) {
    // Streams that can be read back keep the newest bytes, also when opened for appending; a stream that
    // cannot ("a") takes the failed-cut path.
    std::string old;
    for (int i = 0; i < 990; i++) old += char('A' + i % 26);
    // After 20 more bytes the total is 1010, over the 1000 limit. One fifth of that, 1010/5 = 202
    // bytes, is cut from the head, which leaves 808 bytes.
    const std::string cut = old.substr(202) + "0123456789012345678\n";
    struct Case {
        const char* mode;
        int64_t written;
        int enabled;
        std::string after_line, after_z;
    };
    const Case cases[] = {
        {"w+", 808, 1, cut, cut + "z"},
        {"a+", 808, 1, cut, cut + "z"},
        {"a", 1010, 0,
         old + "0123456789012345678\n\nUnable to maintain file limit [errno = 9]\n-------Disabling Log------",
         old + "0123456789012345678\n\nUnable to maintain file limit [errno = 9]\n-------Disabling Log------"},
    };
    for (const Case& c : cases) {
        std::string path = dir_ / (std::string("log.") + c.mode);
        FILE* f = fopen(path.c_str(), c.mode);
        ASSERT_TRUE(f) << c.mode;
        fwrite(old.data(), 1, old.size(), f);
        fflush(f);
        log_stream = f;
        log_written = 990;
        log_limit = 1000;
        log_enabled = 1;
        utils_log_write("0123456789012345678", 1);
        EXPECT_EQ(log_written, c.written) << c.mode;
        EXPECT_EQ(log_enabled, c.enabled) << c.mode;
        EXPECT_EQ(tsupport::read_file(path), c.after_line) << c.mode;
        // After a successful cut, the next write lands at the new end.
        utils_log_write("z", 0);
        EXPECT_EQ(tsupport::read_file(path), c.after_z) << c.mode;
        log_stream = f_;
        fclose(f);
    }
}

TEST_F(Log, SizeArithmeticIn64Bits) {
    log_written = 3000000000LL;  // beyond 32 bits: cut is 600000001 bytes, more than the file holds
    log_limit = 200000000LL;
    utils_log_write("x", 0);
    // 3000000001 / 5 gives a cut of 600000000. Removing more than the file holds empties it but
    // leaves logging enabled.
    EXPECT_EQ(log_enabled, 1);
    EXPECT_EQ(log_written, 3000000001LL - 600000000LL);
    EXPECT_EQ(content(), "");
}

TEST_F(Log, FailedCutDisablesLog) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE* w = fdopen(fds[1], "w");
    log_stream = w;
    log_limit = 10;
    // Twelve bytes pass the limit of 10. A pipe cannot be trimmed, so the cut fails with errno 22:
    // the message is written, logging stops, and "later" never arrives.
    utils_log_write("0123456789ab", 0);
    utils_log_write("later", 1);
    EXPECT_EQ(log_enabled, 0);
    log_stream = nullptr;
    fclose(w);
    std::string got(256, '\0');
    got.resize(read(fds[0], got.data(), got.size()));
    close(fds[0]);
    EXPECT_EQ(got, "0123456789ab\nUnable to maintain file limit [errno = 22]\n-------Disabling Log------");
}

TEST_F(Log, TrimFileHead) {
    struct Case {
        size_t size;
        int64_t n;
    };
    // The cases halve the file, remove exactly its size, remove more than its size, remove one
    // byte from a large file, and trim an empty file.
    for (Case c : {Case{10000, 5000}, Case{10, 10}, Case{10, 50}, Case{9000, 1}, Case{0, 0}}) {
        std::string data;
        for (size_t i = 0; i < c.size; i++) data += char('a' + i * 7 % 26);
        tsupport::write_file(dir_ / "t", data);
        FILE* f = fopen((dir_ / "t").c_str(), "r+");
        ASSERT_EQ(trim_file_head(f, c.n), 0);
        // The stream must still have a valid position after the trim.
        EXPECT_EQ(ftell(f) >= 0, true);
        fclose(f);
        EXPECT_EQ(tsupport::read_file(dir_ / "t"), c.n >= int64_t(c.size) ? "" : data.substr(size_t(c.n)));
    }
}

TEST(LogStamp, Format) {
    int64_t start = get_start_time();
    EXPECT_GT(start, 0);
    // The start time is computed once and then returned unchanged.
    EXPECT_EQ(get_start_time(), start);
    FILE* f = tmpfile();
    log_stream = f;
    utils_log_stamp();
    log_stream = nullptr;
    rewind(f);
    char buf[64] = {};
    fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_TRUE(std::regex_match(buf, std::regex(STAMP))) << buf;
    // The start time is the moment the machine started, so the stamp's seconds are its uptime.
    struct sysinfo si;
    ASSERT_EQ(sysinfo(&si), 0);
    EXPECT_NEAR(static_cast<double>(start), static_cast<double>(time(nullptr) - si.uptime), 2.0);
    EXPECT_NEAR(atof(buf), static_cast<double>(si.uptime), 2.0) << buf;
}

// Death tests run in a re-executed child, so the child starts with fresh process-wide state.
TEST(LogDeath, FirstLineBringsStartTime) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string path = shared_path("first.log");
    EXPECT_EXIT(
        {
            log_stream = fopen(path.c_str(), "w");
            UTILS_TRACE("hello");
            UTILS_TRACE("again");
            fclose(log_stream);
            exit(0);
        },
        testing::ExitedWithCode(0), "");
    // A fresh child first logs start_time from utils_log.cpp, before its own two trace lines.
    std::string want = STAMP + R"(.*utils_log\.cpp\(\d+\) start_time = \d+\n)" + STAMP +
                       R"(.*utils_log_test\.cpp\(\d+\) hello\n)" + STAMP + R"(.*utils_log_test\.cpp\(\d+\) again\n)";
    std::string got = tsupport::read_file(path);
    EXPECT_TRUE(std::regex_match(got, std::regex(want))) << got;
}

TEST(LogDeath, FatalLineEndsWith255) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string path = shared_path("fatal.log");
    // Plus 5 gives the line of UTILS_FATAL inside the block.
    int line = __LINE__ + 5;
    EXPECT_EXIT(
        {
            log_stream = fopen(path.c_str(), "w");
            errno = EPERM;
            UTILS_FATAL(-1, "bad %d", 3);
        },
        testing::ExitedWithCode(255), "");
    std::string got = tsupport::read_file(path);
    // The fatal macro writes the PERROR line and then a line with the file, function, line and
    // exit code -1. Exit status -1 is seen as 255 by the parent.
    std::string want = STAMP + ".*" + std::string("PERROR: bad 3 \\[Operation not permitted\\]\n") +
                       ".*utils_log_test\\.cpp TestBody\\(" + std::to_string(line) + "\\) exit code=-1\n$";
    EXPECT_TRUE(std::regex_search(got, std::regex(want))) << got;
}
