// livery's branding section buffer, its reader and the values taken from it.
#pragma once
#include <cstdint>

#include "branding.h"

// The descrambled branding section of this run (all zero before any read).
extern uint8_t branding_buffer[BRANDING_SECTION_SIZE];

// Reads, descrambles and checks a branding section file: 0 valid, 1 wrong version or checksum, -1 cannot open.
int read_branding_file(const char* path);

// One screen mode: width and height in pixels, colour depth in bits.
struct ui_resolution {
    uint32_t width;
    uint32_t height;
    uint32_t depth;
};

// Screen mode of the index, or none beyond the table.
const ui_resolution* get_ui_resolution(uint32_t index);

// Little-endian 16-bit field at offset off.
uint16_t branding_u16(const uint8_t* buf, uint32_t off);

// Little-endian 32-bit field at offset off.
uint32_t branding_u32(const uint8_t* buf, uint32_t off);
