// Whether what a program printed reached its destination: standard output held while it runs, and the
// check at the end of a run.
#pragma once
#include <cstdio>

// When the program was started with descriptor 1 closed, takes it with /dev/null opened read-only: no
// file that the program opens becomes its standard output, and printing fails as it should.
void hold_stdout();

// Flushes and closes the stream: 0 when everything written to it arrived, else -1 with errno set to the
// error, or to 0 when it is no longer known (an earlier write failed).
int close_output(FILE* stream);

// Ends a run whose answer went to the stream: gives status when everything arrived; otherwise writes
// "<prog>: write error" (and the error's text when known) as a line on standard error and gives failure,
// or status when that is already non-zero.
int finish_output(FILE* stream, const char* prog, int status, int failure);
