// INI text reader and writer over ini_dict; keys and section names are stored lower-cased.
#pragma once
#include <cstdint>
#include <cstdio>

#include "ini_dict.h"

// Loads an INI text file; null on failure (messages on standard error).
ini_dict* ini_load(const char* path);
// Loads INI text from an open stream; name appears in the messages, written to messages (none when null); the
// stream stays open.
ini_dict* ini_load_stream(FILE* in, const char* name, FILE* messages = stderr);
// Writes the dictionary as INI text.
void ini_dump(const ini_dict* d, FILE* out);
// How the reader takes back the line that the writer writes for one key of a section and its value.
enum class ini_line_readback {
    own_line,      // a key line of its own (the value may come back changed: blanks, ';', '#', '$')
    joins_next,    // the value's last non-blank character is a backslash: the next line is joined to it
    section_line,  // the key's first and the value's last non-blank characters are '[' and ']'
};
// What the reader makes of the written line of key (without its section) and value.
ini_line_readback ini_written_line_readback(const char* key, const char* value);
// True when key is "<section>:..." with the section's seclen characters compared exactly.
bool ini_in_section(const char* key, const char* section, size_t seclen);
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
