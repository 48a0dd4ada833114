// Test-side producer of branding section files: fields at literal offsets, scrambled by its own keystream.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testbrand {

// Plain contents of a branding section to build.
struct Section {
    uint32_t version = 2;
    uint16_t vendor_id = 0x1234;
    std::string names = std::string("Acme Corp\0AcmeOS\0acme", 21);  // vendor, product, short name
    uint8_t setting_i = 200;
    uint8_t setting_d = 7;
    uint8_t flags = 0x05;
    std::vector<std::string> urls = std::vector<std::string>(8);
    bool break_checksum = false;
};

// The 0x3F000 plain bytes of the section, checksum set (or broken).
std::string plain(const Section& s);

// Keystream byte of a position, computed from scratch (taus88, seventh output of the group's seed).
uint8_t key_byte(uint32_t pos);

// XORs the bytes with the keystream from the position on.
std::string scramble(std::string bytes, uint32_t pos);

// The stored (scrambled) form of the section.
std::string stored(const Section& s);

}  // namespace testbrand
