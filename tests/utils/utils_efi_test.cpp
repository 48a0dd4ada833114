/*
 * Checks conversions between backslash EFI paths and Linux paths under /boot. Refusals come in two
 * kinds: some print a message and return 1, while others end the process with exit code 255, which
 * only a death test can observe.
 */
#include "utils_efi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "helpers.h"

TEST(EfiPaths, Conversions) {
    LogCapture log;
    struct Case {
        const char* efi;
        const char* linux_path;
    };
    // An EFI path, with or without its leading backslash, becomes /boot followed by the path with
    // forward slashes.
    for (Case c : {Case{"\\EFI\\BOOT\\x.efi", "/boot/EFI/BOOT/x.efi"}, Case{"EFI\\x.efi", "/boot/EFI/x.efi"}}) {
        char out[64];
        memset(out, 'Z', sizeof out);
        dos_2_boot_unix_path_convert(out, c.efi, 40);
        EXPECT_STREQ(out, c.linux_path);
    }
    struct Back {
        const char* linux_path;
        const char* efi;
    };
    // The boot prefix is removed in any case and even after a backslash. A path outside /boot
    // keeps all its components.
    for (Back b : {Back{"/boot/EFI/x.efi", "\\EFI\\x.efi"}, Back{"/BOOT/EFI/x.efi", "\\EFI\\x.efi"},
                   Back{"\\Boot/x", "\\x"}, Back{"/other/x.efi", "\\other\\x.efi"}}) {
        char out[64];
        boot_unix_2_dos_path_convert(out, b.linux_path, 40);
        EXPECT_STREQ(out, b.efi) << b.linux_path;
    }
    // The literal "/boot" is stripped even when letters follow it directly. A shorter string comes
    // back unchanged.
    EXPECT_STREQ(remove_boot_prefix_from_efi_unix_path("/bootmgr"), "mgr");
    EXPECT_STREQ(remove_boot_prefix_from_efi_unix_path("/boo"), "/boo");
    EXPECT_TRUE(log.has("after skipping the leading '/boot': 'mgr'\n"));
}

TEST(EfiPaths, MaximumLengths) {
    LogCapture log;
    char out[8];
    memset(out, 'Z', sizeof out);
    // The limits differ between the two directions. Here 4 covers the terminator, so "a/bc"
    // becomes "a\b" and out[4] stays 'Z'. For dos_2_unix_path_convert, 4 counts characters only,
    // so "/abc" and its NUL fill 5 bytes.
    EXPECT_EQ(unix_2_dos_path_convert(out, "a/b", 4), 0);
    EXPECT_STREQ(out, "a\\b");
    EXPECT_EQ(unix_2_dos_path_convert(out, "a/bc", 4), 0);
    EXPECT_STREQ(out, "a\\b");
    EXPECT_EQ(out[4], 'Z');
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(dos_2_unix_path_convert(out, "abcd", 4), 0);
    EXPECT_STREQ(out, "/abc");
    EXPECT_EQ(out[5], 'Z');
    EXPECT_TRUE(log.has("dos_path='abcd' len=4, unix_max_len=4\n"));
    EXPECT_TRUE(log.has("unix_path='/abc' len=4\n"));
    std::string p = stdout_of([&] { EXPECT_EQ(dos_2_unix_path_convert(nullptr, "ab", 4), 1); });
    EXPECT_EQ(p, "invalid parameters\n");
    EXPECT_EQ(dos_2_unix_path_convert(out, nullptr, 4), 1);
}

TEST(EfiPathsDeath, BadArgumentsEndTheProcess) {
    char out[8];
    // Text longer than the limit, a null path and an empty path with limit 0 are fatal. A text
    // exactly at the limit is truncated instead.
    EXPECT_EXIT(unix_2_dos_path_convert(out, "abcde", 4), testing::ExitedWithCode(255), "");
    EXPECT_EXIT(unix_2_dos_path_convert(out, nullptr, 4), testing::ExitedWithCode(255), "");
    EXPECT_EXIT(unix_2_dos_path_convert(out, "", 0), testing::ExitedWithCode(255), "");
    EXPECT_EXIT(dos_2_unix_path_convert(out, "abcde", 4), testing::ExitedWithCode(255), "");
    EXPECT_EXIT(dos_2_unix_path_convert(out, "", 0), testing::ExitedWithCode(255), "");
    EXPECT_EXIT(add_boot_prefix_to_efi_unix_path(nullptr), testing::ExitedWithCode(255), "");
    EXPECT_EXIT(remove_boot_prefix_from_efi_unix_path(nullptr), testing::ExitedWithCode(255), "");
}
