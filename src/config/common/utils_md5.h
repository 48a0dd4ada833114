// MD5 message digest (RFC 1321).
#pragma once
#include <cstddef>
#include <cstdint>

// Running MD5 computation.
struct md5_state {
    uint32_t h[4];
    uint64_t total;
    uint8_t block[64];
    size_t used;
};

// Starts a digest.
void md5_init(md5_state* s);

// Feeds n bytes.
void md5_update(md5_state* s, const void* data, size_t n);

// Ends the digest and writes its 16 bytes.
void md5_final(md5_state* s, uint8_t out[16]);
