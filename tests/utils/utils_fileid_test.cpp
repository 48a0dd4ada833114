/*
 * Checks identify_file_by_markers, which matches a file against a named set of byte markers, each
 * read at an offset relative to the marker before it. A fixture file places "HEAD" at 0, "MID" at
 * 0x40 and a cut-short "EN" at 0x4C. The cases show that offsets count from the previous marker's
 * start, that trailing zero bytes may lie past the end of the file, and that an offset smaller
 * than the previous marker's length is rejected. Log lines are checked at the default debug level
 * and at level 1, along with the failure paths.
 */
#include "utils_fileid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "helpers.h"
#include "proc.h"

namespace {

// The bytes are copied into the fixed marker array, so callers keep them short. Length is set from
// the string, so embedded zero bytes count.
file_id_marker marker(uint32_t rel, const std::string& bytes) {
    file_id_marker m{};
    m.rel_offset = rel;
    m.length = static_cast<uint32_t>(bytes.size());
    memcpy(m.bytes, bytes.data(), bytes.size());
    return m;
}

std::string fixture() {
    std::string f(0x50, '.');
    f.replace(0, 4, "HEAD");
    f.replace(0x40, 3, "MID");
    f.replace(0x4C, 4, "EN\0\0");
    // The file is 0x4E bytes long, so a four-byte marker at 0x4C has its last two bytes past the
    // end.
    f.resize(0x4E);  // ends inside the last marker's zero bytes
    return f;
}

// The markers arrive by value, and a zero marker is appended to end the list. set.markers points
// into this local vector, which lives until the call returns. The name copy leaves the last byte
// of the array as its terminator.
int identify(const std::string& path, std::vector<file_id_marker> markers, const char* name = "kind") {
    markers.push_back(file_id_marker{});
    file_id_set set{};
    strncpy(set.name, name, sizeof set.name - 1);
    set.markers = markers.data();
    return identify_file_by_markers(path.c_str(), &set);
}

}  // namespace

TEST(FileId, MarkerSets) {
    tsupport::TempDir d;
    std::string f = d / "f";
    tsupport::write_file(f, fixture());
    struct Case {
        const char* what;
        std::vector<file_id_marker> markers;
        int want;
    };
    const Case cases[] = {
        {"no markers", {}, 1},
        {"second marker from first start", {marker(0, "HEAD"), marker(0x40, "MID")}, 1},
        {"not from first end", {marker(0, "HEAD"), marker(0x3C, "MID")}, 0},
        {"zeros stand for missing bytes",
         {marker(0, "HEAD"), marker(0x40, "MID"), marker(0x0C, std::string("EN\0\0", 4))},
         1},
        {"beyond the end", {marker(0x100, "X")}, 0},
        {"offset below previous length", {marker(0, "HEAD"), marker(2, "AD")}, 0},
        {"mismatch", {marker(1, "EAX")}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(identify(f, c.markers), c.want) << c.what;
}

TEST(FileId, LogLines) {
    tsupport::TempDir d;
    std::string f = d / "f";
    tsupport::write_file(f, fixture());
    {
        LogCapture log;
        // A two-byte "EN" matches as well. At the default debug level exactly two lines are
        // logged: the attempt and the result.
        EXPECT_EQ(identify(f, {marker(0, "HEAD"), marker(0x40, "MID"), marker(0x0C, std::string("EN", 2))}), 1);
        std::string t = log.text();
        EXPECT_NE(t.find("attempting to id " + f + " using id set kind\n"), std::string::npos) << t;
        EXPECT_NE(t.find("file " + f + " was ided as kind\n"), std::string::npos) << t;
        EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 2) << t;
    }
    {
        LogCapture log;
        // Level 1 turns on the per-marker trace lines checked below. It is reset at once so that
        // later tests see the default.
        utils_debug_level = 1;
        EXPECT_EQ(identify(f, {marker(0, "HEAD"), marker(0x40, "MIX")}), 0);
        utils_debug_level = 0;
        EXPECT_TRUE(log.has("i = 1, rel_offset = 0x40, curr rel_offset = 0x4\n"));
        EXPECT_TRUE(log.has("new rel_offset = 0x40\n"));
        EXPECT_TRUE(log.has("marker 0 matched.\n"));
        EXPECT_TRUE(log.has("match failed, " + f + " is not kind\n"));
    }
    {
        LogCapture log;
        // A marker beyond the end of the file fails on the read and logs a PERROR line, and the
        // result is 0.
        EXPECT_EQ(identify(f, {marker(0x100, "X")}), 0);
        EXPECT_TRUE(log.has("PERROR: read failed ["));
        EXPECT_EQ(identify(d / "missing", {}), 0);
        EXPECT_TRUE(log.has("PERROR: failed to open " + (d / "missing") + " [No such file or directory]"));
        // Both an empty set name and a null set give 0. The null set logs the "in valid file id"
        // PERROR line.
        EXPECT_EQ(identify(f, {}, ""), 0);
        EXPECT_EQ(identify_file_by_markers(f.c_str(), nullptr), 0);
        EXPECT_TRUE(log.has("PERROR: in valid file id ["));
        file_id_marker big = marker(0, "H");
        // A length of 257 is refused, and the result is 0.
        big.length = 257;
        EXPECT_EQ(identify(f, {big}), 0);
    }
}
