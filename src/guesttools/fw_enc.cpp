// Position-addressed scrambler built on L'Ecuyer's taus88 generator.
#include "fw_enc.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "full_io.h"

namespace {
// Process-wide state of the three taus88 components. Every keystream word reseeds it, so nothing
// carries over from one group to the next.
uint32_t s1, s2, s3;
// Start of the group whose word is in cached_word. All ones means none yet, since group starts are
// multiples of 4 and never take that value.
uint32_t cached_group = 0xFFFFFFFFu;
uint32_t cached_word;
}  // namespace

uint32_t fw_enc_taus_step() {
    // Each line steps one Tausworthe component. The masks drop the low bits each component
    // ignores, which is why seeding keeps s1, s2 and s3 at least 2, 8 and 16.
    s1 = ((s1 & 0xFFFFFFFEu) << 12) ^ (((s1 << 13) ^ s1) >> 19);
    s2 = ((s2 & 0xFFFFFFF8u) << 4) ^ (((s2 << 2) ^ s2) >> 25);
    s3 = ((s3 & 0xFFFFFFF0u) << 17) ^ (((s3 << 3) ^ s3) >> 11);
    return s1 ^ s2 ^ s3;
}

void fw_enc_taus_seed(uint32_t seed) {
    // Seeds 0 and 1 therefore give the same state.
    if (seed == 0) seed = 1;
    // Successive multiplications by 69069, mod 2^32, derive three component states from one seed.
    s1 = seed * 69069u;
    s2 = s1 * 69069u;
    s3 = s2 * 69069u;
    if (s1 < 2) s1 += 2;
    if (s2 < 8) s2 += 8;
    if (s3 < 16) s3 += 16;
    // Six discarded steps mix the seed through every component before any output is used.
    for (int i = 0; i < 6; i++) fw_enc_taus_step();
}

uint32_t fw_enc_pos_word(uint32_t g) {
    // g is at most 0xFFFFFFFC, so g + 1 never wraps to 0 and no two groups share a seed.
    fw_enc_taus_seed(g + 1);
    return fw_enc_taus_step();
}

uint32_t fw_enc_pos_word_cached(uint32_t p) {
    // Four consecutive positions share one word: positions 8 to 11 all use group 8's word, so a
    // byte-by-byte scramble reseeds only once per four bytes.
    uint32_t g = p & 0xFFFFFFFCu;
    if (g != cached_group) {
        cached_group = g;
        cached_word = fw_enc_pos_word(g);
    }
    return cached_word;
}

// Takes byte p & 3 of the word, lowest first: position 9 gets bits 8 to 15 of group 8's word.
uint8_t fw_enc_key_byte(uint32_t p) { return static_cast<uint8_t>(fw_enc_pos_word_cached(p) >> (8 * (p & 3))); }

void fw_enc_scramble(void* buf, uint32_t pos, uint32_t n) {
    auto* b = static_cast<uint8_t*>(buf);
    // The key depends only on position, so applying the XOR twice restores the data. Splitting a
    // buffer into pieces gives the same result as long as each piece is passed its own starting
    // pos.
    for (uint32_t i = 0; i < n; i++) b[i] ^= fw_enc_key_byte(pos + i);
}

int fw_enc_file(const char* out_path, const char* in_path, uint32_t pos) {
    int in = open(in_path, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        fprintf(stderr, "Failed to open infile '%s': %m\n", in_path);
        return 1;
    }
    // O_TRUNC keeps a shorter input from leaving old bytes past its end.
    int out = above_std(open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out < 0) {
        fprintf(stderr, "Failed to open outfile '%s': %m\n", out_path);
        close(in);
        return 1;
    }
    uint8_t block[1024];
    int rc = 0;
    for (;;) {
        ssize_t n = read(in, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            fprintf(stderr, "Failed to read infile '%s': %m\n", in_path);
            rc = 1;
            break;
        }
        if (n == 0) break;
        fw_enc_scramble(block, pos, static_cast<uint32_t>(n));
        // Advancing pos by the bytes read keeps each block's keystream aligned with its place in
        // the input.
        pos += static_cast<uint32_t>(n);
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = write(out, block + done, static_cast<size_t>(n - done));
            // A partial write resumes from done, and EINTR retries. A zero-byte write counts as
            // failure so the loop cannot spin.
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                fprintf(stderr, "Failed to write outfile '%s': %m\n", out_path);
                rc = 1;
                break;
            }
            done += w;
        }
        if (rc) break;
    }
    close(in);
    // close can report a delayed write error. It is reported only when nothing failed earlier, so
    // the first message printed is the one that stands.
    if (close(out) != 0 && rc == 0) {
        fprintf(stderr, "Failed to write outfile '%s': %m\n", out_path);
        rc = 1;
    }
    return rc;
}
