/*
 * Checks how the branding record helpers lay out their bytes. Three names are packed back to back,
 * each with its NUL, into a 37-byte names area and read back into caller buffers. Eight URL slots
 * are packed the same way into a 576-byte area, optionally filled from BRANDING_DEFAULT_URLS. A
 * one-byte checksum balances a section. Buffers start filled with a marker byte or zeros, so every
 * byte a helper writes or skips shows in the exact comparisons.
 */
#include "branding_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The 'X' fill shows each byte the packer writes, NUL padding included, and the six-byte check
// shows it leaves the start of the record alone.
std::string names_area(const char* v, const char* p, const char* s) {
    std::vector<char> rec(BRANDING_RECORD_SIZE, 'X');
    branding_pack_names(rec.data(), v, p, s);
    EXPECT_EQ(std::string(rec.data(), 6), std::string(6, 'X'));  // header left alone
    return std::string(rec.data() + BRANDING_NAMES_OFF, BRANDING_NAMES_SIZE);
}

std::string zeros_to(std::string s, size_t n) {
    s.resize(n, '\0');
    return s;
}

}  // namespace

TEST(BrandingLayout, PackNames) {
    using namespace std::string_literals;
    // The empty product name still takes its NUL, so "S" starts at offset 3, and the rest of the
    // 37 bytes turns from 'X' to NUL.
    EXPECT_EQ(names_area("V", "", "S"), zeros_to("V\0\0S"s, 37));
    EXPECT_EQ(names_area("Acme", "Box", "bx"), zeros_to("Acme\0Box\0bx"s, 37));
    // Null names pack like empty ones: the whole area becomes zero.
    EXPECT_EQ(names_area(nullptr, nullptr, nullptr), std::string(37, '\0'));
    // 34 characters in all: every name keeps its NUL, the area ends in the short name's NUL.
    std::string v(20, 'v'), p(10, 'p'), s(4, 's');
    // 20 + 1 + 10 + 1 + 4 + 1 = 37, so the last NUL lands on the area's final byte.
    EXPECT_EQ(names_area(v.c_str(), p.c_str(), s.c_str()), v + '\0' + p + '\0' + s + '\0');
    // Over-long names stop at the end of the area.
    std::string big(50, 'b');
    // A 50-byte first name takes all 37 bytes with no NUL, leaving no room for the other two
    // names.
    EXPECT_EQ(names_area(big.c_str(), "p", "s"), std::string(37, 'b'));
}

TEST(BrandingLayout, UnpackNames) {
    std::vector<char> rec(BRANDING_RECORD_SIZE, 0);
    branding_pack_names(rec.data(), "Acme", "", "acm");
    // s has exactly three bytes, so "acm" fills it and no terminator is expected.
    char v[8], p[8], s[3];
    memset(p, '#', sizeof p);
    branding_unpack_names(v, sizeof v, p, sizeof p, s, sizeof s, rec.data());
    EXPECT_STREQ(v, "Acme");
    EXPECT_EQ(std::string(p, sizeof p), std::string(8, '#'));  // empty name leaves its buffer
    EXPECT_EQ(std::string(s, 3), "acm");                       // fills the buffer without NUL

    // A names area without any NUL is read no further than its end.
    std::vector<char> full(BRANDING_RECORD_SIZE + 10, 'z');
    char v2[64] = {};
    memset(p, '#', sizeof p);
    // The record is all 'z' with ten spare bytes, and v2 is zeroed and larger than the area, so
    // any read past the 37 bytes would show as extra 'z's; p keeps its '#' fill.
    branding_unpack_names(v2, sizeof v2, p, sizeof p, s, sizeof s, full.data());
    EXPECT_EQ(std::string(v2), std::string(37, 'z'));
    EXPECT_EQ(std::string(p, sizeof p), std::string(8, '#'));
}

