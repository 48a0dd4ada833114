// Block device names, process search through /proc and in-place file scrambling.
#pragma once
#include <cstdint>

// Kind of a device name: 1 disk (sd, hd, nvme), 2 optical (sr), 3 md or loop, 0 other.
int dev_name_kind(const char* name);

// Writes the name of partition number of the device into out (size bytes, cut and terminated).
void partition_device_name(char* out, const char* device, int size, uint32_t number);

// Reads up to size - 1 bytes of a command-line file into the cleared buffer, NULs turned into blanks (size 1..65536).
void read_cmdline_file(const char* path, char* buf, int size);

// Process id of the first process whose command line starts with the program and holds the argument as a word, or -1.
int find_process_by_cmdline(const char* program, const char* argument);

// 1 when the whole text reads as a number (and does not begin with a blank), else 0.
int is_numeric_name(const char* text);

// Scrambles the contents of the file the path leads to, its first byte at the position, and gives the file the
// result once it is complete (see file_replace.h); 0 ok, 1 failure.
int scramble_file_in_place(const char* path, uint32_t position);
