/*
 * Checks the directory and layout helpers of utils_dir: the type-code mapping, listing a directory
 * filtered by kind of entry, padding text to tab stops, aligning lines after their first word, and
 * a fixed array of pointer slots. Each returned string and array is heap-allocated and freed by
 * the test.
 */
#include "utils_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <string>

#include "helpers.h"
#include "proc.h"

TEST(EntryTypeCode, Table) {
    // Inputs 2 and 3 map to the same code, and 0 maps to 0.
    const int want[][2] = {{1, 8}, {2, 10}, {4, 4}, {3, 10}, {5, 12}, {0, 0}};
    for (const auto& w : want) EXPECT_EQ(entry_type_code(w[0]), w[1]) << w[0];
}

TEST(ListDirectoryEntries, Fixture) {
    tsupport::TempDir d;
    tsupport::write_file(d / "a", "");
    tsupport::write_file(d / ".b", "");
    mkdir((d / "d").c_str(), 0700);
    symlink("a", (d / "l").c_str());
    struct Case {
        int flags;
        std::string want;
    };
    // The fixture holds one file, one dot file, one directory and one symlink. Flags 1, 4 and 2
    // each select exactly one of them. The dot file is never listed, and entries come back as full
    // paths.
    for (Case c : {Case{1, d / "a"}, Case{4, d / "d"}, Case{2, d / "l"}}) {
        int count = -1, status = -1;
        char** list = list_directory_entries(d.path().c_str(), int(d.path().size()), c.flags, &count, &status);
        ASSERT_TRUE(list) << c.flags;
        ASSERT_EQ(count, 1) << c.flags;
        EXPECT_EQ(std::string(list[0]), c.want);
        EXPECT_EQ(status, 0);
        free(list[0]);
        free(list);
    }
    LogCapture log;
    tsupport::TempDir empty;
    std::string e = empty.path();
    int count = -1, status = -1;
    // An empty directory is not an error: the result is nullptr with count 0 and status 0, plus a
    // log line. A missing directory gives status 1.
    EXPECT_EQ(list_directory_entries(e.c_str(), int(e.size()), 1, &count, &status), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(log.has("no appropriate files found under " + e + "\n"));
    std::string m = d / "missing";
    EXPECT_EQ(list_directory_entries(m.c_str(), int(m.size()), 1, &count, &status), nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(log.has("PERROR: unable to open directory " + m + " [No such file or directory]"));
    std::string p = stdout_of([&] { EXPECT_EQ(list_directory_entries(e.c_str(), 1, 1, &count, &status), nullptr); });
    // A length shorter than the path is refused. Only the tail of the message is compared.
    EXPECT_EQ(p.substr(p.size() - 25), "invalid function params\n\n");
}

TEST(PadToColumn, Table) {
    const int stops[] = {4, 8};
    struct Case {
        const char* text;
        int n;
        int trim;
        std::string want;
    };
    // The text is padded to the first stop at or beyond its length, and cut at the last stop: 2
    // characters pad to 4, 6 to 8, and 10 are cut to 8. n = 0 gives an empty string. trim drops
    // trailing blanks before padding.
    const Case cases[] = {
        {"ab", 2, 0, "ab  "}, {"abcdef", 2, 0, "abcdef  "}, {"abcdefghij", 2, 0, "abcdefgh"},
        {"ab", 0, 0, ""},     {"abc   ", 2, 1, "abc "},     {"abc   ", 2, 0, "abc     "},
    };
    for (const auto& c : cases) {
        char* s = pad_to_column(c.text, stops, c.n, c.trim);
        EXPECT_EQ(std::string(s), c.want) << c.text;
        free(s);
    }
    std::string big(400, 'x');
    const int far[] = {1000};
    char* s = pad_to_column(big.c_str(), far, 1, 0);
    // The result is capped at 254 characters even though the stop is at 1000.
    EXPECT_EQ(std::string(s), std::string(254, 'x'));
    free(s);
}

TEST(AlignAfterFirstWord, Table) {
    char* in[] = {const_cast<char*>("a b"), const_cast<char*>("abc d"), const_cast<char*>("word")};
    // The second word of every line starts one column past the longest first word ("abc", so
    // column 4), which turns "a b" into "a   b". A single-word line is left as it is.
    char** out = align_after_first_word(in, 3);
    ASSERT_TRUE(out);
    EXPECT_STREQ(out[0], "a   b");
    EXPECT_STREQ(out[1], "abc d");
    EXPECT_STREQ(out[2], "word");
    for (int i = 0; i < 3; i++) free(out[i]);
    free(out);
    EXPECT_EQ(align_after_first_word(in, 0), nullptr);
}

TEST(Slots, PutRemoveClear) {
    int A, B, C;
    void* slots[3];
    clear_slots(slots, 3);
    EXPECT_EQ(slots[0], nullptr);
    put_in_free_slot(slots, 3, &A);
    put_in_free_slot(slots, 3, &B);
    put_in_free_slot(slots, 3, &C);
    // put_in_free_slot fills the first null slot. When no slot is free it prints a message and
    // changes nothing.
    EXPECT_EQ(stdout_of([&] { put_in_free_slot(slots, 3, &A); }), "no more room for this data\n\n");
    // Removal shifts the later entries down in order and nulls the last slot. Removing a pointer
    // that is absent changes nothing.
    remove_from_slots(slots, 3, &A);
    EXPECT_EQ(slots[0], &B);
    EXPECT_EQ(slots[1], &C);
    EXPECT_EQ(slots[2], nullptr);
    remove_from_slots(slots, 3, &A);
    EXPECT_EQ(slots[0], &B);
    EXPECT_EQ(slots[1], &C);
    put_in_free_slot(slots, 3, &A);
    EXPECT_EQ(slots[2], &A);
}
