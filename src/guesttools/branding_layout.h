// Packing rules of the branding section's names and URL areas, and its checksum rule.
#pragma once
#include <cstdint>
#include <string_view>

#include "branding.h"

// Writes the names area at offset 6 of a branding record or section start; absent names count as empty.
void branding_pack_names(void* record, const char* vendor, const char* product, const char* short_name);

// String k of the NUL-separated area at offset area_off of a buffer of len bytes, never read past the buffer's
// end; empty when the area starts outside the buffer or holds fewer strings.
std::string_view branding_area_string(const uint8_t* buf, uint32_t len, uint32_t area_off, int k);

// Copies each non-empty name of the record into its buffer (buffer size as the limit); empty names leave theirs
// untouched.
void branding_unpack_names(char* vendor, uint32_t vendor_size, char* product, uint32_t product_size, char* short_name,
                           uint32_t short_size, const void* record);

// Writes the eight slot strings (each may be absent) into a zero-filled URL area, with the compiled defaults when
// asked.
void branding_pack_urls(char* area, const char* const slots[BRANDING_URL_SLOTS], int use_defaults);

// Byte a writer stores at offset 77 so that the first len - 1 bytes of the plain section sum to 0 mod 256.
uint8_t branding_checksum_value(const uint8_t* section, uint32_t len);

// True when the first len - 1 bytes (checksum byte included) sum to 0 mod 256; false when len has no byte 77.
bool branding_checksum_ok(const uint8_t* section, uint32_t len);
