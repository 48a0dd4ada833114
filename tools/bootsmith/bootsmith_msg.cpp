/*
 * Writes bootsmith's numbered error lines to standard error, formatting each message printf-style.
 */
#include "bootsmith_msg.h"

#include <cstdarg>
#include <cstdio>

void bs_error(int number, const char* fmt, ...) {
    fputs("bootsmith: ", stderr);
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fprintf(stderr, " (%d)\n", number);
}
