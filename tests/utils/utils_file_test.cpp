/*
 * Exercises the file helpers: writing a buffer at an offset, appending, reading at an offset,
 * copying a byte range between files, size queries, allocating reads, and the sleep and wait
 * helpers. Each test works in its own temporary directory and checks the return code, any text
 * printed to stdout or the log, and the file content afterwards. The failure codes differ between
 * helpers: most return 1, while copy_file_part returns -1. /dev/full makes writes fail with "no
 * space left" even though opening it succeeds.
 */
#include "utils_file.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "helpers.h"
#include "proc.h"
#include "utils_log.h"

TEST(UtilsFile, DumpBufferAtOffset) {
    tsupport::TempDir d;
    tsupport::write_file(d / "f", "old content that goes away");
    // The file's old content is gone rather than overwritten in place: the result is ten zero
    // bytes of gap and then the four written bytes, 14 bytes in all.
    ASSERT_EQ(dump_buffer_to_file((d / "f").c_str(), "WXYZ", 4, 10), 0);
    EXPECT_EQ(tsupport::read_file(d / "f"), std::string(10, '\0') + "WXYZ");
    // A path whose directory does not exist makes the dump fail with 1.
    EXPECT_EQ(dump_buffer_to_file((d / "no/dir").c_str(), "W", 1, 0), 1);
}

TEST(UtilsFile, AppendBuffer) {
    tsupport::TempDir d;
    ASSERT_EQ(append_buffer_to_file((d / "f").c_str(), "ab", 2), 0);
    ASSERT_EQ(append_buffer_to_file((d / "f").c_str(), "cd", 2), 0);
    EXPECT_EQ(tsupport::read_file(d / "f"), "abcd");
    int rc = 0;
    // A size of zero is rejected before anything is written. The helper prints the message,
    // returns 1 and leaves "abcd" as it was.
    EXPECT_EQ(stdout_of([&] { rc = append_buffer_to_file((d / "f").c_str(), "x", 0); }),
              "invalid requested size for file " + (d / "f") + ".\n");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(tsupport::read_file(d / "f"), "abcd");
}

TEST(UtilsFile, FullDeviceWritesAreFailures) {
    tsupport::TempDir d;
    tsupport::write_file(d / "src", "0123456789");
    LogCapture log;
    // Each helper reports this failure in its own way: append logs a PERROR line with the system
    // text, dump only returns 1, and copy_file_part prints the errno number (28) and returns -1.
    EXPECT_EQ(append_buffer_to_file("/dev/full", "ab", 2), 1);
    EXPECT_TRUE(log.has("PERROR: failed to write to /dev/full: No space left on device [No space left on device]"))
        << log.text();
    EXPECT_EQ(dump_buffer_to_file("/dev/full", "WXYZ", 4, 0), 1);
    int rc = 0;
    EXPECT_EQ(stdout_of([&] { rc = copy_file_part("/dev/full", (d / "src").c_str(), 0, 5); }),
              "Error writing dst file /dev/full: No space left on device (28)\n");
    EXPECT_EQ(rc, -1);
}

