// Text utilities of the utility library: length checks, rewriters, splitter, line-end copy, small helpers.
#include "utils_text.h"

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "utils_log.h"

// For "abc": n = 3 gives 0; n = 4 gives 1 because the NUL comes early (strnlen is 3); n = 2 gives
// 1 because text[2] is 'c' rather than a NUL.
int check_string_length(const char* text, int n) {
    if (!text) {
        printf("invalid function params. [buffer = %p]\n\n", static_cast<const void*>(text));
        return 1;
    }
    if (n < 0) {
        printf("buffer length can not be below 0 [buffer_length = %d]\n\n", n);
        return 1;
    }
    size_t first_nul = strnlen(text, static_cast<size_t>(n));
    if (first_nul < static_cast<size_t>(n)) {
        printf("buffer string length [%d] is less than provided buffer length [%d]\n\n", static_cast<int>(first_nul),
               n);
        return 1;
    }
    // text[n] is read only after strnlen has found the first n characters to be non-NUL.
    if (text[n] != '\0') {
        printf("buffer length is bigger than buffer_length [%d]\n\n", n);
        return 1;
    }
    return 0;
}

namespace {

// Output text grown by one reallocation per appended piece.
struct out_text {
    char* buf = nullptr;
    size_t len = 0;
};

// The buffer grows to len + n + 1 and is terminated after every piece; on failure o.buf is
// unchanged, so the caller can still free it.
bool append(out_text& o, const char* piece, size_t n) {
    size_t want = o.len + n + 1;
    char* nb = static_cast<char*>(realloc(o.buf, want));
    if (!nb) {
        printf("unable to allocate memory [%d] from out_buffer.\n\n", static_cast<int>(want));
        return false;
    }
    o.buf = nb;
    memcpy(o.buf + o.len, piece, n);
    o.len += n;
    o.buf[o.len] = '\0';
    return true;
}

// The reported size counts the terminator: an output of "ab" gives 3.
bool finish(out_text& o, const char* rest, size_t n, char** out, uint32_t* out_size) {
    if (!append(o, rest, n)) return false;
    *out = o.buf;
    *out_size = static_cast<uint32_t>(o.len + 1);
    return true;
}

bool out_params_ok(char** out, uint32_t* out_size) {
    if (out && out_size) return true;
    printf("invalid function params. [out_buffer = %p, out_buffer_size = %p]\n\n", static_cast<void*>(out),
           static_cast<void*>(out_size));
    return false;
}

// memmem compares bytes within the given lengths, so the source is searched only up to len.
const char* find(const char* hay, size_t hay_len, const char* needle, size_t needle_len) {
    return static_cast<const char*>(memmem(hay, hay_len, needle, needle_len));
}

}  // namespace

int replace_all_substrings(const char* src, int len, const char* from, int from_len, const char* to, int to_len,
                           char** out, uint32_t* out_size) {
    if (!src || !from || !to) {
        printf("invalid function params. [source_string = %p, from_string = %p, to_string = %p]\n\n",
               static_cast<const void*>(src), static_cast<const void*>(from), static_cast<const void*>(to));
        return 1;
    }
    if (!out_params_ok(out, out_size)) return 1;
    // All three lengths must be exact string lengths; an empty FROM is refused because it would
    // match at the same place forever.
    if (check_string_length(src, len) || check_string_length(from, from_len) || check_string_length(to, to_len) ||
        from_len == 0) {
        printf("invalid function params.\n\n");
        return 1;
    }
    out_text o;
    const char* cur = src;
    const char* end = src + len;
    for (;;) {
        const char* hit = find(cur, static_cast<size_t>(end - cur), from, static_cast<size_t>(from_len));
        if (!hit) break;
        if (!append(o, cur, static_cast<size_t>(hit - cur)) || !append(o, to, static_cast<size_t>(to_len))) {
            free(o.buf);
            return 1;
        }
        // Searching resumes after the match, so inserted TO text is never searched; for example
        // "aXbX" with "X" to "YY" gives "aYYbYY".
        cur = hit + from_len;
    }
    if (!finish(o, cur, static_cast<size_t>(end - cur), out, out_size)) {
        free(o.buf);
        return 1;
    }
    return 0;
}

