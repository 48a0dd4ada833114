// Register map of the hwi device's register region (BAR0) and the hwi revision limit.
#pragma once
#include <cstdint>

#include "product.h"

constexpr uint32_t TULM_CTL = 0x04;                      // bit 6: fault-tolerant mode
constexpr uint32_t TULM_VERSION = 0x08;                  // the hypervisor's version word
constexpr uint32_t TULM_FULL_VERSION_OFF = 0x0C;         // offset of the long version string
constexpr uint32_t TULM_TOPOLOGY = 0x10;                 // topology word, revision 8 and above
constexpr uint32_t TULM_TOPOLOGY_V7 = 0x18;              // topology word below revision 8
constexpr uint32_t TULM_FIRMWARE_BOARDMASK_LOW = 0xA0;   // board mask bits 0-31
constexpr uint32_t TULM_FIRMWARE_SECTION = 0xA4;         // section number
constexpr uint32_t TULM_FIRMWARE_OFFSET = 0xA8;          // offset in the section
constexpr uint32_t TULM_FIRMWARE_BOARDMASK_HIGH = 0xAC;  // board mask bits 32-63
constexpr uint32_t TULM_FIRMWARE_LENGTH = 0xB0;          // chunk length / bytes moved / media type
constexpr uint32_t TULM_FIRMWARE_CMD = 0xB8;             // command written, status read back
constexpr uint32_t TULM_BRANDING_OFF = 0xE0;             // offset of the branding record

// Smallest register region that holds every register above.
constexpr uint64_t HWI_REGS_MIN_SIZE = TULM_BRANDING_OFF + 4;

// Highest hwi revision the tools work with.
constexpr int HWI_MAX_REVISION = 10;
