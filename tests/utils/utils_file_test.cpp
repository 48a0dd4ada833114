#include "utils_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "proc.hpp"
#include "utils_log.h"

TEST(UtilsFile, DumpBufferAtOffset)
{
    tsupport::TempDir d;
    tsupport::write_file(d / "f", "old content that goes away");
    ASSERT_EQ(dump_buffer_to_file((d / "f").c_str(), "WXYZ", 4, 10), 0);
    EXPECT_EQ(tsupport::read_file(d / "f"), std::string(10, '\0') + "WXYZ");
    EXPECT_EQ(dump_buffer_to_file((d / "no/dir").c_str(), "W", 1, 0), 1);
}

TEST(UtilsFile, AppendBuffer)
{
    tsupport::TempDir d;
    ASSERT_EQ(append_buffer_to_file((d / "f").c_str(), "ab", 2), 0);
    ASSERT_EQ(append_buffer_to_file((d / "f").c_str(), "cd", 2), 0);
    EXPECT_EQ(tsupport::read_file(d / "f"), "abcd");
    testing::internal::CaptureStdout();
    EXPECT_EQ(append_buffer_to_file((d / "f").c_str(), "x", 0), 1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid requested size for file " + (d / "f") + ".\n");
    EXPECT_EQ(tsupport::read_file(d / "f"), "abcd");
}

TEST(UtilsFile, ReadAtAndCopyPart)
{
    tsupport::TempDir d;
    tsupport::write_file(d / "src", "0123456789");
    char buf[16] = {};
    EXPECT_EQ(read_file_at((d / "src").c_str(), buf, 4, 3), 0);
    EXPECT_EQ(std::string(buf, 4), "3456");
    EXPECT_EQ(read_file_from_start((d / "src").c_str(), buf, 2), 0);
    EXPECT_EQ(std::string(buf, 2), "01");
    tsupport::write_file(d / "eight", "01234567");
    EXPECT_EQ(read_file_at((d / "eight").c_str(), buf, 10, 5), 1);
    EXPECT_EQ(read_file_at((d / "missing").c_str(), buf, 1, 0), 1);

    EXPECT_EQ(copy_file_part((d / "dst").c_str(), (d / "src").c_str(), 2, 5), 0);
    EXPECT_EQ(tsupport::read_file(d / "dst"), "23456");
    testing::internal::CaptureStdout();
    EXPECT_EQ(copy_file_part((d / "dst2").c_str(), (d / "src").c_str(), 8, 5), -1);
    fflush(stdout);
    std::string p = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.rfind("failed to copy data from " + (d / "src") + " to buffer data buffer: ", 0), 0u) << p;
    testing::internal::CaptureStdout();
    EXPECT_EQ(copy_file_part((d / "no/dst").c_str(), (d / "src").c_str(), 0, 1), -1);
    fflush(stdout);
    p = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p, "Error opening dst file " + (d / "no/dst") + ": No such file or directory (2)\n");
}

TEST(UtilsFile, SizeAndAllocReads)
{
    tsupport::TempDir d;
    tsupport::write_file(d / "t", std::string("ab\0cd", 5));
    symlink((d / "t").c_str(), (d / "link").c_str());
    EXPECT_EQ(utils_file_size((d / "link").c_str()), 5);
    EXPECT_EQ(utils_file_size((d / "missing").c_str()), -1);

    char* buf = nullptr;
    int size = 0;
    ASSERT_EQ(read_file_alloc((d / "t").c_str(), 3, &buf, &size), 0);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(std::string(buf, 5), std::string("ab\0cd", 5));
    free_buffer(buf);

    ASSERT_EQ(read_text_file((d / "t").c_str(), &buf, &size), 0);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(size, 3);
    EXPECT_EQ(free_if_set(buf), 1);
    EXPECT_EQ(free_if_set(nullptr), 1);

    buf = reinterpret_cast<char*>(&size);
    EXPECT_EQ(read_file_alloc((d / "missing").c_str(), 1, &buf, &size), 1);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(size, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_file_alloc(nullptr, 1, &buf, &size), 1);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid function params\n\n");

    tsupport::write_file(d / "empty", "");
    ASSERT_EQ(read_text_file((d / "empty").c_str(), &buf, &size), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(size, 1);
    free(buf);
}

TEST(UtilsFile, SleepAndWaitReturn)
{
    korv_sleep(0, 1000);
    korv_wait(0, 0, 100);
    korv_wait(0, 0, 0);
}
