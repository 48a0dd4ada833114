// Text utilities of the utility library: length checks, rewriters, splitter, line-end copy, small helpers.
#pragma once
#include <cstdint>
#include <cstdio>

// 0 when none of the first n characters is a NUL and character n is; else 1 after a message.
int check_string_length(const char* text, int n);

// Copy of src with every START..END span (and the character after END, if any) removed; 0 ok, 1 failure.
int remove_marked_spans(const char* src, int len, const char* start, int start_len, const char* end, int end_len,
                        char** out, uint32_t* out_size);

// Copy of src with every FROM replaced by TO, left to right, inserts never searched again; 0 ok, 1 failure.
int replace_all_substrings(const char* src, int len, const char* from, int from_len, const char* to, int to_len,
                           char** out, uint32_t* out_size);

// Splits text into pieces at delimiters and wraps at width (-1: none); counts only without an array; -1 on bad input.
int split_text(const char* text, char** pieces, int capacity, int width, const char* const* delims, int quotes);

// Copies src into size bytes of dst, ending an over-long text in "..."; 0 done, 1 refused.
int truncate_with_ellipsis(char* dst, const char* src, int size);

// Copies in to out turning CR LF into LF; the number of bytes written, 0 on a write failure or when a byte
// more than INT32_MAX would be written.
int32_t copy_stream_crlf_to_lf(FILE* in, FILE* out);

// Length of text without trailing blanks; 0 for none.
int trimmed_length(const char* text);

// 1 for the blank characters 32 and 9 to 13, else 0.
int is_blank_char(int c);

// Removes every occurrence of c from text in place.
void remove_char(char* text, char c);

// Replaces every occurrence of c in text by r, in place.
void replace_char(char* text, char c, char r);

// Turns ASCII lower-case letters into upper case in place.
void str_to_upper(char* text);

// Position of the first non-blank character of text (or of its end); none for none.
const char* skip_leading_blanks(const char* text);

// Zero-fills size bytes of dst and copies at most size - 1 characters of src.
void copy_bounded(char* dst, const char* src, uint32_t size);

// Releases the first count present elements of arr, then arr.
void free_string_array(char** arr, int count);

// Runs the fixed shell command "/etc/init.d/last_call dont_kill_ctr_alt_del", then waits forever.
[[noreturn]] void run_last_call();

// Ends the process with the code.
[[noreturn]] void utils_exit(int code);
