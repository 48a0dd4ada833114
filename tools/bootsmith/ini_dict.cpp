/*
 * Keeps string pairs in three parallel slot arrays: keys, values and each key's hash. Lookup scans
 * every slot and compares the stored hash before the key text, so slot order matters only to
 * insertion and dumping. Insertion copies both strings into the first free slot from index count
 * on, and doubles all three arrays together once every slot is taken. Removal frees a slot in
 * place and moves no other entry.
 */
#include "ini_dict.h"

#include <cstdlib>
#include <cstring>

uint32_t ini_dict_hash(const char* key) {
    uint32_t h = 0;
    for (const char* p = key; *p; ++p) {
        // Each byte is sign-extended before it is added, so a byte 0xE9 adds 0xFFFFFFE9 rather
        // than 0xE9; stored hashes match only keys hashed this same way.
        h += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

void* ini_dict_grow(void* array, size_t len) {
    void* bigger = calloc(2 * len, 1);
    // On a failed allocation the old array is neither freed nor changed.
    if (!bigger) return nullptr;
    if (len) memcpy(bigger, array, len);
    free(array);
    return bigger;
}

char* ini_dict_dup(const char* s) {
    if (!s) return nullptr;
    size_t n = strlen(s) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (copy) memcpy(copy, s, n);
    return copy;
}

ini_dict* ini_dict_new(int32_t size) {
    // Requests below 128, zero included, get 128 slots.
    if (size < 128) size = 128;
    ini_dict* d = static_cast<ini_dict*>(calloc(1, sizeof(ini_dict)));
    if (!d) return nullptr;
    d->size = size;
    d->values = static_cast<char**>(calloc(size_t(size), sizeof(char*)));
    d->keys = static_cast<char**>(calloc(size_t(size), sizeof(char*)));
    d->hashes = static_cast<uint32_t*>(calloc(size_t(size), sizeof(uint32_t)));
    // A partial failure frees whatever was allocated, since free of a null pointer does nothing.
    if (!d->values || !d->keys || !d->hashes) {
        free(d->values);
        free(d->keys);
        free(d->hashes);
        free(d);
        return nullptr;
    }
    return d;
}

void ini_dict_delete(ini_dict* d) {
    if (!d) return;
    for (int32_t i = 0; i < d->size; ++i) {
        free(d->keys[i]);
        free(d->values[i]);
    }
    free(d->values);
    free(d->keys);
    free(d->hashes);
    free(d);
}

static int32_t find_slot(const ini_dict* d, const char* key) {
    uint32_t h = ini_dict_hash(key);
    // Free slots are visited too; the hash test skips most string compares, and strcmp settles
    // collisions.
    for (int32_t i = 0; i < d->size; ++i)
        if (d->keys[i] && d->hashes[i] == h && strcmp(d->keys[i], key) == 0) return i;
    return -1;
}

const char* ini_dict_get(const ini_dict* d, const char* key, const char* def) {
    if (!d || !key) return def;
    int32_t i = find_slot(d, key);
    return i < 0 ? def : d->values[i];
}

static int grow(ini_dict* d) {
    // All three arrays are had before any is replaced, so a failure leaves the dictionary as it was.
    size_t n = size_t(d->size);
    void* values = calloc(2 * n, sizeof(char*));
    void* keys = calloc(2 * n, sizeof(char*));
    void* hashes = calloc(2 * n, sizeof(uint32_t));
    if (!values || !keys || !hashes) {
        free(values);
        free(keys);
        free(hashes);
        return -1;
    }
    memcpy(values, d->values, n * sizeof(char*));
    memcpy(keys, d->keys, n * sizeof(char*));
    memcpy(hashes, d->hashes, n * sizeof(uint32_t));
    free(d->values);
    free(d->keys);
    free(d->hashes);
    d->values = static_cast<char**>(values);
    d->keys = static_cast<char**>(keys);
    d->hashes = static_cast<uint32_t*>(hashes);
    d->size *= 2;
    return 0;
}

int ini_dict_set(ini_dict* d, const char* key, const char* val) {
    if (!d || !key) return -1;
    uint32_t h = ini_dict_hash(key);
    // An empty dictionary skips the scan. An existing key keeps its slot, and the new value is
    // copied before the old one is freed, so a failed copy leaves the old value in place.
    if (d->count > 0) {
        int32_t i = find_slot(d, key);
        if (i >= 0) {
            char* copy = nullptr;
            if (val && !(copy = ini_dict_dup(val))) return -1;
            free(d->values[i]);
            d->values[i] = copy;
            return 0;
        }
    }
    // Doubling when count equals size guarantees the probe below finds a free slot.
    if (d->count == d->size && grow(d) != 0) return -1;
    // Probing starts at index count and wraps: with slots 0 to 4 filled and slot 2 removed, count
    // is 4, slot 4 is taken and slot 5 is used, so slot 2 stays free until the probe wraps round
    // to it.
    int32_t i = d->count;
    while (d->keys[i]) i = (i + 1) % d->size;
    char* k = ini_dict_dup(key);
    char* v = val ? ini_dict_dup(val) : nullptr;
    if (!k || (val && !v)) {
        free(k);
        free(v);
        return -1;
    }
    d->keys[i] = k;
    d->values[i] = v;
    d->hashes[i] = h;
    d->count++;
    return 0;
}

void ini_dict_unset(ini_dict* d, const char* key) {
    if (!d || !key) return;
    int32_t i = find_slot(d, key);
    if (i < 0) return;
    free(d->keys[i]);
    free(d->values[i]);
    d->keys[i] = nullptr;
    d->values[i] = nullptr;
    // A hash of 0 marks nothing by itself; a null key is what find_slot and the probe treat as
    // free.
    d->hashes[i] = 0;
    d->count--;
}

void ini_dict_dump(const ini_dict* d, FILE* out) {
    if (!d || !out) return;
    if (d->count <= 0) {
        fputs("empty dictionary\n", out);
        return;
    }
    for (int32_t i = 0; i < d->size; ++i)
        if (d->keys[i]) fprintf(out, "%20s\t[%s]\n", d->keys[i], d->values[i] ? d->values[i] : "UNDEF");
}
