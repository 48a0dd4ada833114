// Section access descriptor, section numbers and firmware commands.
#pragma once
#include <cstdint>

// Section access descriptor: which boards, which section, where and how much.
struct fw_section_access {
    uint64_t boardmask;  // bit n = board n
    uint32_t section;    // section number
    uint32_t offset;     // offset in the section of the first byte moved
    uint32_t len;        // number of bytes to move
    uint32_t enc;        // non-zero: the data of a write is scrambled
};

// Section numbers the tools use.
constexpr uint32_t FW_SECTION_BOOT_DISK = 0x400;
constexpr uint32_t FW_SECTION_CONFIG = 0x404;
constexpr uint32_t FW_SECTION_CONTROL = 0x407;

// Commands written to the firmware command register.
constexpr uint32_t TULM_FIRMWARE_CMD_WRITE = 1;
constexpr uint32_t TULM_FIRMWARE_CMD_STOP = 2;
constexpr uint32_t TULM_FIRMWARE_CMD_WRITE_ENC = 3;
constexpr uint32_t TULM_FIRMWARE_CMD_FINISH = 5;
constexpr uint32_t TULM_FIRMWARE_CMD_EXPOSE = 6;
constexpr uint32_t TULM_FIRMWARE_CMD_READ = 0x57EB;

// Records a transfer option of romgate (-m, -s, -o, -l, -e) in the descriptor; false for other letters.
bool fw_access_option(fw_section_access* d, int letter, const char* arg);
