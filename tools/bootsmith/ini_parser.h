// INI text reader and writer over ini_dict; keys and section names are stored lower-cased.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "ini_dict.h"

// Loads an INI text file; null on failure (messages on standard error).
ini_dict* ini_load(const char* path);
// Loads INI text from an open stream; name appears in messages; the stream stays open.
ini_dict* ini_load_stream(FILE* in, const char* name);
// Writes the dictionary as INI text.
void ini_dump(const ini_dict* d, FILE* out);
// How the writer writes the line of a key, or why no line holds the entry.
enum class ini_line_form {
    bare,           // "%-30s = %s": the reader gives the value back as it stands
    double_quoted,  // the value between double quotes, which the reader keeps exactly
    single_quoted,  // the value between single quotes: it holds a double quote and no blanks at its ends
    empty_key,      // no line: the key is empty or blanks only
    comment_key,    // no line: the key begins with '#' or ';', which makes the line a comment
    no_form,        // no line: every form reads back another value
    name_too_long,  // no line: section, ':' and key are longer than the reader's entry name
    line_too_long,  // no line: the line is longer than the reader's window
};
// How the writer writes key (a key holds no '=') with value in section: the first of bare, double and single
// quotes whose line the reader gives back as the key, its blanks removed, and the value; else why no line can.
ini_line_form ini_written_form(const char* section, const char* key, const char* value);
// How the writer writes a section line, or why no section line holds the name.
enum class ini_section_form {
    line,       // "[%s]" reads back as the section
    blank,      // the empty name, written "[ ]": a line of just the two brackets names no section
    colon,      // no line: the name holds ':', which the dictionary takes for a key entry
    bracket,    // no line: the name holds ']', which ends the name early
    line_feed,  // no line: the name holds a line feed, which ends the line
    too_long,   // no line: the line is longer than the reader's window
};
// How the writer writes the section line of name (a name as the dictionary holds it), or why no line can.
ini_section_form ini_written_section(const char* name);
// The value a typed value text stands for: a text that is one double- or single-quoted text, blanks around it
// allowed, stands for what the reader takes from it (the text inside; inside single quotes without its blanks);
// any other text stands for itself.
std::string ini_typed_value(const std::string& text);
// The section or key name a typed text stands for: the text without the blanks at its ends, as the reader takes
// names from a line.
std::string ini_typed_name(const std::string& text);
// Writes one section (name as the dictionary holds it) as INI text.
void ini_dump_section(const ini_dict* d, const char* section, FILE* out);
// Writes one "[key]=[value]" line per entry.
void ini_dump_entries(const ini_dict* d, FILE* out);
// Value of key (lower-cased), or def.
const char* ini_get_string(const ini_dict* d, const char* key, const char* def);
// Value of key read as strtol base 0, truncated to 32 bits, or def.
int32_t ini_get_int(const ini_dict* d, const char* key, int32_t def);
// Value of key read as atof, or def.
double ini_get_double(const ini_dict* d, const char* key, double def);
// 1 for y/Y/t/T/1, 0 for n/N/f/F/0 as first character, else def.
int32_t ini_get_boolean(const ini_dict* d, const char* key, int32_t def);
// 1 when an entry has key (lower-cased), else 0.
int ini_has_entry(const ini_dict* d, const char* key);
// ini_dict_set with the key lower-cased.
int ini_set(ini_dict* d, const char* key, const char* val);
// ini_dict_unset with the key lower-cased.
void ini_unset(ini_dict* d, const char* key);
// Number of section entries (keys without ':'), -1 for null.
int ini_section_count(const ini_dict* d);
// Name of the (n+1)-th section entry in slot order, or null.
const char* ini_section_name(const ini_dict* d, int n);
// Number of entries whose key begins with section and ':'.
int ini_section_key_count(const ini_dict* d, const char* section);
// New array of that section's keys (owned by the dictionary); the caller frees the array only.
const char** ini_section_keys(const ini_dict* d, const char* section);
// ini_dict_delete.
void ini_free(ini_dict* d);
// Text without leading and trailing blanks, in a buffer the next call overwrites.
char* ini_strip(const char* s);
// First 1024 characters of s with A-Z lowered, in a buffer the next call overwrites; null for null.
char* ini_lowercase(const char* s);
