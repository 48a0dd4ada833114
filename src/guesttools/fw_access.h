// Section access descriptor and romgate's options that fill it.
#pragma once
#include <cstdint>

// Section access descriptor: which boards, which section, where and how much.
struct fw_section_access {
    uint64_t boardmask;  // bit n = board n
    uint32_t section;    // section number
    uint32_t offset;     // offset in the section of the first byte moved
    uint32_t len;        // number of bytes to move
    uint32_t enc;        // non-zero: the data of a write is scrambled
};

// Records a transfer option of romgate (-m, -s, -o, -l, -e) in the descriptor; false for other letters.
bool fw_access_option(fw_section_access* d, int letter, const char* arg);
