// Branding section layout (plain form, little-endian) and the branding record the hypervisor exposes.
#pragma once
#include <cstdint>

#include "boot_image.h"
#include "hwi_ids.h"

// Size of a whole branding section in bytes.
constexpr uint32_t BRANDING_SECTION_SIZE = 0x3F000;

// Position at which the scrambler places a branding section's first byte; the same in every tool.
// A section is scrambled as it lies in a boot image, so its base is the image offset of its first byte.
constexpr uint32_t BRANDING_SCRAMBLE_BASE = BRANDING_SECTION_OFFSET;

// Format version stored at offset 0.
constexpr uint32_t BRANDING_FORMAT_VERSION = 2;

// Field offsets within the plain section.
constexpr uint32_t BRANDING_VERSION_OFF = 0;             // u32 format version
constexpr uint32_t BRANDING_VENDOR_ID_OFF = 4;           // u16 vendor id
constexpr uint32_t BRANDING_NAMES_OFF = 6;               // vendor, product and short name, NUL-separated
constexpr uint32_t BRANDING_NAMES_SIZE = 37;             // size of the names area
constexpr uint32_t BRANDING_NAMES_MAX_CHARS = 34;        // all three names together
constexpr uint32_t BRANDING_RECORD_SIZE = 43;            // version, vendor id and names area
constexpr uint32_t BRANDING_SETTING_I_OFF = 76;          // u8 setting printed by livery -i
constexpr uint32_t BRANDING_CHECKSUM_OFF = 77;           // checksum byte
constexpr uint32_t BRANDING_URL_AREA_OFF = 256082;       // eight NUL-separated strings
constexpr uint32_t BRANDING_URL_AREA_SIZE = 576;         // size of the URL area
constexpr uint32_t BRANDING_SETTING_D_OFF = 256658;      // u8 setting printed by livery -d
constexpr uint32_t BRANDING_SETTING_FLAGS_OFF = 256665;  // bits 0..2: yes/no settings

// Slots of the URL area.
enum branding_url_slot : int {
    BRANDING_URL_EULA = 0,
    BRANDING_URL_UNUSED = 1,
    BRANDING_URL_SUPPORT = 2,
    BRANDING_URL_OPENSOURCE = 3,
    BRANDING_URL_SPEC = 4,
    BRANDING_URL_IOCOMPAT = 5,
    BRANDING_URL_RELNOTES = 6,
    BRANDING_URL_DEVICE_UNSUPPORTED = 7,
    BRANDING_URL_SLOTS = 8,
};

// Compiled default text of each URL-area slot (none for the unused slot).
constexpr const char* BRANDING_DEFAULT_URLS[BRANDING_URL_SLOTS] = {
    "https://korvane.com/EULA",
    nullptr,
    "https://support.korvane.com",
    "https://korvane.com/opensource",
    "https://korvane.com/spec",
    "https://korvane.com/IOcompat",
    "https://korvane.com/downloads/Tulm_Marrowvale/latest/tulm.rel_notes.txt",
    "device_unsupported",
};

// The first 43 bytes of a branding section as the hypervisor exposes them.
struct __attribute__((packed)) branding_record {
    uint32_t version;                 // format version
    uint16_t vendor_id;               // 0 stands for the maker's own id
    char names[BRANDING_NAMES_SIZE];  // vendor, product and short name
};
static_assert(sizeof(branding_record) == BRANDING_RECORD_SIZE);
