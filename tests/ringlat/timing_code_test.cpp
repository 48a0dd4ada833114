// The built ringlat's counter reads, from its disassembly: every RDTSC stands bare, with no fence or
// serialising instruction next to it or between it and the next RDTSC of the same straight-line stretch.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "proc.h"

namespace {

// Mnemonics of the instructions in objdump's listing, in address order ("" marks a function boundary).
std::vector<std::string> mnemonics(const std::string& listing) {
    std::vector<std::string> out;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        if (line.find(">:") != std::string::npos) {
            out.emplace_back();
            continue;
        }
        // Instruction lines: "  addr:\tmnemonic operands".
        const size_t tab = line.find(":\t");
        if (tab == std::string::npos || line.empty() || line[0] != ' ') continue;
        std::istringstream words(line.substr(tab + 2));
        std::string word;
        words >> word;
        if (word == "lock" || word == "rep" || word == "notrack" || word == "bnd") words >> word;
        if (!word.empty()) out.push_back(word);
    }
    return out;
}

const std::set<std::string> ordering = {"mfence", "lfence", "sfence", "cpuid", "rdtscp", "serialize"};

bool is_branch(const std::string& m) {
    return m.rfind("call", 0) == 0 || m.rfind("ret", 0) == 0 || m.rfind("j", 0) == 0;
}

}  // namespace

TEST(RinglatTimingCode, CounterReadsAreBareRdtsc) {
    const auto r = tsupport::run({"/usr/bin/objdump", "-d", "--no-show-raw-insn", tsupport::bin("ringlat")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> code = mnemonics(r.out);
    int reads = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        EXPECT_NE(code[i], "rdtscp");
        EXPECT_NE(code[i], "lfence");
        if (code[i] != "rdtsc") continue;
        ++reads;
        ASSERT_TRUE(i > 0 && i + 1 < code.size());
        EXPECT_EQ(ordering.count(code[i - 1]), 0u) << "before rdtsc #" << reads << ": " << code[i - 1];
        EXPECT_EQ(ordering.count(code[i + 1]), 0u) << "after rdtsc #" << reads << ": " << code[i + 1];
        size_t next = i + 1;
        while (next < code.size() && !code[next].empty() && !is_branch(code[next]) && code[next] != "rdtsc") ++next;
        if (next == code.size() || code[next] != "rdtsc") continue;
        for (size_t j = i + 1; j < next; ++j)
            EXPECT_EQ(ordering.count(code[j]), 0u) << "between rdtsc #" << reads << " and the next: " << code[j];
    }
    EXPECT_GE(reads, 1);  // one out-of-line read in an unoptimised build
}
