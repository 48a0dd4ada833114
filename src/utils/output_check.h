// Whether what a program printed reached its destination: the standard descriptors held while it runs, and
// the check at the end of a run.
#pragma once
#include <cstdio>

// Runs first in main: takes each of the descriptors 0, 1 and 2 that the program was started without with
// /dev/null, so that no file the program opens becomes its standard input, output or error. Descriptors 0
// and 1 get it read-only (printing to a closed standard output fails as it should), descriptor 2
// write-only (messages are dropped).
void hold_std_descriptors();

// Flushes and closes the stream: 0 when everything written to it arrived, else -1 with errno set to the
// error, or to 0 when it is no longer known (an earlier write failed).
int close_output(FILE* stream);

// Ends a run whose answer went to the stream: gives status when everything arrived; otherwise writes
// "<prog>: write error" (and the error's text when known) as a line on standard error and gives failure,
// or status when that is already non-zero.
int finish_output(FILE* stream, const char* prog, int status, int failure);
