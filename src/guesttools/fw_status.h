// Firmware status texts and the translation of old revisions' statuses.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// Number of text slots, indexed by status & 0x7FFF.
constexpr size_t FW_ERROR_TABLE_SIZE = 0x9B;

// Error texts by status & 0x7FFF; empty slots are null; "%s" stands for the product name.
extern const std::array<const char*, FW_ERROR_TABLE_SIZE> fw_error_table;

// Puts the template into dst (cut to size, terminated), the product name in place of "%s".
void fill_msg_template(char* dst, const char* tmpl, size_t size, const char* product);

// Text of a status: "Success", "Invalid error code", or the slot's text (or "Unknown Error code") in buf.
const char* fw_strerror_product(uint16_t status, char* buf, size_t size, const char* product);

// Status translated from the encoding of hwi revisions 0 to 5; unchanged above revision 5.
uint32_t fw_status_remap_rev(uint32_t status, unsigned revision);

// True for the three device time-out statuses after which a chunk is sent again.
bool fw_status_is_retryable(uint32_t status);
