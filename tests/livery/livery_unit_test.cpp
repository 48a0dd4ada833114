/*
 * Unit checks of livery helpers, called directly with data built in memory. They cover the
 * resolution table lookup, reading the n-th NUL-separated string from an area of a branding
 * buffer, little-endian field reads, and choosing the single output among several wanted options.
 * Each test compares the helper's return value with fixed expectations, so no program runs and no
 * files are read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "branding_layout.h"
#include "branding_values.h"
#include "livery_output.h"

TEST(LiveryUnit, UiResolutionTable) {
    const ui_resolution* r0 = get_ui_resolution(0);
    const ui_resolution* r1 = get_ui_resolution(1);
    ASSERT_TRUE(r0 && r1);
    EXPECT_EQ(r0->width, 1024u);
    EXPECT_EQ(r0->height, 768u);
    EXPECT_EQ(r0->depth, 32u);
    EXPECT_EQ(r1->width, 800u);
    EXPECT_EQ(r1->height, 600u);
    EXPECT_EQ(r1->depth, 32u);
    // Only indices 0 and 1 exist; 2 and the largest uint32 both give null.
    EXPECT_EQ(get_ui_resolution(2), nullptr);
    EXPECT_EQ(get_ui_resolution(0xFFFFFFFFu), nullptr);
}

TEST(LiveryUnit, AreaStringsStopAtBufferEnd) {
    static uint8_t buf[BRANDING_SECTION_SIZE];
    memset(buf, 'z', sizeof buf);
    const uint32_t tail = BRANDING_SECTION_SIZE - BRANDING_URL_AREA_OFF;
    // With no NUL in the buffer, string 0 runs from the URL area to the buffer end. String 7
    // starts beyond the end and is empty.
    EXPECT_EQ(branding_area_string(buf, BRANDING_SECTION_SIZE, BRANDING_URL_AREA_OFF, 0).size(), tail);
    EXPECT_EQ(branding_area_string(buf, BRANDING_SECTION_SIZE, BRANDING_URL_AREA_OFF, 7).size(), 0u);
    buf[BRANDING_SECTION_SIZE - 3] = 0;
    // A NUL three bytes before the end closes string 0. String 1 is then the last two bytes, "zz",
    // and string 2 would start at the buffer end, so it is empty.
    EXPECT_EQ(branding_area_string(buf, BRANDING_SECTION_SIZE, BRANDING_URL_AREA_OFF, 1), "zz");
    EXPECT_EQ(branding_area_string(buf, BRANDING_SECTION_SIZE, BRANDING_URL_AREA_OFF, 2).size(), 0u);
    memcpy(buf + BRANDING_NAMES_OFF, "ab\0\0cd", 7);
    // In "ab\0\0cd", the two adjacent NULs make string 1 empty between "ab" and "cd".
    EXPECT_EQ(branding_area_string(buf, BRANDING_SECTION_SIZE, BRANDING_NAMES_OFF, 0), "ab");
    EXPECT_EQ(branding_area_string(buf, BRANDING_SECTION_SIZE, BRANDING_NAMES_OFF, 1), "");
    EXPECT_EQ(branding_area_string(buf, BRANDING_SECTION_SIZE, BRANDING_NAMES_OFF, 2), "cd");
}

TEST(LiveryUnit, LittleEndianFields) {
    const uint8_t b[] = {0, 0x02, 0x00, 0x00, 0x80, 0x80, 0xFF, 0x2C, 0x4E};
    // Bytes 02 00 00 80 from offset 1, read lowest first, give 0x80000002.
    EXPECT_EQ(branding_u32(b, 1), 0x80000002u);
    EXPECT_EQ(branding_u16(b, 5), 0xFF80u);
    EXPECT_EQ(branding_u16(b, 7), 0x4E2Cu);
}

TEST(LiveryUnit, SelectionOrder) {
    struct Case {
        const char* wanted;
        char sel;
    };
    const Case cases[] = {{"", 0}, {"vb", 'b'}, {"UW", 'W'}, {"dW", 'W'}, {"Ua", 'a'}, {"U", 'U'}, {"Dp", 'p'}};
    for (const Case& c : cases) {
        // There is one flag per character of LIVERY_OUTPUT_ORDER; minus one drops the terminator.
        // Each expected result is the wanted letter that comes first in that order, for example W
        // before d and a before U, or 0 when none is wanted.
        bool wanted[sizeof LIVERY_OUTPUT_ORDER - 1] = {};
        for (const char* p = c.wanted; *p; p++) wanted[strchr(LIVERY_OUTPUT_ORDER, *p) - LIVERY_OUTPUT_ORDER] = true;
        EXPECT_EQ(livery_selected_output(wanted), c.sel) << c.wanted;
    }
}