TEST(UtilsFile, ReadAtAndCopyPart) {
    tsupport::TempDir d;
    tsupport::write_file(d / "src", "0123456789");
    char buf[16] = {};
    // This reads 4 bytes starting at offset 3 of "0123456789", which gives "3456".
    EXPECT_EQ(read_file_at((d / "src").c_str(), buf, 4, 3), 0);
    EXPECT_EQ(std::string(buf, 4), "3456");
    EXPECT_EQ(read_file_from_start((d / "src").c_str(), buf, 2), 0);
    EXPECT_EQ(std::string(buf, 2), "01");
    tsupport::write_file(d / "eight", "01234567");
    // Only 3 bytes lie past offset 5 of an 8-byte file, so a request for 10 is a failure, not a
    // short read.
    EXPECT_EQ(read_file_at((d / "eight").c_str(), buf, 10, 5), 1);
    EXPECT_EQ(read_file_at((d / "missing").c_str(), buf, 1, 0), 1);

    // Copies 5 bytes starting at offset 2, so the new destination holds exactly "23456".
    EXPECT_EQ(copy_file_part((d / "dst").c_str(), (d / "src").c_str(), 2, 5), 0);
    EXPECT_EQ(tsupport::read_file(d / "dst"), "23456");
    int rc = 0;
    std::string p = stdout_of([&] { rc = copy_file_part((d / "dst2").c_str(), (d / "src").c_str(), 8, 5); });
    EXPECT_EQ(rc, -1);
    // Only the prefix is compared, because the rest of the message carries system error text.
    EXPECT_EQ(p.rfind("failed to copy data from " + (d / "src") + " to buffer data buffer: ", 0), 0u) << p;
    p = stdout_of([&] { rc = copy_file_part((d / "no/dst").c_str(), (d / "src").c_str(), 0, 1); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(p, "Error opening dst file " + (d / "no/dst") + ": No such file or directory (2)\n");
}

TEST(UtilsFile, SizeAndAllocReads) {
    tsupport::TempDir d;
    tsupport::write_file(d / "t", std::string("ab\0cd", 5));
    // The size is taken through the link, so the 5 bytes of the target are reported.
    symlink((d / "t").c_str(), (d / "link").c_str());
    EXPECT_EQ(utils_file_size((d / "link").c_str()), 5);
    EXPECT_EQ(utils_file_size((d / "missing").c_str()), -1);

    char* buf = nullptr;
    int size = 0;
    // The reported size is the 5 file bytes plus the 3 extra bytes asked for, 8 in all, and the
    // embedded zero byte is kept.
    ASSERT_EQ(read_file_alloc((d / "t").c_str(), 3, &buf, &size), 0);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(std::string(buf, 5), std::string("ab\0cd", 5));
    free_buffer(buf);

    // The text stops at the embedded zero byte, and size is that text length plus one: "ab" gives
    // 3, and an empty file gives 1.
    ASSERT_EQ(read_text_file((d / "t").c_str(), &buf, &size), 0);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(size, 3);
    // free_if_set returns 1 both for an allocated buffer and for null.
    EXPECT_EQ(free_if_set(buf), 1);
    EXPECT_EQ(free_if_set(nullptr), 1);

    // buf is preset to a non-null value so that the failure is seen to reset it to nullptr and
    // size to 0.
    buf = reinterpret_cast<char*>(&size);
    EXPECT_EQ(read_file_alloc((d / "missing").c_str(), 1, &buf, &size), 1);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(size, 0);
    int rc = 0;
    // A null path prints a message followed by an empty line and returns 1.
    EXPECT_EQ(stdout_of([&] { rc = read_file_alloc(nullptr, 1, &buf, &size); }), "invalid function params\n\n");
    EXPECT_EQ(rc, 1);

    tsupport::write_file(d / "empty", "");
    ASSERT_EQ(read_text_file((d / "empty").c_str(), &buf, &size), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(size, 1);
    free(buf);
}

// A short sleep and a short wait last at least what they are given; a zero wait returns without a log line.
TEST(UtilsFile, SleepAndWaitReturn) {
    struct timespec s0, s1;
    clock_gettime(CLOCK_MONOTONIC, &s0);
    korv_sleep(0, 1000);
    clock_gettime(CLOCK_MONOTONIC, &s1);
    // The bound is 1000000 ns, which is 1 ms, so the 1000 given as the second argument counts as
    // microseconds.
    EXPECT_GE((s1.tv_sec - s0.tv_sec) * 1000000000L + (s1.tv_nsec - s0.tv_nsec), 1000000L);

    LogCapture log;
    struct timeval w0, w1;
    gettimeofday(&w0, nullptr);
    korv_wait(0, 0, 100);
    gettimeofday(&w1, nullptr);
    EXPECT_GE((w1.tv_sec - w0.tv_sec) * 1000000L + (w1.tv_usec - w0.tv_usec), 100L);
    korv_wait(0, 0, 0);
    EXPECT_EQ(log.text(), "");
}

TEST(UtilsFile, SleepCarriesMicrosecondsAndOutlastsSignals) {
    struct sigaction sa = {}, old = {};
    sa.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);  // no SA_RESTART: the sleep is interrupted
    // A timer repeating every 100 ms sends about ten SIGALRMs during the one-second sleep. The
    // final check shows the sleep still lasts the whole second despite them.
    struct itimerval every = {{0, 100000}, {0, 100000}}, off = {};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    korv_sleep(0, 1000000);  // a whole second given as microseconds
    clock_gettime(CLOCK_MONOTONIC, &t1);
    // Timer and handler are restored before the check, so a failing expectation leaves no alarms
    // running for later tests.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_GE((t1.tv_sec - t0.tv_sec) * 1000000000L + (t1.tv_nsec - t0.tv_nsec), 1000000000L);
}

TEST(UtilsFile, WaitAddsItsThreeUnits) {
    struct timeval t0, t1;
    gettimeofday(&t0, nullptr);
    korv_wait(0, 30, 20000);  // 30 ms and 20000 us
    gettimeofday(&t1, nullptr);
    // 30 ms plus 20000 us is at least 50000 us, so the middle argument counts as milliseconds and
    // the last as microseconds.
    EXPECT_GE((t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_usec - t0.tv_usec), 50000L);
}
