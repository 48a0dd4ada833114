// Firmware status values, their texts and the translation of old revisions' statuses.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// Statuses read back from the firmware command register while a command runs.
constexpr uint32_t TULM_FIRMWARE_STATUS_OK = 0;       // the command is done
constexpr uint32_t TULM_FIRMWARE_STATUS_WAIT = 1;     // busy: read again at once
constexpr uint32_t TULM_FIRMWARE_STATUS_PENDING = 2;  // in progress: wait again (counted)
constexpr uint32_t TULM_FIRMWARE_STATUS_DELAY = 3;    // busy: read again after 200 ms

// Bit that marks a status as an error.
constexpr uint32_t FW_STATUS_ERROR_BIT = 0x8000;

// Named error statuses.
constexpr uint32_t FW_ERR_ABORTED = 0x8001;           // lock not set up or not taken
constexpr uint32_t FW_ERR_INTERRUPTED = 0x8002;       // expected answer to STOP
constexpr uint32_t FW_ERR_TIMEOUT = 0x8003;           // WAIT/DELAY lasted too long
constexpr uint32_t FW_ERR_PAST_SECTION = 0x8013;      // past the section's bounds
constexpr uint32_t FW_ERR_NO_DEVICE = 0x8018;         // no device for the section
constexpr uint32_t FW_ERR_READ_TIMEOUT = 0x8066;      // device read time-out (retried)
constexpr uint32_t FW_ERR_WRITE_TIMEOUT = 0x8068;     // device write time-out (retried)
constexpr uint32_t FW_ERR_WAIT_VAL_TIMEOUT = 0x8097;  // device wait time-out (retried)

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

// Text of a status with the process's product name (the firmware tools' form).
const char* fw_strerror(uint16_t status, char* buf, size_t size);

// Status translated for the hwi revision of the running device.
uint32_t fw_status_remap(uint32_t status);
