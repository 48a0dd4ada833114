// Digests and text conversions of the utility library: MD5, BSD sum, IPv4 as hex, hex dump, months, path folders.
#pragma once
#include <cstdint>

// New text of the 32 lower-case hex digits of the MD5 digest of len bytes of text; 0 ok, 1 failure.
int md5sum_buffer(const char* text, int len, char** digest, int* size);

// Five decimal digits of the 16-bit BSD sum of text followed by a LF, into buf (size above 5); 0 ok, 1 failure.
int sum_checksum_text(const char* text, int len, char* buf, int size);

// Five-digit code of a file name in a process-wide buffer (overwritten by each call), or "" on failure.
const char* myexit_encode_file_name(const char* name);

// Writes a dotted IPv4 text as eight upper-case hex digits into result (at least 9 bytes).
void ip_to_hexip(const char* text, char* result);

// Writes a hex and text dump of count bytes of buf to the log, without stamps.
void hex_dump_to_log(const void* buf, int count);

// Three-letter name of month 1..12 (capitalised when capital is not 0), or "N/A" after a message.
const char* month_name(int month, int capital);

// Month number of a three-letter name in any case; 0 found, 1 not found or bad arguments.
int month_number(const char* name, int* month);

// New array of the folder names of a path (split at "/"); status 0 on success, 1 on failure (null result).
char** split_path_to_folders(const char* path, int len, int* count, int* status);