int remove_marked_spans(const char* src, int len, const char* start, int start_len, const char* end, int end_len,
                        char** out, uint32_t* out_size) {
    if (!src || !start || !end) {
        printf(
            "invalid function params. [source_string = %p, start_string = %p, end_string = %p, "
            "start_string_length = %d]\n\n",
            static_cast<const void*>(src), static_cast<const void*>(start), static_cast<const void*>(end), start_len);
        return 1;
    }
    if (!out_params_ok(out, out_size)) return 1;
    // Only the source length is checked against its text; START and END need only positive
    // lengths.
    if (check_string_length(src, len) || start_len <= 0 || end_len <= 0) {
        printf("invalid function params.\n\n");
        return 1;
    }
    out_text o;
    const char* cur = src;
    const char* text_end = src + len;
    for (;;) {
        const char* hit = find(cur, static_cast<size_t>(text_end - cur), start, static_cast<size_t>(start_len));
        if (!hit) break;
        if (!append(o, cur, static_cast<size_t>(hit - cur))) {
            free(o.buf);
            return 1;
        }
        const char* after = hit + start_len;
        const char* close = find(after, static_cast<size_t>(text_end - after), end, static_cast<size_t>(end_len));
        // An unmatched START fails the whole call, and no partial output is returned.
        if (!close) {
            printf("unable to find end string %.*s\n\n", end_len, end);
            free(o.buf);
            return 1;
        }
        cur = close + end_len;
        // One character after END is also dropped; for example "a<x>\nb" with "<" and ">" gives
        // "ab".
        if (cur < text_end) cur++;
    }
    if (!finish(o, cur, static_cast<size_t>(text_end - cur), out, out_size)) {
        free(o.buf);
        return 1;
    }
    return 0;
}

// Each pass of the outer loop produces one piece: the inner loop scans until the end of the text,
// a delimiter, or a wrap point.
int split_text(const char* text, char** pieces, int capacity, int width, const char* const* delims, int quotes) {
    if (!text || !*text) return -1;
    if ((width != -1 && width < 1) || (pieces && capacity < 1)) return -1;
    const char* text_end = text + strlen(text);
    int count = 0;
    const char* p = text;
    while (*p) {
        const char* start = p;
        const char* last_blank = nullptr;
        size_t skip = 1;
        bool last = false;
        for (;;) {
            if (*p == '\0') {
                last = true;
                break;
            }
            // A quote makes p jump to the closing quote, so delimiters inside quotes do not split;
            // "a b" in quotes stays one piece "a b" once the quotes are removed.
            if (quotes && *p == '"') {
                const char* close = strchr(p + 1, '"');
                if (close) {
                    p = close;
                } else {
                    printf("invalid use in quotes... (no ending double quate)\n\n");
                    // Without a closing quote, the scan jumps to the last character and the rest
                    // of the text becomes one piece.
                    p = text_end - 1;
                }
            }
            if (*p == ' ') last_blank = p;
            bool ended = false;
            // delims may be null; the first matching delimiter in the list ends the piece, and its
            // length is skipped.
            for (const char* const* d = delims; d && *d; d++) {
                size_t dl = strlen(*d);
                if (dl > 0 && strncmp(p, *d, dl) == 0) {
                    skip = dl;
                    ended = true;
                    break;
                }
            }
            if (ended) break;
            // Wrapping goes back to the last blank seen: "ab cd" with width 3 and no delimiters
            // ends the first piece at the blank, giving "ab" and then "cd".
            if (width != -1 && p - start >= width && last_blank) {
                p = last_blank;
                break;
            }
            p++;
        }
        bool cut = false;
        // With no blank to wrap at, the piece is cut hard at width; skip 0 makes the next piece
        // start at the cut character, and cut keeps the loop going past the end of the text.
        if (width != -1 && p - start > width) {
            p = start + width;
            skip = 0;
            cut = true;
        }
        if (pieces) {
            char* piece = strndup(start, static_cast<size_t>(p - start));
            // On allocation failure every piece made so far is freed and cleared, so the array is
            // left empty.
            if (!piece) {
                for (int i = 0; i < count; i++) {
                    free(pieces[i]);
                    pieces[i] = nullptr;
                }
                return -1;
            }
            pieces[count] = piece;
        }
        count++;
        // When no array is given, capacity is ignored and every piece is counted.
        if (pieces && count == capacity) break;
        if (last && !cut) break;
        p += skip;
    }
    if (quotes && pieces)
        for (int i = 0; i < count; i++) remove_char(pieces[i], '"');
    return count;
}

