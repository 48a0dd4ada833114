// Structure checks of a complete ringlat report, shared by the host and virtual machine runs.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "text_lines.h"

namespace ringlat_report {

// What the stub version tool (stubs/tulmversion) prints.
inline constexpr char STUB_VERSION[] =
    "Tulm Marrowvale 10.0.1595.57\nTotal memory: 64 GB\nSystem memory: 60 GB\nProcessors: 2 (cores: 8, threads: 2)\n";

using tsupport::lines_with;

// Tab-separated fields of a line.
inline std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    // Splitting on tabs keeps an empty field between two tabs, but a trailing tab adds no final
    // empty field.
    for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
    return out;
}

// Checks the header, every section, and that the histograms hold every sample taken.
inline void expect_complete(const std::string& report, const std::string& host, const std::string& version, int boards,
                            int load, int streams) {
    std::ostringstream head;
    head << "System:\t" << host << "\n"
         << version << "\nTest config:\tBoards:\t" << boards << "\t1st CPU:\t0\tCPUs/Board:\t" << load
         << "\tPageSets:\t" << streams << "\n\n";
    // A match position of 0 from rfind with start 0 means the report begins with the expected
    // header.
    EXPECT_EQ(report.rfind(head.str(), 0), 0u) << report.substr(0, 400);
    for (const char* section : {"\n\nSystem Level Summary:\n", "\n\nSystem Level Histogram:\n",
                                "\nCPU Level Summary:\n", "\nCPU Level Histograms:\n"})
        EXPECT_NE(report.find(section), std::string::npos) << section;
    EXPECT_EQ(lines_with(report, "DSRAM\tRuntime:\t").size(), 1u);
    EXPECT_EQ(lines_with(report, "CPT\tRuntime:\t").size(), 1u);
    auto sls = lines_with(report, "sls:\t");
    ASSERT_EQ(sls.size(), 2u);
    EXPECT_EQ(fields(sls[0]).size(), 21u);
    EXPECT_EQ(fields(sls[1]).size(), 21u);
    EXPECT_EQ(fields(sls[1])[1], host);
    // Each record holds 51,200 samples. For example, two boards with load 2 give 204,800 samples.
    const long samples = long(boards) * load * 51200;
    const size_t records = size_t(boards) * size_t(load);
    auto slh = lines_with(report, "slh:\t");
    // There are two header lines, Count and bucket, followed by one line for each of the 156
    // buckets.
    ASSERT_EQ(slh.size(), 2u + 156u);
    long total = 0;
    for (size_t k = 2; k < slh.size(); ++k) total += std::stol(fields(slh[k])[2]);
    EXPECT_EQ(total, samples);
    long counted = std::stol(fields(slh[0])[2]);
    // The Count figure excludes the overflow bucket, which is the last line. Adding the two must
    // give every sample taken.
    EXPECT_EQ(counted + std::stol(fields(slh.back())[2]), samples);
    EXPECT_EQ(lines_with(report, "cls:\t").size(), 1u + records);
    auto clh = lines_with(report, "clh:\t");
    ASSERT_EQ(clh.size(), 2u + 156u);
    auto totals = fields(clh[0]);
    // The totals line has two label fields and then one column per record, one for each board and
    // chain pair.
    ASSERT_EQ(totals.size(), 2u + records);
    long per_cpu = 0;
    for (size_t k = 2; k < totals.size(); ++k) per_cpu += std::stol(totals[k]);
    // The per-column totals must add up to the same in-range count as the system histogram.
    EXPECT_EQ(per_cpu, counted);
    long cells = 0;
    for (size_t k = 2; k < clh.size(); ++k) {
        auto f = fields(clh[k]);
        EXPECT_EQ(f.size(), 2u + records);
        for (size_t i = 2; i < f.size(); ++i) cells += std::stol(f[i]);
    }
    // Summing the bucket cells includes the overflow row, so the cells must cover every sample.
    EXPECT_EQ(cells, samples);
}

}  // namespace ringlat_report
