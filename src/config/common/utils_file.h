// File and timing routines of the utility library.
#pragma once
#include <cstdint>

// Writes size bytes at offset of a newly emptied file; 0 ok, 1 failure.
int dump_buffer_to_file(const char* path, const void* buf, int size, int offset);

// Copies size bytes from offset of src into a new dst file; 0 ok, -1 failure.
int copy_file_part(const char* dst, const char* src, int offset, int size);

// Appends size bytes to the file (created when absent); 0 ok, 1 failure.
int append_buffer_to_file(const char* path, const void* buf, int size);

// Sleeps the given time, resuming after signals; ends the process on any other failure.
void korv_sleep(uint32_t seconds, uint32_t microseconds);

// Busy-waits the given time, yielding the processor; ends the process when the first clock reading fails.
void korv_wait(uint64_t seconds, uint64_t milliseconds, uint64_t microseconds);

// Size of the file (links followed), or -1 when its status cannot be read or the size does not fit.
int utils_file_size(const char* path);

// Reads exactly size bytes at offset of the file; 0 ok, 1 failure.
int read_file_at(const char* path, void* buf, int size, long offset);

// read_file_at with offset 0.
int read_file_from_start(const char* path, void* buf, int size);

// Reads the whole file into a new buffer with extra unset bytes after it; 0 ok, 1 failure.
int read_file_alloc(const char* path, int extra, char** out, int* out_size);

// Reads the file as a NUL-ended text (cut at its first NUL); size includes the NUL; 0 ok, 1 failure.
int read_text_file(const char* path, char** out, int* out_size);

// Releases a present buffer; always 1.
int free_if_set(void* buf);

// Same as free_if_set.
int free_buffer(void* buf);
