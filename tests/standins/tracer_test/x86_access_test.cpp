// Decoding of the moves a trapped device access can be made with.
#include <gtest/gtest.h>

#include <vector>

#include "x86_access.h"

namespace {

// One instruction's bytes and the outcome expected from decoding them. When ok is false, the
// fields after it are never compared. kind is compared only for loads, so the Xmm given for
// movups_store is not checked.
struct Case {
    const char* name;
    std::vector<uint8_t> code;
    bool ok;
    size_t length;
    bool store;
    unsigned width;
    int reg;
    tracer::LoadKind kind;
};

// gtest calls this to print a failing parameter, so a failure shows the case name rather than the
// byte vector.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Decode : public ::testing::TestWithParam<Case> {};

// Traced example: for 44 8b 8c 24 00 01 00 00 the length is 8, made of REX, opcode, ModRM, SIB and
// a four-byte displacement. ModRM 0x8c has mod 10 and rm 100, so a SIB byte and disp32 follow. REX
// 0x44 sets R, which adds 8 to reg field 1 and gives r9. For 89 c0, mod 11 names no memory, so the
// decode is refused. For 8b 80 00 the disp32 is cut short, so it is refused too.
TEST_P(Decode, GivesLengthDirectionWidthAndRegister) {
    const Case& c = GetParam();
    tracer::MemAccess a;
    ASSERT_EQ(tracer::decode_mem_access(c.code.data(), c.code.size(), &a), c.ok);
    // On refusal the contents of a are not compared, because a refused decode promises nothing
    // about them.
    if (!c.ok) return;
    EXPECT_EQ(a.length, c.length);
    EXPECT_EQ(a.store, c.store);
    EXPECT_EQ(a.width, c.width);
    EXPECT_EQ(a.reg, c.reg);
    if (!c.store) {
        EXPECT_EQ(int(a.kind), int(c.kind));
    }
}

using K = tracer::LoadKind;
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    X86, Decode,
    ::testing::Values(
        Case{"mov_eax_from_rax", {0x8b, 0x00}, true, 2, false, 4, 0, K::ZeroExt},
        Case{"mov_edx_from_rax_disp8", {0x8b, 0x50, 0x10}, true, 3, false, 4, 2, K::ZeroExt},
        Case{"mov_r9d_from_sib_disp32", {0x44, 0x8b, 0x8c, 0x24, 0x00, 0x01, 0x00, 0x00}, true, 8, false, 4, 9, K::ZeroExt},
        Case{"mov_rax_64", {0x48, 0x8b, 0x07}, true, 3, false, 8, 0, K::Plain},
        Case{"movzwl", {0x0f, 0xb7, 0x40, 0x10}, true, 4, false, 2, 0, K::ZeroExt},
        Case{"movzbl", {0x0f, 0xb6, 0x08}, true, 3, false, 1, 1, K::ZeroExt},
        Case{"movsbl", {0x0f, 0xbe, 0x08}, true, 3, false, 1, 1, K::SignExt},
        Case{"mov_ax_16", {0x66, 0x8b, 0x00}, true, 3, false, 2, 0, K::Plain},
        Case{"store_edx", {0x89, 0x10}, true, 2, true, 4, 2, K::Plain},
        Case{"store_r12d_disp8", {0x44, 0x89, 0x60, 0x04}, true, 4, true, 4, 12, K::Plain},
        Case{"store_imm32", {0xc7, 0x40, 0x08, 0x01, 0x00, 0x00, 0x00}, true, 7, true, 4, -1, K::Plain},
        Case{"store_byte_dl", {0x88, 0x10}, true, 2, true, 1, 2, K::Plain},
        Case{"store_byte_ah", {0x88, 0x20}, true, 2, true, 1, 0, K::Plain},
        Case{"movdqu_load", {0xf3, 0x0f, 0x6f, 0x00}, true, 4, false, 16, 0, K::Xmm},
        Case{"movups_store", {0x0f, 0x11, 0x08}, true, 3, true, 16, 1, K::Xmm},
        Case{"register_operand_refused", {0x89, 0xc0}, false, 0, false, 0, 0, K::Plain},
        Case{"add_refused", {0x03, 0x00}, false, 0, false, 0, 0, K::Plain},
        Case{"truncated_refused", {0x8b, 0x80, 0x00}, false, 0, false, 0, 0, K::Plain}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });
// clang-format on

TEST(Decode, HighByteRegisterWithoutRex) {
    // ModRM 0x20 has reg field 4. In byte form without any REX prefix, that field means ah, which
    // the table expects as reg 0 with high_byte set.
    const uint8_t code[] = {0x88, 0x20};
    tracer::MemAccess a;
    ASSERT_TRUE(tracer::decode_mem_access(code, sizeof code, &a));
    EXPECT_TRUE(a.high_byte);
    // A REX prefix with no bits set (0x40) changes the same reg field 4 to spl. The result is
    // register 4, and high_byte is false.
    const uint8_t rex[] = {0x40, 0x88, 0x20};
    ASSERT_TRUE(tracer::decode_mem_access(rex, sizeof rex, &a));
    EXPECT_FALSE(a.high_byte);
    EXPECT_EQ(a.reg, 4);
}

}  // namespace
