/*
 * Checks that fw_access_option stores each option's value in a fw_section_access. m is read as hex
 * even without 0x, o follows the leading-0 octal rule, and l keeps only its low 32 bits. e sets
 * enc, and an unknown letter returns false.
 */
#include "fw_access.h"

#include <gtest/gtest.h>

namespace {

TEST(FwAccessOption, RecordsValues) {
    fw_section_access d{};
    EXPECT_TRUE(fw_access_option(&d, 'm', "0x3"));
    EXPECT_EQ(d.boardmask, 3u);
    EXPECT_TRUE(fw_access_option(&d, 'm', "zz"));  // does not scan: the mask stays
    EXPECT_EQ(d.boardmask, 3u);
    EXPECT_TRUE(fw_access_option(&d, 'm', "FfFfFfFf00000001"));
    EXPECT_EQ(d.boardmask, 0xFFFFFFFF00000001ull);
    EXPECT_TRUE(fw_access_option(&d, 's', "0x404"));
    EXPECT_EQ(d.section, 0x404u);
    EXPECT_TRUE(fw_access_option(&d, 'o', "010"));  // a leading 0 is octal
    EXPECT_EQ(d.offset, 8u);
    EXPECT_TRUE(fw_access_option(&d, 'l', "0x100000005"));  // cut to 32 bits
    EXPECT_EQ(d.len, 5u);
    EXPECT_EQ(d.enc, 0u);
    EXPECT_TRUE(fw_access_option(&d, 'e', nullptr));
    EXPECT_EQ(d.enc, 1u);
    EXPECT_FALSE(fw_access_option(&d, 'v', nullptr));
}

}  // namespace
