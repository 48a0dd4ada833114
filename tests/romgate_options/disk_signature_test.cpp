// The merge of the boot device's disk signature and partition table into an MBR image, by image size:
// which bytes change and which stay.
#include "disk_signature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(MbrMerge, BySize) {
    const struct {
        size_t size;
        bool merged;
    } cases[] = {{509, false}, {510, true}, {511, true}, {512, true}};
    uint8_t excerpt[MBR_EXCERPT_LEN];
    for (size_t i = 0; i < sizeof excerpt; ++i) excerpt[i] = uint8_t(0x80 + i);
    constexpr size_t GUARD = 16;  // bytes after the image that the merge must not reach
    for (const auto& c : cases) {
        std::vector<uint8_t> buf(c.size + GUARD);
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 7 + 1);
        const std::vector<uint8_t> before = buf;
        EXPECT_EQ(mbr_merge(buf.data(), c.size, excerpt), c.merged) << c.size;
        for (size_t i = 0; i < buf.size(); ++i) {
            // Bytes 440 to 509: signature, the two bytes after it and the partition table, all from the device.
            bool from_device = c.merged && i >= 440 && i < 510;
            EXPECT_EQ(buf[i], from_device ? excerpt[i - 440] : before[i]) << "size " << c.size << " byte " << i;
        }
    }
}

}  // namespace
