// Stream, line and command-line utilities of the utility library.
#pragma once
#include <cstdint>
#include <cstdio>

// New null-ended argument vector of the blank-separated, double-quote-grouped words of text; none on failure.
char** command_line_to_argv(const char* text);

// Removes the files of a directory whose names begin with a prefix ("dir/prefix" or "prefix"); 0 ok, 1 failure.
int remove_files_by_prefix(const char* arg);

// Reads one line (at most size - 2 characters) into buf; 0 ok, -1 failure (sizes below 1 are refused).
int read_line_from_stream(char* buf, int size, FILE* stream);

// read_line_from_stream on the first line of a file; 0 ok, -1 failure.
int read_line_from_file(char* buf, int size, const char* path);

// Reads one line and converts it as a long (base 0); the result is written on success only; 0 ok, -1 failure.
int read_long_from_stream(int64_t* result, int size, FILE* stream);

// read_long_from_stream on the first line of a file; 0 ok, -1 failure.
int read_long_from_file(int64_t* result, int size, const char* path);

// Compares two version triples, the third element most significant: -1, 0 or 1.
int compare_versions(int x1, int x2, int x3, int y1, int y2, int y3);

// Returns its argument.
void* utils_identity(void* ptr);

// Runs a command line through "/bin/sh -c" and reads up to size bytes of its output into buf, which is
// neither terminated nor told how many bytes arrived; 0, or -1 when it cannot be started or writes nothing.
// With no buf the output is not read.
int read_command_output(const char* command, char* buf, int size);
