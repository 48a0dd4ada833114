// Boot image layout: fixed areas, section table, device markers and lengths.
#pragma once
#include <cstddef>
#include <cstdint>

// Offset of the 13-character device marker in the first sector.
constexpr uint64_t IMG_MARKER_OFFSET = 427;
// Length of a device marker (compared without terminator).
constexpr uint64_t IMG_MARKER_LEN = 13;
// Ordinary boot device marker.
constexpr char IMG_MARKER_BOOT[] = "Korvane_MaGiC";
// Log device marker (network deployment image).
constexpr char IMG_MARKER_LOG[] = "Korvane_ClDeV";
static_assert(sizeof IMG_MARKER_BOOT == IMG_MARKER_LEN + 1 && sizeof IMG_MARKER_LOG == IMG_MARKER_LEN + 1);
// Length of the first sector.
constexpr uint64_t SECTOR_LEN = 512;

// Offset of the section table.
constexpr uint64_t SECTION_TABLE_OFFSET = 0x7800;
// Configuration section (INI text, NUL-padded).
constexpr uint64_t CONFIG_SECTION_OFFSET = 0x580000;
// Length of the configuration section.
constexpr uint64_t CONFIG_SECTION_LEN = 0x40000;
// Welcome section (primary image only).
constexpr uint64_t WELCOME_SECTION_OFFSET = 0x5C0000;
// Length of the welcome section.
constexpr uint64_t WELCOME_SECTION_LEN = 0x3F000;
// Theme/branding section (its length is BRANDING_SECTION_SIZE in branding.h).
constexpr uint64_t BRANDING_SECTION_OFFSET = 0xBC1000;
// Head of a theme file that never reaches the image.
constexpr uint64_t THEME_HEAD_LEN = 32;
// Offset of the log magic.
constexpr uint64_t LOG_MAGIC_OFFSET = 0xC00000;
// Log magic value, stored little-endian.
constexpr uint64_t LOG_MAGIC = 0x2A071B0435BDAB24ULL;
// Every built image is padded to at least this length.
constexpr uint64_t IMG_MIN_LENGTH = 0xC00009;
// No more than this many bytes of an image are ever copied or read for -S.
constexpr uint64_t IMG_COPY_LIMIT = 0x2000000;

#pragma pack(push, 1)
// One entry of the section table.
struct image_section_entry {
    uint32_t id;      // section identifier (names the extracted file)
    uint32_t offset;  // byte offset from the image start
    uint32_t size;    // length in bytes
};

// Section table at SECTION_TABLE_OFFSET.
struct tulm_section_header {
    uint8_t reserved0;               // not interpreted
    uint8_t count;                   // number of entries, entry 0 included
    uint8_t reserved1[2];            // not interpreted
    image_section_entry entries[1];  // first of count entries
};
#pragma pack(pop)

static_assert(sizeof(image_section_entry) == 12);
static_assert(offsetof(tulm_section_header, count) == 1 && offsetof(tulm_section_header, entries) == 4);
