// The running system's branding record and the check of a branding section file against it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "branding.h"

// Reads the branding record through the register region into rec; 0 copied, 1 failure.
int get_branding_str(branding_record* rec);

// Checks a branding section file and compares its vendor id with the running system's:
// 0 match, 1 mismatch, -1 no device access, -2 record outside the registers, -3 no such file,
// -4 unreadable, not a regular file or shorter than the fixed fields, -5 bad checksum.
int branding_section_match(const char* path);

// Reads a regular file (at most one section) into buf of BRANDING_SECTION_SIZE bytes; bytes read, 0 on failure.
uint32_t read_whole_file(const char* path, uint8_t* buf);

// Largest name a branding option prints.
constexpr size_t BRANDING_NAME_MAX = 36;

// Copies name k (0 vendor, 1 product, 2 short) of the record's names area into out (BRANDING_NAME_MAX + 1
// bytes), never reading past the area; an absent name gives "".
void branding_record_name(const branding_record& rec, int k, char* out);

// Bytes of a branding file up to and including the checksum byte: shorter files are refused.
constexpr uint32_t BRANDING_FIXED_FIELDS = BRANDING_CHECKSUM_OFF + 1;
