/*
 * Checks the pure helpers of a chunked firmware transfer. They cover the verdict for a returned
 * status and resend count, chunk length, count validation, progress percentage, poll iteration
 * limits and the process exit status.
 */
#include "fw_chunk.h"

#include <gtest/gtest.h>

namespace {

TEST(FwChunk, Verdicts) {
    using S = fw_chunk_step;
    // Statuses 0 and 5 mean done, and 2 means unfinished. 0x8018 ends the transfer quietly.
    // 0x8066, 0x8068 and 0x8097 resend up to 5 resends and fail at 6, while other error codes fail
    // at once.
    const struct {
        uint32_t status;
        int resends;
        S step;
    } cases[] = {
        {0, 0, S::done},        {0x8018, 0, S::end_silent}, {0x8066, 0, S::resend}, {0x8068, 5, S::resend},
        {0x8097, 5, S::resend}, {0x8066, 6, S::fail},       {0x8097, 6, S::fail},   {0x8013, 0, S::fail},
        {0x8100, 0, S::fail},   {0x8003, 0, S::fail},       {2, 0, S::unfinished},  {5, 0, S::done},
    };
    for (const auto& c : cases)
        EXPECT_EQ(int(fw_chunk_verdict(c.status, c.resends)), int(c.step)) << std::hex << c.status << " " << c.resends;
}

TEST(FwChunk, LengthsCountsPercentages) {
    // The length is the smaller of window and remaining, and it always fits 32 bits.
    EXPECT_EQ(fw_chunk_len(16, 40), 16u);
    EXPECT_EQ(fw_chunk_len(16, 14), 14u);
    EXPECT_EQ(fw_chunk_len(1ull << 33, 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_FALSE(fw_count_valid(0, 16));
    EXPECT_TRUE(fw_count_valid(1, 16));
    EXPECT_TRUE(fw_count_valid(16, 16));
    EXPECT_FALSE(fw_count_valid(17, 16));
    EXPECT_EQ(fw_progress_percent(40, 40), 0);
    // Progress is the share already sent. With 40 in total, 30 left gives 25 and 14 left gives 65.
    EXPECT_EQ(fw_progress_percent(40, 30), 25);
    EXPECT_EQ(fw_progress_percent(40, 14), 65);
    EXPECT_EQ(fw_progress_percent(40, 0), 100);
    EXPECT_EQ(fw_progress_percent(0xFFFFFFFFu, 1), 99);  // no overflow on large transfers
    EXPECT_EQ(fw_progress_percent(0xFFFFFFFFu, 0), 100);
}

TEST(FwChunk, PollLimits) {
    EXPECT_EQ(fw_max_chunks(16), 4);
    EXPECT_EQ(fw_max_iter_write(16), 16);
    EXPECT_EQ(fw_max_iter_read(16), 5);
    EXPECT_EQ(fw_max_iter_write(0x100000), 3 * 0x40000 + 4);
}

TEST(FwChunk, PollLimitsOfAHugeWindowStayWithinAnInt) {
    // The chunk count is capped at 0x0FFFFFFF so that 3 * count + 4 still fits an int.
    EXPECT_EQ(fw_max_chunks(1ull << 40), 0x0FFFFFFF);
    EXPECT_EQ(fw_max_iter_write(1ull << 40), 3 * 0x0FFFFFFF + 4);
    EXPECT_EQ(fw_max_iter_read(1ull << 40), 0x0FFFFFFF + 1);
}

TEST(FwChunk, ExitStatus) {
    // Codes 0x80xx exit with their low byte (0x8013 gives 19), as do plain numbers (397 gives
    // 141). -1 and codes from 0x8100 up give 255.
    const int cases[][2] = {{0, 0},        {0x8001, 1}, {0x8003, 3}, {0x8013, 19}, {0x8018, 24}, {0x8100, 255},
                            {0x8200, 255}, {397, 141},  {404, 148},  {-1, 255},    {460, 204},   {1, 1}};
    for (const auto& c : cases) EXPECT_EQ(fw_exit_status(c[0]), c[1]) << c[0];
}

}  // namespace
