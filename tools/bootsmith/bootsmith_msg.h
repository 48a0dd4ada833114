// bootsmith's numbered error lines on standard error.
#pragma once

// Writes "bootsmith: <text> (<number>)\n"; text is a printf format.
void bs_error(int number, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
