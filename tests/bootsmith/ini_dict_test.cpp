// Unit tests of the configuration dictionary: hash, slot order, growth, removal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ini_dict.h"

namespace {

// Owns one dictionary for a test's scope and deletes it on exit, so an ASSERT that returns early
// still frees it.
struct dict_ptr {
    ini_dict* d;
    explicit dict_ptr(int32_t n) : d(ini_dict_new(n)) {}
    ~dict_ptr() { ini_dict_delete(d); }
};

// Scans all size slots, not just count, because removal leaves holes below count; returns -1 when
// no slot holds the key.
int32_t slot_of(const ini_dict* d, const char* key) {
    for (int32_t i = 0; i < d->size; ++i)
        if (d->keys[i] && std::string(d->keys[i]) == key) return i;
    return -1;
}

TEST(IniDict, HashKnownAnswers) {
    struct {
        const char* key;
        uint32_t hash;
    } cases[] = {
        {"", 0},
        {"a", 0xCA2E9442u},
        {"abc", 0xED131F5Bu},
        {"\xe9", 0x409848FFu},  // a high byte adds a negative amount
        {"tulm:vmid", 0x4BB98414u},
    };
    for (const auto& c : cases) EXPECT_EQ(ini_dict_hash(c.key), c.hash) << c.key;
}

// Requests below 128, zero and negative included, get 128 slots; larger ones are kept, so 300
// stays 300.
TEST(IniDict, NewSizes) {
    struct {
        int32_t req, size;
    } cases[] = {{0, 128}, {-5, 128}, {127, 128}, {300, 300}};
    for (const auto& c : cases) {
        dict_ptr p(c.req);
        ASSERT_NE(p.d, nullptr);
        EXPECT_EQ(p.d->size, c.size);
        EXPECT_EQ(p.d->count, 0);
    }
}

// The 129th insert finds all 128 slots full and doubles the size to 256; the old keys keep slots 0
// to 127 and the new key takes slot 128.
TEST(IniDict, GrowthKeepsSlots) {
    dict_ptr p(0);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(ini_dict_set(p.d, ("k" + std::to_string(i)).c_str(), "v"), 0);
    EXPECT_EQ(p.d->size, 128);
    ASSERT_EQ(ini_dict_set(p.d, "new", "x"), 0);
    EXPECT_EQ(p.d->size, 256);
    EXPECT_EQ(p.d->count, 129);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(slot_of(p.d, ("k" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(slot_of(p.d, "new"), 128);
    EXPECT_STREQ(ini_dict_get(p.d, "k77", nullptr), "v");
}

TEST(IniDict, ReplaceKeepsSlotAndNullValue) {
    dict_ptr p(0);
    ini_dict_set(p.d, "a", "1");
    ini_dict_set(p.d, "b", "2");
    ini_dict_set(p.d, "a", "3");
    EXPECT_EQ(slot_of(p.d, "a"), 0);
    EXPECT_EQ(p.d->count, 2);
    EXPECT_STREQ(ini_dict_get(p.d, "a", "def"), "3");
    // A null value keeps the entry, so get returns null rather than the default, unlike a missing
    // key.
    ini_dict_set(p.d, "a", nullptr);
    EXPECT_EQ(ini_dict_get(p.d, "a", "def"), nullptr);
    EXPECT_STREQ(ini_dict_get(p.d, "missing", "def"), "def");
    EXPECT_STREQ(ini_dict_get(p.d, "A", "def"), "def");  // keys are case-sensitive here
    EXPECT_EQ(ini_dict_set(p.d, "", "empty"), 0);
    EXPECT_STREQ(ini_dict_get(p.d, "", nullptr), "empty");
    EXPECT_EQ(ini_dict_set(nullptr, "a", "b"), -1);
    EXPECT_EQ(ini_dict_set(p.d, nullptr, "b"), -1);
}

// Insertion starts its search at slot count: after the unset count is 9, slot 9 is taken, so n1
// lands in 10, and n2 starts at 10 and lands in 11; the hole at 3 stays empty.
TEST(IniDict, UnsetThenInsertSearchesFromCount) {
    dict_ptr p(0);
    for (int i = 0; i < 10; ++i) ini_dict_set(p.d, ("k" + std::to_string(i)).c_str(), "v");
    ini_dict_unset(p.d, "k3");
    EXPECT_EQ(p.d->count, 9);
    EXPECT_EQ(p.d->keys[3], nullptr);
    EXPECT_EQ(p.d->hashes[3], 0u);
    ini_dict_set(p.d, "n1", "v");
    ini_dict_set(p.d, "n2", "v");
    EXPECT_EQ(slot_of(p.d, "n1"), 10);
    EXPECT_EQ(slot_of(p.d, "n2"), 11);
    ini_dict_unset(p.d, "absent");
    EXPECT_EQ(p.d->count, 11);
}

TEST(IniDict, WrapReachesFreedSlot) {
    dict_ptr p(0);
    for (int i = 0; i < 128; ++i) ini_dict_set(p.d, ("k" + std::to_string(i)).c_str(), "v");
    ini_dict_unset(p.d, "k3");
    ini_dict_set(p.d, "again", "v");  // count 127: slot 127 taken, wraps to 0 and finds 3
    EXPECT_EQ(slot_of(p.d, "again"), 3);
    // The search found the hole at 3, so no growth happened.
    EXPECT_EQ(p.d->size, 128);
}

// An empty dictionary dumps one fixed line; entries print the key right-aligned in 20 columns, a
// tab, then the value in brackets, with [UNDEF] for a null value.
TEST(IniDict, Dump) {
    char* text = nullptr;
    size_t len = 0;
    dict_ptr p(0);
    FILE* f = open_memstream(&text, &len);
    ini_dict_dump(p.d, f);
    ini_dict_set(p.d, "tulm", nullptr);
    ini_dict_set(p.d, "tulm:vmid", "5");
    ini_dict_dump(p.d, f);
    fclose(f);
    EXPECT_EQ(std::string(text, len),
              "empty dictionary\n"
              "                tulm\t[UNDEF]\n"
              "           tulm:vmid\t[5]\n");
    free(text);
}

// Grow takes over the 4-byte buffer and returns one of 8 bytes: the old bytes, then zeros.
TEST(IniDict, GrowAndDup) {
    char* a = static_cast<char*>(malloc(4));
    memcpy(a, "abcd", 4);
    char* b = static_cast<char*>(ini_dict_grow(a, 4));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b, 8), std::string("abcd\0\0\0\0", 8));
    free(b);
    EXPECT_EQ(ini_dict_dup(nullptr), nullptr);
}

}  // namespace
