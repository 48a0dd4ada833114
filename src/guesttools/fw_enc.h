// Position-addressed scrambler: XOR with a keystream that depends only on each byte's position.
#pragma once
#include <cstdint>

// Runs one taus88 step on the process-wide generator state and returns its output.
uint32_t fw_enc_taus_step();

// Sets the generator state from a seed (0 counts as 1) and runs six warm-up steps.
void fw_enc_taus_seed(uint32_t seed);

// Keystream word of the 4-byte group that starts at position g.
uint32_t fw_enc_pos_word(uint32_t g);

// Keystream word of the group holding position p, reusing the last computed group's word.
uint32_t fw_enc_pos_word_cached(uint32_t p);

// Keystream byte of position p.
uint8_t fw_enc_key_byte(uint32_t p);

// XORs n bytes of buf in place with the keystream from position pos on (scrambles and descrambles).
void fw_enc_scramble(void* buf, uint32_t pos, uint32_t n);

// Writes the scrambled copy of in_path to out_path, the input's first byte at position pos; 0 ok, 1 failure.
int fw_enc_file(const char* out_path, const char* in_path, uint32_t pos);
