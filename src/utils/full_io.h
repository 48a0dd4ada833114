// Whole reads and writes: the loops around read and write that go on after a short transfer or EINTR.
#pragma once
#include <sys/types.h>

#include <cstddef>

// Reads until n bytes arrived or the end was reached: the count read, or -1 with errno set.
long long read_full(int fd, void* buf, size_t n);

// The same from offset at on (the file position is not used): the count read, or -1 with errno set.
long long read_full_at(int fd, void* buf, size_t n, off_t at);

// Writes all n bytes (a write that moves nothing is an EIO failure): 0, or -1 with errno set.
int write_all(int fd, const void* buf, size_t n);

// The same at offset at (the file position is not used): 0, or -1 with errno set.
int write_all_at(int fd, const void* buf, size_t n, off_t at);
