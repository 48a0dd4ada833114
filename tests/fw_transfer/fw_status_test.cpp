/*
 * Checks fw_strerror_product, which turns a status cut to 16 bits into text. Values below 0x8000
 * read as Success. Codes with a fw_error_table entry get that text with the product name filled
 * in, empty slots read as "Unknown Error code", and codes past the table read as "Invalid error
 * code". The result is cut to the caller's buffer. The tests also cover remapping statuses of old
 * revisions and the three retryable statuses.
 */
#include "fw_status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* kProduct = "Tulm Marrowvale";

// buf holds 256 bytes, so size must not exceed 256. The uint16_t cast is why 0x18002 reads as
// 0x8002.
std::string text(uint32_t status, size_t size = 256, const char* product = kProduct) {
    char buf[256];
    return fw_strerror_product(uint16_t(status), buf, size, product);
}

TEST(FwStatus, EveryCodeHasItsText) {
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0x8001, "Operation Aborted: another operation in progress"},
        {0x8002, "Operation interrupted."},
        {0x8003, "Timeout."},
        {0x8012, "Invalid section argument"},
        {0x8013, "Attempt to access past section bounds"},
        {0x8014, "Attempt to access past Tulm Marrowvale Device bounds"},
        {0x8015, "Length too big"},
        {0x8016, "Invalid boardmask"},
        {0x8017, "Invalid command"},
        {0x8018, "WARNING: NO corresponding Device for the section"},
        {0x8019, "NO permission to perform the specified command to the section"},
        {0x8020, "Corrupted flash GUIDS"},
        {0x8021, "Corrupted image GUIDS"},
        {0x8022, "FLASH_VERIFY operation failed."},
        {0x8023, "FLASH_OPEN failed."},
        {0x8024, "FLASH_READ failed."},
        {0x8025, "FLASH_WRITE failed."},
        {0x8026, "FLASH_WRITE_ERASE_START failed."},
        {0x8027, "FLASH_WRITE_ERASE_STEP failed."},
        {0x8028, "TID mismatch in GET_STATUS."},
        {0x8030, "TID mismatch in WRITE_STEP."},
        {0x8031, "Invalid state in WRITE_STEP."},
        {0x8032, "Invalid step in WRITE_STEP."},
        {0x8033, "Nothing to do in WRITE_STEP."},
        {0x8040, "TID mismatch in WRITE_ERASE."},
        {0x8041, "Invalid state in WRITE_ERASE."},
        {0x8042, "Invalid step in WRITE_ERASE."},
        {0x8050, "Command not implemented."},
        {0x8051, "Unexpected error."},
        {0x8052, "Invalid Step."},
        {0x8054, "Firmware access operations are not supported for network deployment"},
        {0x8055, "Firmware access operations are not supported for this VFD"},
        {0x8060, "Tulm Marrowvale Device: reset timeout."},
        {0x8061, "Tulm Marrowvale Device: reset failed."},
        {0x8062, "Tulm Marrowvale Device: select failed."},
        {0x8063, "Tulm Marrowvale Device: probe timeout."},
        {0x8064, "Tulm Marrowvale Device: probe failed."},
        {0x8065, "Tulm Marrowvale Device: does not support LBA."},
        {0x8066, "Tulm Marrowvale Device: read timeout."},
        {0x8067, "Tulm Marrowvale Device: read DRQ timeout."},
        {0x8068, "Tulm Marrowvale Device: write timeout."},
        {0x8069, "Tulm Marrowvale Device: write DRQ timeout."},
        {0x8080, "Tulm Marrowvale Device ERROR: Address Mark Not Found."},
        {0x8081, "Tulm Marrowvale Device ERROR: Track 0 Not Found."},
        {0x8082, "Tulm Marrowvale Device ERROR Aborted."},
        {0x8083, "Tulm Marrowvale Device ERROR: Media Change Requested."},
        {0x8084, "Tulm Marrowvale Device ERROR: ID Not Found."},
        {0x8085, "Tulm Marrowvale Device ERROR: Media Changed."},
        {0x8086, "Tulm Marrowvale Device ERROR: Uncorrectable Data Error."},
        {0x8087, "Tulm Marrowvale Device ERROR: reserved code."},
        {0x8090, "Tulm Marrowvale Device ERROR: unable to get device capacity."},
        {0x8091, "Tulm Marrowvale Device ERROR: unable to find port."},
        {0x8092, "Tulm Marrowvale Device ERROR: unable to init device."},
        {0x8093, "Tulm Marrowvale Device ERROR: unable to read."},
        {0x8094, "Tulm Marrowvale Device ERROR: unable to write."},
        {0x8095, "Tulm Marrowvale Device ERROR: port initialization failed."},
        {0x8096, "Tulm Marrowvale Device ERROR: wait for val error."},
        {0x8097, "Tulm Marrowvale Device ERROR: wait for val timeout."},
        {0x8098, "Tulm Marrowvale Device ERROR: get port speed."},
        {0x8099, "Tulm Marrowvale Device ERROR: got error interrupt."},
        {0x809A, "Tulm Marrowvale Device ERROR: got error on command completion."},
    };
    // Both counts must be 61, so a table text added without a case here fails the test.
    EXPECT_EQ(std::size(cases), 61u);
    int filled = 0;
    for (const char* t : fw_error_table) filled += t != nullptr;
    EXPECT_EQ(filled, 61);
    for (const auto& c : cases) EXPECT_EQ(text(c.code), c.text) << std::hex << c.code;
}

