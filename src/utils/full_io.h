// Whole reads and writes: the loops around read and write that go on after a short transfer or EINTR; and
// files opened off the standard descriptors.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

// Reads until n bytes arrived or the end was reached: the count read, or -1 with errno set.
long long read_full(int fd, void* buf, size_t n);

// The same from offset at on (the file position is not used): the count read, or -1 with errno set.
long long read_full_at(int fd, void* buf, size_t n, off_t at);

// Writes all n bytes (a write that moves nothing is an EIO failure): 0, or -1 with errno set.
int write_all(int fd, const void* buf, size_t n);

// The same at offset at (the file position is not used): 0, or -1 with errno set.
int write_all_at(int fd, const void* buf, size_t n, off_t at);

// Moves a descriptor above the standard ones (0-2), closing the original, so that a file never serves as
// standard input, output or error: fd itself when it is negative or already above them, else the new
// close-on-exec descriptor, or -1 with errno set.
int above_std(int fd);

// Opens the file for writing as fopen's "w" does (created or emptied), its descriptor above the standard
// ones; null with errno set when it cannot be opened.
FILE* fopen_write(const char* path);
