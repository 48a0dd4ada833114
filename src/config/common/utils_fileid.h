// File identification by sets of byte markers at fixed places.
#pragma once
#include <cstdint>

// One marker: offset from the previous marker's start (from the file start for the first), length 1..256, bytes.
struct file_id_marker {
    uint32_t rel_offset;
    uint32_t length;  // 0 ends the list
    uint8_t bytes[256];
};

// A named kind of file and its markers (ended by a marker of length 0).
struct file_id_set {
    char name[64];
    const file_id_marker* markers;
};

// Above 0: the identification writes its per-marker trace lines.
extern int utils_debug_level;

// 1 when every marker of the set is found in the file, else 0.
int identify_file_by_markers(const char* path, const file_id_set* set);
