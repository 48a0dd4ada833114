// String dictionary of a parsed configuration text: linear slots with a stored key hash.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Dictionary record; slots stay put from insertion until removal.
struct ini_dict {
    int32_t count;     // occupied slots
    int32_t size;      // slots (at least 128, only doubled)
    char** values;     // value per slot (null: no value or free slot)
    char** keys;       // key per slot (null: free slot)
    uint32_t* hashes;  // ini_dict_hash of each occupied slot's key, 0 when freed
};

// New dictionary of at least 128 slots, or null when memory is exhausted.
ini_dict* ini_dict_new(int32_t size);
// Frees every key, value, the arrays and the record; null is ignored.
void ini_dict_delete(ini_dict* d);
// Value stored under key (null for an entry without value), or def when no entry has it.
const char* ini_dict_get(const ini_dict* d, const char* key, const char* def);
// Sets or inserts key with a copy of val (null: no value); 0, or -1 on null arguments or exhausted memory.
int ini_dict_set(ini_dict* d, const char* key, const char* val);
// Removes the entry with key, if any.
void ini_dict_unset(ini_dict* d, const char* key);
// Writes every entry for inspection.
void ini_dict_dump(const ini_dict* d, FILE* out);
// One-at-a-time hash of key.
uint32_t ini_dict_hash(const char* key);
// New array of twice len bytes: the old bytes, then zeros; frees the old one on success only.
void* ini_dict_grow(void* array, size_t len);
// Private copy of s, or null for null or exhausted memory.
char* ini_dict_dup(const char* s);
