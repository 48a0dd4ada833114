#include "file_replace.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

// Renaming stands for rewriting only where the destination would stay the same file in every respect.
TEST(FileReplace, RenameOnlyWhereItKeepsTheFile)
{
    struct Case {
        const char* name;
        replace_facts facts;
        replace_way way;
    };
    const Case cases[] = {
        {"missing", {false, 0, 0, 0, false, 7}, replace_way::rename},
        {"regular_one_link", {true, S_IFREG | 0640, 1, 7, false, 7}, replace_way::rename},
        {"second_link", {true, S_IFREG | 0640, 2, 7, false, 7}, replace_way::copy},
        {"other_file_system", {true, S_IFREG | 0640, 1, 8, false, 7}, replace_way::copy},
        {"mount_point", {true, S_IFREG | 0640, 1, 7, true, 7}, replace_way::copy},
        {"block_device", {true, S_IFBLK | 0660, 1, 7, false, 7}, replace_way::copy},
        {"symbolic_link", {true, S_IFLNK | 0777, 1, 7, false, 7}, replace_way::copy},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_replace_way(c.facts), c.way) << c.name;
}
