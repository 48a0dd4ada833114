// Numbers of the firmware command protocol spoken through the hwi registers (hwi_regs.h): the commands,
// the section numbers and the statuses read back.
#pragma once
#include <cstdint>

// Commands written to the firmware command register.
constexpr uint32_t TULM_FIRMWARE_CMD_WRITE = 1;
constexpr uint32_t TULM_FIRMWARE_CMD_STOP = 2;
constexpr uint32_t TULM_FIRMWARE_CMD_WRITE_ENC = 3;
constexpr uint32_t TULM_FIRMWARE_CMD_FINISH = 5;
constexpr uint32_t TULM_FIRMWARE_CMD_EXPOSE = 6;
constexpr uint32_t TULM_FIRMWARE_CMD_READ = 0x57EB;

// Section numbers the tools use.
constexpr uint32_t FW_SECTION_BOOT_DISK = 0x400;
constexpr uint32_t FW_SECTION_CONFIG = 0x404;
constexpr uint32_t FW_SECTION_CONTROL = 0x407;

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
constexpr uint32_t FW_ERR_UNEXPECTED = 0x8051;        // an answer the protocol does not allow
constexpr uint32_t FW_ERR_READ_TIMEOUT = 0x8066;      // device read time-out (retried)
constexpr uint32_t FW_ERR_WRITE_TIMEOUT = 0x8068;     // device write time-out (retried)
constexpr uint32_t FW_ERR_WAIT_VAL_TIMEOUT = 0x8097;  // device wait time-out (retried)

// Media types left in TULM_FIRMWARE_LENGTH when firmware access is not available.
constexpr uint32_t FW_ERR_NET_DEPLOYMENT = 0x8054;
constexpr uint32_t FW_ERR_VFD_UNSUPPORTED = 0x8055;
