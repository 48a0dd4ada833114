/*
 * Checks the position-keyed keystream of fw_enc. Scrambling a zero buffer exposes the key bytes,
 * which must agree with fw_enc_key_byte and with the 32-bit group words of fw_enc_pos_word. Group
 * words come from a generator seeded per group (fw_enc_taus_seed/step) and held in a cache, so the
 * tests cover unaligned starts, ranges wrapping past 0xFFFFFFFF, and a range split at any byte.
 * File scrambling must match buffer scrambling and report open and write failures.
 */
#include "fw_enc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstring>
#include <string>
#include <vector>

#include "output_capture.h"
#include "proc.h"

namespace {

// Scrambling n zero bytes starting at pos yields the keystream bytes for pos through pos+n-1.
std::vector<uint8_t> key_bytes(uint32_t pos, uint32_t n) {
    std::vector<uint8_t> b(n, 0);
    fw_enc_scramble(b.data(), pos, n);
    return b;
}

// Bytes follow i*7+3 truncated to 8 bits: 3, 10, 17, and so on.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

}  // namespace

// Runs first in its own process under CTest: the initial cache key must not match group 0.
TEST(FwEnc, FirstCallComputesGroupZero) { EXPECT_EQ(fw_enc_key_byte(0), 0xac); }

TEST(FwEnc, KnownKeystream) {
    const std::vector<uint8_t> first = {0xac, 0xa2, 0xd9, 0x2f, 0xae, 0xea, 0xc6, 0x25,
                                        0xdf, 0x6d, 0x33, 0x0e, 0x6b, 0xc5, 0xbc, 0xcf};
    EXPECT_EQ(key_bytes(0, 16), first);
    for (uint32_t p = 0; p < 16; p++) EXPECT_EQ(fw_enc_key_byte(p), first[p]) << p;
    // A range starting at 0xFFFFFFFE wraps, so its last two bytes equal the first two key bytes at
    // position 0.
    EXPECT_EQ(key_bytes(0xFFFFFFFEu, 4), (std::vector<uint8_t>{0x59, 0x9d, 0xac, 0xa2}));
    // The group word is the first four key bytes read little-endian.
    EXPECT_EQ(fw_enc_pos_word(0), 0x2fd9a2acu);
}

TEST(FwEnc, UnalignedStartTakesByteOfGroupWord) {
    for (uint32_t p : {1u, 2u, 3u, 0xFFFFFFFDu}) {
        // p & ~3 is the group start and p & 3 picks the byte: p = 2 takes bits 16 to 23 of the
        // word.
        uint32_t w = fw_enc_pos_word(p & ~3u);
        EXPECT_EQ(key_bytes(p, 1)[0], static_cast<uint8_t>(w >> (8 * (p & 3)))) << p;
    }
}

TEST(FwEnc, LastGroupSeededWithItsStartPlusOne) {
    fw_enc_taus_seed(0xFFFFFFFDu);
    uint32_t w = fw_enc_taus_step();
    EXPECT_EQ(fw_enc_pos_word(0xFFFFFFFCu), w);
}

TEST(FwEnc, SeedZeroEqualsSeedOne) {
    // Seeds 0 and 1 must give the same first two words.
    fw_enc_taus_seed(0);
    uint32_t a1 = fw_enc_taus_step(), a2 = fw_enc_taus_step();
    fw_enc_taus_seed(1);
    uint32_t b1 = fw_enc_taus_step(), b2 = fw_enc_taus_step();
    EXPECT_EQ(a1, b1);
    EXPECT_EQ(a2, b2);
}

TEST(FwEnc, TwiceRestoresAndCountZeroChangesNothing) {
    auto orig = pattern(37);
    auto b = orig;
    fw_enc_scramble(b.data(), 0x1235, static_cast<uint32_t>(b.size()));
    EXPECT_NE(b, orig);
    fw_enc_scramble(b.data(), 0x1235, static_cast<uint32_t>(b.size()));
    EXPECT_EQ(b, orig);
    // A count of 0 must leave the buffer untouched even at the unaligned position 7.
    fw_enc_scramble(b.data(), 7, 0);
    EXPECT_EQ(b, orig);
}

TEST(FwEnc, SplitAtAnyByteGivesSameBytes) {
    // 7 bytes lie before the wrap and 16 after it.
    const uint32_t base = 0xFFFFFFF9u;  // range wraps past 0xFFFFFFFF
    auto whole = pattern(23);
    fw_enc_scramble(whole.data(), base, 23);
    for (uint32_t cut = 0; cut <= 23; cut++) {
        auto b = pattern(23);
        // This loads group 0x5000 into the cache, so each half starts with a cache miss.
        fw_enc_key_byte(0x5000);  // leave some other group in the cache
        fw_enc_scramble(b.data(), base, cut);
        fw_enc_scramble(b.data() + cut, base + cut, 23 - cut);
        EXPECT_EQ(b, whole) << "cut " << cut;
    }
}

TEST(FwEnc, FileScrambleMatchesBufferScramble) {
    tsupport::TempDir d;
    struct Case {
        size_t size;
        uint32_t pos;
    };
    // The cases are an empty file, a file spanning several 1024-byte blocks, and a file that
    // starts 2 bytes before the wrap.
    for (Case c : {Case{0, 0}, Case{1025, 0x10}, Case{3000, 0xFFFFFFFEu}}) {
        auto p = pattern(c.size);
        std::string in(p.begin(), p.end());
        tsupport::write_file(d / "in", in);
        ASSERT_EQ(fw_enc_file((d / "out").c_str(), (d / "in").c_str(), c.pos), 0);
        fw_enc_scramble(p.data(), c.pos, static_cast<uint32_t>(c.size));
        EXPECT_EQ(tsupport::read_file(d / "out"), std::string(p.begin(), p.end())) << c.size;
    }
}

TEST(FwEnc, FileScrambleFailures) {
    tsupport::TempDir d;
    int rc = 0;
    // A missing infile returns 1 and leaves no outfile behind.
    std::string err = tsupport::stderr_of([&] { rc = fw_enc_file((d / "out").c_str(), (d / "missing").c_str(), 0); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err.rfind("Failed to open infile '" + (d / "missing") + "': ", 0), 0u) << err;
    EXPECT_FALSE(tsupport::exists(d / "out"));

    tsupport::write_file(d / "in", "abc");
    err = tsupport::stderr_of([&] { rc = fw_enc_file((d / "no/such/out").c_str(), (d / "in").c_str(), 0); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err.rfind("Failed to open outfile '" + (d / "no/such/out") + "': ", 0), 0u) << err;

    // /dev/full accepts the open but fails every write, which reaches the write-error path.
    err = tsupport::stderr_of([&] { rc = fw_enc_file("/dev/full", (d / "in").c_str(), 0); });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err.rfind("Failed to write outfile '/dev/full': ", 0), 0u) << err;
}
