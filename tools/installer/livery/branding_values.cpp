// livery's branding section buffer, its reader and the values taken from it.
#include "branding_values.h"

#include <cstdio>
#include <cstring>

#include "branding_layout.h"
#include "fw_enc.h"

uint8_t branding_buffer[BRANDING_SECTION_SIZE];

namespace {

const ui_resolution mh_ui_resolutions[] = {
    {1024, 768, 32},
    {800, 600, 32},
};

}  // namespace

// The byte count is ignored, so after a short file the whole section is descrambled and checked,
// with the tail left as the buffer held before. The version is tested before the checksum, and
// either failing gives 1.
int read_branding_file(const char* path) {
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    size_t got = fread(branding_buffer, 1, BRANDING_SECTION_SIZE, f);
    (void)got;
    fclose(f);
    fw_enc_scramble(branding_buffer, BRANDING_SCRAMBLE_BASE, BRANDING_SECTION_SIZE);
    if (branding_u32(branding_buffer, BRANDING_VERSION_OFF) != BRANDING_FORMAT_VERSION) return 1;
    return branding_checksum_ok(branding_buffer, BRANDING_SECTION_SIZE) ? 0 : 1;
}

const ui_resolution* get_ui_resolution(uint32_t index) {
    // Index 0 gives 1024×768 and index 1 gives 800×600; 2 or more gives null.
    if (index >= sizeof mh_ui_resolutions / sizeof mh_ui_resolutions[0]) return nullptr;
    return &mh_ui_resolutions[index];
}

// Bytes 0x34 then 0x12 give 0x1234.
uint16_t branding_u16(const uint8_t* buf, uint32_t off) { return static_cast<uint16_t>(buf[off] | buf[off + 1] << 8); }

uint32_t branding_u32(const uint8_t* buf, uint32_t off) {
    return static_cast<uint32_t>(buf[off]) | static_cast<uint32_t>(buf[off + 1]) << 8 |
           static_cast<uint32_t>(buf[off + 2]) << 16 | static_cast<uint32_t>(buf[off + 3]) << 24;
}
