// Packing rules of the branding section's names and URL areas, and its checksum rule.
#include "branding_layout.h"

#include <cstring>

namespace {

// strncpy into [dst, dst + room): copies up to room characters of src and zero-fills the rest.
void copy_padded(char* dst, const char* src, uint32_t room) {
    // strnlen stops at room, so a longer src is cut to room bytes with no NUL inside the room; a
    // null src counts as empty.
    uint32_t n = src ? static_cast<uint32_t>(strnlen(src, room)) : 0;
    memcpy(dst, src ? src : "", n);
    memset(dst + n, 0, room - n);
}

}  // namespace

void branding_pack_names(void* record, const char* vendor, const char* product, const char* short_name) {
    char* area = static_cast<char*>(record) + BRANDING_NAMES_OFF;
    const char* names[3] = {vendor, product, short_name};
    uint32_t at = 0;
    for (const char* name : names) {
        if (at >= BRANDING_NAMES_SIZE) break;
        copy_padded(area + at, name, BRANDING_NAMES_SIZE - at);
        // at moves past the name and its NUL, so an empty name still takes one byte and keeps the
        // later names' index: vendor "Ab" at 0 puts product at 3. A name filling all the room
        // pushes at past the area and ends the loop.
        at += static_cast<uint32_t>(strnlen(area + at, BRANDING_NAMES_SIZE - at)) + 1;
    }
}

std::string_view branding_area_string(const uint8_t* buf, uint32_t len, uint32_t area_off, int k) {
    if (area_off >= len) return {};
    const char* p = reinterpret_cast<const char*>(buf) + area_off;
    const char* end = reinterpret_cast<const char*>(buf) + len;
    for (; k > 0; k--) {
        // No NUL before the buffer's end means the area holds fewer than k + 1 strings.
        const char* nul = static_cast<const char*>(memchr(p, 0, static_cast<size_t>(end - p)));
        if (!nul) return {};
        p = nul + 1;
    }
    // strnlen caps an unterminated last string at the buffer's end.
    return {p, strnlen(p, static_cast<size_t>(end - p))};
}

void branding_unpack_names(char* vendor, uint32_t vendor_size, char* product, uint32_t product_size, char* short_name,
                           uint32_t short_size, const void* record) {
    static_assert(BRANDING_NAMES_OFF + BRANDING_NAMES_SIZE == BRANDING_RECORD_SIZE);
    char* dst[3] = {vendor, product, short_name};
    uint32_t size[3] = {vendor_size, product_size, short_size};
    for (int k = 0; k < 3; k++) {
        std::string_view name =
            branding_area_string(static_cast<const uint8_t*>(record), BRANDING_RECORD_SIZE, BRANDING_NAMES_OFF, k);
        if (!name.empty() && dst[k] && size[k] > 0) {
            // A 5-character name into an 8-byte buffer gives the name and 3 NULs; a name of 8 or
            // more characters fills all 8 bytes.
            uint32_t n = name.size() < size[k] ? static_cast<uint32_t>(name.size()) : size[k];
            memcpy(dst[k], name.data(), n);
            memset(dst[k] + n, 0, size[k] - n);
        }
    }
}

void branding_pack_urls(char* area, const char* const slots[BRANDING_URL_SLOTS], int use_defaults) {
    uint32_t at = 0;
    for (int k = 0; k < BRANDING_URL_SLOTS && at < BRANDING_URL_AREA_SIZE; k++) {
        const char* text = slots ? slots[k] : nullptr;
        // A slot left without text writes nothing and relies on the area's zero fill for its NUL.
        if (!text || !*text) text = use_defaults ? BRANDING_DEFAULT_URLS[k] : nullptr;
        if (text) {
            // Keep the area's last byte as the final NUL whatever the caller passes.
            uint32_t room = BRANDING_URL_AREA_SIZE - 1 - at;
            uint32_t n = static_cast<uint32_t>(strnlen(text, room));
            memcpy(area + at, text, n);
        }
        // For example "a.io" at 0 moves at to 5; an unwritten slot moves it by 1.
        at += static_cast<uint32_t>(strnlen(area + at, BRANDING_URL_AREA_SIZE - at)) + 1;
    }
}

uint8_t branding_checksum_value(const uint8_t* section, uint32_t len) {
    uint8_t sum = 0;
    // i + 1 < len leaves out the last byte, and the checksum byte itself is skipped; bytes summing
    // to 0x1F3 give 0xF3 and a stored value of 0x0D.
    for (uint32_t i = 0; i + 1 < len; i++)
        if (i != BRANDING_CHECKSUM_OFF) sum = static_cast<uint8_t>(sum + section[i]);
    return static_cast<uint8_t>(0u - sum);
}

bool branding_checksum_ok(const uint8_t* section, uint32_t len) {
    if (len <= BRANDING_CHECKSUM_OFF) return false;
    return branding_checksum_value(section, len) == section[BRANDING_CHECKSUM_OFF];
}
