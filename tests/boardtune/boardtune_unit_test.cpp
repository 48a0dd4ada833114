// boardtune's pure decisions: the trimmed length of a configuration text and the board mask rules.
#include <gtest/gtest.h>

#include <string>

#include "boardtune.h"

namespace {

TEST(BoardtuneTrim, CutsAtFirstNulAndDropsOnlyANewlineBeforeIt) {
    struct {
        std::string data;
        long long want;
    } cases[] = {
        {std::string("a=1\n\0\0", 6), 3},  {std::string("a=1\0\n", 5), 3}, {std::string("\0abc", 4), 0},
        {std::string("\n\0", 2), 0},       {"no nul at all", -1},          {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trimmed_length(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()), c.want)
            << testing::PrintToString(c.data);
}

TEST(BoardtuneMask, ReadsOneBoardWritesSecondariesOrThePrimaryAlone) {
    struct {
        uint64_t mask;
        int write;
        bt_mask_verdict want;
    } cases[] = {
        {1, 0, BT_MASK_OK},  {2, 0, BT_MASK_OK},  {3, 0, BT_MASK_MANY_NODES}, {1ull << 63 | 4, 0, BT_MASK_MANY_NODES},
        {1, 1, BT_MASK_OK},  {6, 1, BT_MASK_OK},  {3, 1, BT_MASK_PRIMARY_AND_SECONDARY},
        {1ull << 63 | 1, 1, BT_MASK_PRIMARY_AND_SECONDARY},
    };
    for (const auto& c : cases) EXPECT_EQ(check_board_mask(c.mask, c.write), c.want) << std::hex << c.mask;
}

}  // namespace
