// markprobe end to end: first sectors built from the partition layouts, markers and argument forms.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "proc.h"

namespace {

using tsupport::run;

// These are the partition entry fields the cases vary; entry_bytes fixes everything else.
struct mbr_entry {
    uint8_t status;
    uint8_t chs;  // middle byte of both CHS fields
    uint32_t lba, sectors;
};

// One partition entry in the standard 16-byte form, type 0xEF.
std::string entry_bytes(const mbr_entry& e) {
    // Byte 0 is the status, bytes 2 and 6 the CHS byte, byte 4 the type, bytes 8–11 the start LBA
    // and bytes 12–15 the sector count. Both numbers are stored lowest byte first by the shifts;
    // for example, LBA 64 is stored as 40 00 00 00.
    std::string b(16, '\0');
    b[0] = char(e.status);
    b[2] = char(e.chs);
    b[4] = char(0xEF);
    b[6] = char(e.chs);
    for (int i = 0; i < 4; ++i) {
        b[8 + i] = char(e.lba >> (8 * i));
        b[12 + i] = char(e.sectors >> (8 * i));
    }
    return b;
}

// Layout A has two bootable entries: LBA 8 for 32 sectors, then LBA 64 for 256 sectors. Entries 3
// and 4 are all zero.
std::string table_a() {
    return entry_bytes({0x80, 0x14, 8, 32}) + entry_bytes({0x80, 0x0A, 64, 256}) + std::string(32, '\0');
}
// Layout B puts the 256-sector entry first and bootable, and the 32-sector entry second with
// status 0x00.
std::string table_b() {
    return entry_bytes({0x80, 0x0A, 64, 256}) + entry_bytes({0x00, 0x14, 8, 32}) + std::string(32, '\0');
}

// Filler fills the rest of the sector. The marker starts at 427 and the four 16-byte entries fill
// 446–509, so a marker of more than 19 bytes would overlap the table.
std::string sector(const std::string& table, const std::string& marker) {
    std::string s(512, '\x5a');  // boot code and signature bytes are never looked at
    s.replace(427, marker.size(), marker);
    s.replace(446, 64, table);
    return s;
}

struct probe_case {
    const char* name;
    std::string first_sector;
    bool log_only;
    int status;
};

TEST(Markprobe, LayoutsAndMarkersTable) {
    std::string a_off = table_a();
    // Entries start at offsets 0, 16, 32 and 48 of the table, so byte 16 is the status of entry 2.
    a_off[16] = 0x00;  // entry 2 of layout A not bootable
    std::string b_off = table_b();
    b_off[63] = 0x01;  // entry 4 not all zero
    std::string boot = "Korvane_MaGiC", log = "Korvane_ClDeV";
    // The extra byte writes a NUL right after the 13-byte log marker, in place of filler.
    std::string log_marked = log + std::string(1, '\0');
    const probe_case cases[] = {
        {"A boot", sector(table_a(), boot), false, 0},
        {"A log", sector(table_a(), log), false, 0},
        {"B boot", sector(table_b(), boot), false, 0},
        {"B boot, log only", sector(table_b(), boot), true, 1},
        {"B log, log only", sector(table_b(), log_marked), true, 0},
        {"A log, log only", sector(table_a(), log), true, 0},
        {"A entry 2 status off", sector(a_off, log), false, 1},
        {"B entry 4 off", sector(b_off, boot), false, 1},
        {"empty table", sector(std::string(64, '\0'), boot), false, 1},
        {"marker one byte off", sector(table_a(), "Korvane_MaGiD"), false, 1},
        {"log marker one byte off", sector(table_b(), "korvane_ClDeV"), true, 1},
        {"no marker", sector(table_a(), ""), false, 1},
    };
    tsupport::TempDir dir;
    for (const auto& c : cases) {
        std::string path = dir / "dev.img";
        // The sector is followed by 1024 zero bytes, so the image is longer than the 512 bytes
        // that are read.
        tsupport::write_file(path, c.first_sector + std::string(1024, '\0'));
        std::vector<std::string> argv = {tsupport::bin("markprobe"), path};
        // A third argument selects log-only mode; its text is not compared.
        if (c.log_only) argv.push_back("anything");
        auto r = run(argv);
        EXPECT_EQ(r.status, c.status) << c.name;
        // The verdict is carried by the exit status alone; markprobe prints nothing on either
        // stream.
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

// Status 2 means a wrong argument count, 3 an open failure, and 4 a read or seek failure. Each
// message ends with an empty line.
TEST(Markprobe, ErrorsTable) {
    tsupport::TempDir dir;
    std::string good = sector(table_a(), "Korvane_MaGiC");
    // 511 bytes gives a short read that is not a system error, so the expected message ends in
    // "Success".
    tsupport::write_file(dir / "short", good.substr(0, 511));
    tsupport::write_file(dir / "exact", good);
    std::string mp = tsupport::bin("markprobe");
    struct {
        std::vector<std::string> argv;
        int status;
        std::string err;
    } cases[] = {
        {{mp}, 2, "usage: " + mp + " <path to device>\n\n"},
        {{mp, "a", "b", "c"}, 2, "usage: " + mp + " <path to device>\n\n"},
        {{mp, dir / "missing"}, 3, "failed to open " + (dir / "missing") + ": No such file or directory\n\n"},
        {{mp, dir / "short"}, 4, "failed to read 512 bytes from the start of " + (dir / "short") + ": Success\n\n"},
        {{mp, dir.path()}, 4, "failed to read 512 bytes from the start of " + dir.path() + ": Is a directory\n\n"},
        {{mp, dir / "exact"}, 0, ""},
    };
    // Each case is labeled by its last argument, which is the path in the file cases.
    for (const auto& c : cases) {
        auto r = run(c.argv);
        EXPECT_EQ(r.status, c.status) << c.argv.back();
        EXPECT_EQ(r.err, c.err) << c.argv.back();
        EXPECT_EQ(r.out, "");
    }
    // A FIFO opens (the test holds it open for writing) but takes no position.
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening read-write and non-blocking gives the FIFO a writer without waiting. markprobe's own
    // open then returns, and the failure reaches the seek to offset 0.
    int hold = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(hold, 0);
    auto r = run({mp, fifo});
    // The writer is held until the run ends, since markprobe needs it while opening.
    close(hold);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "failed to set position to offset 0 on " + fifo + ": Illegal seek\n\n");
}

// losetup attaches the image read-only, and both modes run against the block device. It is
// detached before any expectation is checked, so a failing check never leaves the loop device
// attached.
TEST(Markprobe, RealLoopDevice) {
    REQUIRE_ROOT();
    tsupport::TempDir dir;
    std::string img = dir / "disk.img";
    tsupport::write_file(img, sector(table_b(), "Korvane_ClDeV") + std::string(1 << 20, '\0'));
    auto attach = run({"/usr/sbin/losetup", "--find", "--show", "--read-only", img});
    ASSERT_EQ(attach.status, 0) << attach.err;
    // losetup --show prints the device path; everything after the first newline is dropped.
    std::string dev = attach.out.substr(0, attach.out.find('\n'));
    auto boot = run({tsupport::bin("markprobe"), dev});
    auto log_only = run({tsupport::bin("markprobe"), dev, "log"});
    auto detach = run({"/usr/sbin/losetup", "--detach", dev});
    EXPECT_EQ(boot.status, 0) << boot.err;
    EXPECT_EQ(log_only.status, 0) << log_only.err;
    EXPECT_EQ(detach.status, 0) << detach.err;
}

}  // namespace