// 0x8000 and 0x8004 fall inside the table but have no text; 0x809B and above lie past its end.
TEST(FwStatus, SuccessUnknownInvalid) {
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0, "Success"},
        {2, "Success"},
        {0x7FFF, "Success"},
        {0x8000, "Unknown Error code"},
        {0x8004, "Unknown Error code"},
        {0x8100 & 0xFFFF, "Invalid error code"},
        {0x809B, "Invalid error code"},
        {0x80FF, "Invalid error code"},
        {0x18002, "Operation interrupted."},  // cut to 16 bits
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.code), c.text) << std::hex << c.code;
}

// Success returns fixed text and never writes into buf.
TEST(FwStatus, SuccessLeavesBufferAlone) {
    char buf[8] = "keep";
    EXPECT_STREQ(fw_strerror_product(3, buf, sizeof buf, kProduct), "Success");
    EXPECT_STREQ(buf, "keep");
}

TEST(FwStatus, TextCutToBuffer) {
    // A size of 10 keeps 9 characters plus the terminator; a size of 1 leaves only the terminator.
    EXPECT_EQ(text(0x8066, 10), "Tulm Marr");
    EXPECT_EQ(text(0x8004, 5), "Unkn");
    EXPECT_EQ(text(0x8002, 1), "");
    EXPECT_EQ(text(0x8066, 256, "X"), "X Device: read timeout.");
}

TEST(FwStatus, FillTemplate) {
    char buf[64];
    fill_msg_template(buf, "a %s b", sizeof buf, "P");
    EXPECT_STREQ(buf, "a P b");
    fill_msg_template(buf, "plain 100%", sizeof buf, "P");
    EXPECT_STREQ(buf, "plain 100%");
    // "%n" is copied literally in place of %s, and the template's own %d stays as it is.
    fill_msg_template(buf, "%s %d", sizeof buf, "%n");  // the product is data, never a format
    EXPECT_STREQ(buf, "%n %d");
}

// For revision 5 and below, including 0, codes from 0x8100 up are mapped into the 0x80xx range
// (0x8106 becomes 0x8066); lower codes pass through unchanged. Revision 6 and up change nothing.
TEST(FwStatus, RemapOldRevisions) {
    const struct {
        unsigned rev;
        uint32_t in, out;
    } cases[] = {
        {5, 0x8100, 0x8060}, {5, 0x8106, 0x8066}, {5, 0x8217, 0x8097}, {5, 0x8210, 0x8090},  {5, 0x8013, 0x8013},
        {5, 0, 0},           {5, 2, 2},           {5, 3, 3},           {5, 0x8300, 0x8060},  {5, 0x81FF, 0x80FF},
        {0, 0x8106, 0x8066}, {6, 0x8100, 0x8100}, {6, 0x8217, 0x8217}, {10, 0x8106, 0x8106},
    };
    for (const auto& c : cases) EXPECT_EQ(fw_status_remap_rev(c.in, c.rev), c.out) << c.rev << " " << std::hex << c.in;
    // 0x8100 & 0x7FFF lies beyond the table: the lookup's range test answers first.
    EXPECT_EQ(text(fw_status_remap_rev(0x8100, 6)), "Invalid error code");
    // The value remapped for revision 5 lands on a table code and reads as its text.
    EXPECT_EQ(text(fw_status_remap_rev(0x8100, 5)), "Tulm Marrowvale Device: reset timeout.");
}

TEST(FwStatus, RetryableStatuses) {
    // The sweep over all 65536 values proves that exactly 0x8066, 0x8068 and 0x8097 are retryable.
    // Those are the read timeout, write timeout and wait-for-val timeout texts.
    for (uint32_t s = 0; s < 0x10000; ++s)
        EXPECT_EQ(fw_status_is_retryable(s), s == 0x8066 || s == 0x8068 || s == 0x8097) << s;
}

}  // namespace