TEST(BrandingLayout, PackUrlsPlacesSlots) {
    std::vector<char> area(BRANDING_URL_AREA_SIZE, 0);
    // Each slot starts right after the previous slot's NUL, and a null slot takes just a NUL:
    // "aaaa" 0-4, null 5, "bb" 6-8, "ccccc" 9-14, "d" 15-16, "eeeeee" 17-23, "ff" 24-26, "ggg"
    // 27-30, which gives the offsets in at.
    const char* slots[8] = {"aaaa", nullptr, "bb", "ccccc", "d", "eeeeee", "ff", "ggg"};
    branding_pack_urls(area.data(), slots, 0);
    const size_t at[8] = {0, 5, 6, 9, 15, 17, 24, 27};
    for (int k = 0; k < 8; k++) {
        std::string want = slots[k] ? slots[k] : "";
        EXPECT_EQ(std::string(area.data() + at[k]), want) << k;
    }
    EXPECT_EQ(std::string(area.begin() + 31, area.end()), std::string(576 - 31, '\0'));
}

TEST(BrandingLayout, PackUrlsDefaults) {
    std::vector<char> area(BRANDING_URL_AREA_SIZE, 0);
    // With the last argument 1, null and empty slots both take BRANDING_DEFAULT_URLS[k], or stay
    // empty where that default is null, while "sup" in slot 2 is kept.
    const char* slots[8] = {"", nullptr, "sup", nullptr, nullptr, nullptr, nullptr, ""};
    branding_pack_urls(area.data(), slots, 1);
    std::string want;
    for (int k = 0; k < 8; k++) {
        const char* t = k == 2 ? "sup" : (BRANDING_DEFAULT_URLS[k] ? BRANDING_DEFAULT_URLS[k] : "");
        want += t;
        want += '\0';
    }
    EXPECT_EQ(std::string(area.data(), want.size()), want);
    EXPECT_EQ(std::string(BRANDING_DEFAULT_URLS[3]).substr(std::string(BRANDING_DEFAULT_URLS[3]).size() - 11),
              "/opensource");
}

TEST(BrandingLayout, PackUrlsKeepsAreaEnded) {
    std::vector<char> area(BRANDING_URL_AREA_SIZE, 0);
    std::string big(1000, 'u');
    // The 1000-byte URL is cut to 575 bytes, so byte 575 stays the final NUL and "x" gets no room.
    const char* slots[8] = {big.c_str(), "x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    branding_pack_urls(area.data(), slots, 0);
    EXPECT_EQ(std::string(area.data()), std::string(575, 'u'));
    EXPECT_EQ(area[575], '\0');
}

TEST(BrandingLayout, Checksum) {
    std::vector<uint8_t> sec(BRANDING_SECTION_SIZE, 0);
    for (size_t i = 0; i < sec.size(); i++) sec[i] = static_cast<uint8_t>(i * 31 + 5);
    // Sums all bytes but index 77 and the last one; byte 77 becomes 256 minus that sum, mod 256,
    // so the covered bytes total 0. A partial sum of 0x30 gives 0xD0.
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < sec.size(); i++)
        if (i != 77) sum = static_cast<uint8_t>(sum + sec[i]);
    sec[77] = static_cast<uint8_t>(256 - sum);
    EXPECT_EQ(branding_checksum_value(sec.data(), BRANDING_SECTION_SIZE), sec[77]);
    EXPECT_TRUE(branding_checksum_ok(sec.data(), BRANDING_SECTION_SIZE));
    sec.back() ^= 0xFF;  // the last byte lies outside the checksum
    EXPECT_TRUE(branding_checksum_ok(sec.data(), BRANDING_SECTION_SIZE));
    sec[100] ^= 1;
    EXPECT_FALSE(branding_checksum_ok(sec.data(), BRANDING_SECTION_SIZE));
    // With a length of 77 the check fails, though the bytes are unchanged.
    EXPECT_FALSE(branding_checksum_ok(sec.data(), 77));
}
