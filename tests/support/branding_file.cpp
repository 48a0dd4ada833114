/*
 * Builds branding section files for tests. `plain` lays the fields of a `Section` into 0x3F000
 * zero bytes at fixed offsets, sets one byte so the checksum range sums to 0 mod 256, and can
 * break that on request. `scramble` XORs bytes with a keystream that depends only on absolute
 * position, each byte derived independently by `key_byte`, and `stored` chains the two from
 * `BRANDING_SCRAMBLE_BASE`.
 */
#include "branding_file.h"

#include "branding.h"

namespace testbrand {

namespace {

void put(std::string& b, size_t off, uint64_t v, int bytes) {
    // Little-endian: the lowest byte goes first.
    for (int i = 0; i < bytes; i++) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct Taus {
    uint32_t z[3];
    uint32_t next() {
        static const int q[3] = {13, 2, 3}, sh1[3] = {19, 25, 11}, sh2[3] = {12, 4, 17};
        static const uint32_t mask[3] = {~1u, ~7u, ~15u};
        uint32_t out = 0;
        for (int i = 0; i < 3; i++) {
            uint32_t b = ((z[i] << q[i]) ^ z[i]) >> sh1[i];
            // Each of the three 32-bit components is shifted, masked and fed back into itself, and
            // the output XORs all three.
            z[i] = ((z[i] & mask[i]) << sh2[i]) ^ b;
            out ^= z[i];
        }
        return out;
    }
};

}  // namespace

std::string plain(const Section& s) {
    std::string b(0x3F000, '\0');
    put(b, 0, s.version, 4);
    put(b, 4, s.vendor_id, 2);
    // `names` may hold embedded NULs; `replace` with an equal count overwrites bytes without
    // changing the length.
    b.replace(6, s.names.size(), s.names);
    b[76] = static_cast<char>(s.setting_i);
    size_t at = 256082;
    for (const std::string& u : s.urls) {
        b.replace(at, u.size(), u);
        // The skipped byte leaves a zero terminator after each URL.
        at += u.size() + 1;
    }
    b[256658] = static_cast<char>(s.setting_d);
    b[256665] = static_cast<char>(s.flags);
    // Bytes of no defined meaning still count in the checksum; the last byte never does.
    b[1000] = '\x5a';
    b[256660] = '\x99';
    b[0x3EFFF] = '\x77';
    unsigned sum = 0;
    for (size_t i = 0; i < 0x3EFFF; i++) sum += static_cast<uint8_t>(b[i]);
    // Byte 77 is still zero during the sum, so this value makes bytes 0 to 0x3EFFE total 0 mod
    // 256. For example, a sum of 0x30 gives 0xD0, and `break_checksum` leaves a total of 1
    // instead.
    b[77] = static_cast<char>((256 - sum % 256 + (s.break_checksum ? 1 : 0)) % 256);
    return b;
}

uint8_t key_byte(uint32_t pos) {
    // Four consecutive positions share one seed: positions 4 to 7 use seed 5 and take bytes 0 to 3
    // of one output word, lowest first.
    uint32_t seed = (pos - pos % 4) + 1;
    Taus t;
    t.z[0] = seed * 69069u;
    t.z[1] = t.z[0] * 69069u;
    t.z[2] = t.z[1] * 69069u;
    const uint32_t lift[3] = {2, 8, 16};
    for (int i = 0; i < 3; i++)
        if (t.z[i] < lift[i]) t.z[i] += lift[i];
    uint32_t w = 0;
    for (int i = 0; i < 7; i++) w = t.next();
    return static_cast<uint8_t>(w >> (8 * (pos % 4)));
}

std::string scramble(std::string bytes, uint32_t pos) {
    // Since each key byte depends only on its absolute position, scrambling again from the same
    // position restores the input.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<char>(bytes[i] ^ key_byte(pos + static_cast<uint32_t>(i)));
    return bytes;
}

std::string stored(const Section& s) { return scramble(plain(s), BRANDING_SCRAMBLE_BASE); }

}  // namespace testbrand
