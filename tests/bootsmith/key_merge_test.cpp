// The merge of the key options with the primary's configuration: which side's values win, and slot order.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "config_section.h"
#include "ini_parser.h"

namespace {

// A dictionary from "name" (no value) and "name=value" words, stored in order through ini_set.
ini_dict* dict_of(const std::string& words) {
    ini_dict* d = ini_dict_new(0);
    std::istringstream in(words);
    for (std::string w; in >> w;) {
        size_t eq = w.find('=');
        if (eq == std::string::npos)
            ini_set(d, w.c_str(), nullptr);
        else
            ini_set(d, w.substr(0, eq).c_str(), w.substr(eq + 1).c_str());
    }
    return d;
}

// The entries in slot order, in the words of dict_of.
std::string words_of(const ini_dict* d) {
    std::string out;
    for (int32_t i = 0; i < d->size; ++i) {
        if (!d->keys[i]) continue;
        if (!out.empty()) out += ' ';
        out += d->keys[i];
        if (d->values[i]) out += std::string("=") + d->values[i];
    }
    return out;
}

TEST(BootsmithKeyMerge, MergeDictionariesTable) {
    const struct {
        const char* dst;
        const char* src;
        const char* merged;
    } cases[] = {
        {"tulm tulm:vmid=5", "tulm tulm:vmid=7", "tulm tulm:vmid=7"},
        {"tulm tulm:vmid=5", "tulm tulm:sa=1", "tulm tulm:vmid=5 tulm:sa=1"},
        {"tulm tulm:vmid=5", "net net:ip=10.0.0.1", "tulm tulm:vmid=5 net net:ip=10.0.0.1"},
        {"tulm tulm:vmid=5", "tulm tulm:vmid", "tulm tulm:vmid"},
        {"net net:ip=10.0.0.1", "tulm tulm:vmid=5 net net:ip=10.0.0.2", "net net:ip=10.0.0.2 tulm tulm:vmid=5"},
        {"tulm tulm:vmid=5", "", "tulm tulm:vmid=5"},
    };
    for (const auto& c : cases) {
        ini_dict* dst = dict_of(c.dst);
        ini_dict* src = dict_of(c.src);
        merge_dictionaries(dst, src);
        EXPECT_EQ(words_of(dst), c.merged) << c.dst << " <- " << c.src;
        EXPECT_EQ(words_of(src), c.src) << "the source stays";
        ini_free(dst);
        ini_free(src);
    }
}

TEST(BootsmithKeyMerge, KeysBeforeConfigDecidesTheWinnerTable) {
    const struct {
        const char* keys;
        const char* config;
        bool keys_before_config;
        bool into_keys;      // the merged dictionary is the keys' one
        const char* merged;  // its entries after the merge
    } cases[] = {
        // -k before -c (or no -c): the configuration text wins.
        {"tulm tulm:vmid=7", "tulm tulm:vmid=5 tulm:sa=1", true, true, "tulm tulm:vmid=5 tulm:sa=1"},
        {"tulm tulm:vmid=7 tulm:sm=2", "tulm tulm:sa=1", true, true, "tulm tulm:vmid=7 tulm:sm=2 tulm:sa=1"},
        {"tulm tulm:x=1", "tulm tulm:x", true, true, "tulm tulm:x"},
        // -c before the first -k: the keys win.
        {"tulm tulm:vmid=7", "tulm tulm:vmid=5 tulm:sa=1", false, false, "tulm tulm:vmid=7 tulm:sa=1"},
        {"net net:ip=10.0.0.1", "tulm tulm:sa=1", false, false, "tulm tulm:sa=1 net net:ip=10.0.0.1"},
        {"tulm tulm:x", "tulm tulm:x=1", false, false, "tulm tulm:x"},
    };
    for (const auto& c : cases) {
        ini_dict* keys = dict_of(c.keys);
        ini_dict* config = dict_of(c.config);
        ini_dict* merged = merge_keys_and_config(keys, config, c.keys_before_config);
        EXPECT_EQ(merged, c.into_keys ? keys : config) << c.keys << " / " << c.config;
        EXPECT_EQ(words_of(merged), c.merged) << c.keys << " / " << c.config;
        ini_dict* other = c.into_keys ? config : keys;
        EXPECT_EQ(words_of(other), c.into_keys ? c.config : c.keys) << "the other stays";
        ini_free(keys);
        ini_free(config);
    }
}

}  // namespace