int trimmed_length(const char* text) {
    if (!text) return 0;
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == ' ') n--;
    return static_cast<int>(n);
}

int truncate_with_ellipsis(char* dst, const char* src, int size) {
    if (!src || !dst || size <= 3) {
        printf("wrong input parameters: destination buffer lenght: [%d], SUFFIX_LEN: [%d], src: [%p], dst: [%p]\n",
               size, 4, static_cast<const void*>(src), static_cast<void*>(dst));
        return 1;
    }
    size_t len = strlen(src);
    // A text that fits, terminator included, is copied unchanged.
    if (len + 1 <= static_cast<size_t>(size)) {
        memcpy(dst, src, len + 1);
        return 0;
    }
    memset(dst, 0, static_cast<size_t>(size));
    // The buffer was zeroed, so keeping size - 1 characters leaves the last byte as the
    // terminator.
    memcpy(dst, src, static_cast<size_t>(size - 1));
    // The dots replace the last three kept characters only when the text without its trailing
    // spaces would not fit: with size 8, "abcdefghij" gives "abcd...", while "abcdefg" followed by
    // three spaces gives "abcdefg".
    if (trimmed_length(src) >= size) {
        UTILS_TRACE("adding ... at %d\n", size - 4);
        memcpy(dst + size - 4, "...", 3);
    }
    return 0;
}

int32_t copy_stream_crlf_to_lf(FILE* in, FILE* out) {
    int32_t count = 0;
    for (;;) {
        int c = getc(in);
        if (c == EOF) return count;
        if (c == '\r') {
            int next = getc(in);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF && ungetc(next, in) == EOF) {
                return 0;
            }
        }
        if (count == INT32_MAX) return 0;  // the count would overflow: as good as a failed write
        // A failed write returns 0, the same value that empty input gives.
        if (putc(c, out) == EOF) return 0;
        count++;
    }
}

// The range 9 to 13 covers tab, newline, vertical tab, form feed and carriage return.
int is_blank_char(int c) { return c == ' ' || (c >= 9 && c <= 13); }

void remove_char(char* text, char c) {
    if (!text) return;
    char* w = text;
    // Two pointers compact the text: the reader walks every character and the writer keeps only
    // those that differ from c.
    for (char* r = text; *r; r++)
        if (*r != c) *w++ = *r;
    *w = '\0';
}

void replace_char(char* text, char c, char r) {
    if (!text) return;
    size_t n = strlen(text);
    // Only the characters before the terminator are looked at, so a c of NUL changes nothing.
    for (size_t i = 0; i < n; i++)
        if (text[i] == c) text[i] = r;
}

void str_to_upper(char* text) {
    for (; text && *text; text++)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

const char* skip_leading_blanks(const char* text) {
    if (!text) return nullptr;
    while (*text && is_blank_char(static_cast<unsigned char>(*text))) text++;
    return text;
}

void copy_bounded(char* dst, const char* src, uint32_t size) {
    if (!dst || size == 0) return;
    memset(dst, 0, size);
    // At most size - 1 characters are copied, so the zero-filled buffer always ends with a NUL; a
    // null src leaves it empty.
    if (src) memcpy(dst, src, strnlen(src, size - 1));
}

void free_string_array(char** arr, int count) {
    if (!arr) return;
    // Null elements are fine here, because free does nothing with a null pointer.
    for (int i = 0; i < count; i++) free(arr[i]);
    free(arr);
}

void run_last_call() {
    // A fixed command line: nothing from outside reaches the shell, and a script without "#!" still runs.
    int status = system("/etc/init.d/last_call dont_kill_ctr_alt_del");
    (void)status;
    // pause returns after each handled signal, and the loop makes the function never return.
    for (;;) pause();
}

void utils_exit(int code) { exit(code); }
