// The resource unit: a second mapping of the hwi device's regions with register primitives of several widths.
#pragma once
#include <cstdint>

#include "hwi.h"

// Register region (0), unused region (1), data window (2), configuration file (3).
extern hwi_bar_entry resource_bar[4];

// Number of mapped rows of resource_bar (0 to 3).
extern int& resource_bar_count;

// 1 when the hwi device exists (the device search, done once per process), else 0.
int resource_find_device();

// Maps the device's first three non-empty regions into resource_bar; 1 success, 0 failure.
int resource_map_all();

// Unmaps every row, closes every descriptor and empties the table; a second call does nothing.
void resource_unmap_all();

// resource_map_all and the configuration file into row 3; 0 success, 1 failure.
int map_hwi_resources();

// Same as resource_unmap_all.
void unmap_hwi_resources();

// 1 when the revision id byte of the configuration file is at least n, else 0.
int resource_rev_ge(int n);

// One 16-byte load at a register-region offset; half[0] is the lower-addressed half.
void READ128(uint32_t off, uint64_t half[2]);
// One 16-byte store at a register-region offset; lo is the lower-addressed half.
void WRITE128(uint32_t off, uint64_t lo, uint64_t hi);

// Board-status word: 64-bit from revision 10 on, else 16-bit; 0 when the region is not mapped.
uint64_t READ_BOARD_STATUS(uint32_t off);

// Stores a board-status word: 64-bit from revision 10 on, else its low 16 bits.
void WRITE_BOARD_STATUS(uint32_t off, uint64_t value);

// The four parts a.b.c.d of the version word.
void get_tulm_numeric_version(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d);
