// romgate and romgate-read section transfers end to end against the hwi device model: the register
// sequence, the progress display, every fault class at every chunk position, the access lock, the
// status encoding of old revisions and the file wrappers' errors.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "hwi_scenario.h"
#include "hwirig.h"
#include "long_path.h"
#include "proc.h"
#include "small_fs.h"

namespace {

using tsupport::bin;
using tsupport::read_file;
using tsupport::write_file;

const std::string kTopo = "R 0x010 4 0x80000305";
const std::string kPin = "sched_setaffinity 0-2 = 0";
const std::string kData = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";  // 40 bytes: chunks 16, 16, 8
const std::string kSection(48, '.');
const std::string kOld = "previous content of the destination\n";

// A hwi device with a data window of the given size (16 bytes unless said) at the revision, plus firmware
// lines.
std::string scenario(unsigned revision, const std::string& lines, unsigned window = 16) {
    tsupport::HwiScenario sc;
    sc.revision = revision;
    sc.regions.back() = tsupport::hwi_window(window);
    sc.lines = "reg 0x10 0x80000305\n" + lines;
    return sc.text();
}

// A rig whose board 0 has section 0x404 holding `content`, dumped after each run.
struct Bench {
    explicit Bench(const std::string& lines, const std::string& content = kSection, unsigned revision = 9,
                   unsigned window = 16)
        : rig(setup(dir, lines, content, revision, window)) {}

    // Writes the section file and the dump directory, which the scenario names.
    static std::string setup(const tsupport::TempDir& d, const std::string& lines, const std::string& content,
                             unsigned revision, unsigned window) {
        write_file(d / "sec0", content);
        mkdir((d / "dump").c_str(), 0755);
        return scenario(revision, "section 0 0x404 " + (d / "sec0") + "\ndump " + (d / "dump") + "\n" + lines, window);
    }
    std::string section(unsigned board = 0) const {
        return read_file(dir / ("dump/section-" + std::to_string(board) + "-404"));
    }
    std::string lockfile() const { return read_file(dir / "dump/lockfile"); }
    std::string work(const std::string& name) const { return rig.workdir() + "/" + name; }
    // Names in the tool's working directory, sorted.
    std::vector<std::string> work_files() const { return tsupport::dir_names(rig.workdir()); }

    tsupport::TempDir dir;
    hwirig::Rig rig;
};

// The inode flags of a file or directory (chattr's), or -1.
int inode_flags(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = -1;
    if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
    if (fd >= 0) close(fd);
    return flags;
}

// Sets the inode flags of a file or directory; false when that failed.
bool set_inode_flags(const std::string& path, int flags) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

std::string progress(const std::vector<int>& percents) {
    std::string s;
    for (int p : percents) s += "\033[s" + std::to_string(p) + "%  \033[u";
    return s;
}

// The registers of one chunk: mask low/high, section, offset, length, command.
std::vector<std::string> chunk_regs(uint32_t off, uint32_t len, const char* cmd, const char* mask_low = "0x00000001",
                                    const char* mask_high = "0x00000000") {
    char o[64], l[64];
    snprintf(o, sizeof o, "W 0x0a8 4 0x%08x", off);
    snprintf(l, sizeof l, "W 0x0b0 4 0x%08x", len);
    return {std::string("W 0x0a0 4 ") + mask_low, std::string("W 0x0ac 4 ") + mask_high, "W 0x0a4 4 0x00000404", o, l,
            std::string("W 0x0b8 4 ") + cmd};
}

void append(std::vector<std::string>* v, const std::vector<std::string>& more) {
    v->insert(v->end(), more.begin(), more.end());
}

// The registers a run writes (the firmware command protocol only).
std::vector<std::string> writes(const hwirig::Rig& rig) { return rig.log_lines("W "); }

TEST(Transfer, WriteRegisterSequenceAndProgress) {
    REQUIRE_ROOT();
    Bench b("answer 1 count 10\nsection 32 0x404 size 48\n");
    write_file(b.work("in.bin"), kData);
    auto r = b.rig.run({bin("romgate"), "-m", "100000001", "-s", "0x404", "in.bin"});
    EXPECT_EQ(r.out, progress({0, 25, 65, 100}) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> log = {kTopo, kPin, "flock 0x6 = 0 at 0s", "W 0x0b8 4 0x00000002", "R 0x0b8 4 0x00008002"};
    const char* lo = "0x00000001";
    const char* hi = "0x00000001";
    append(&log, chunk_regs(0, 16, "0x00000001", lo, hi));
    append(&log, {"R 0x0b8 4 0x00000000", "R 0x0b0 4 0x0000000a"});
    append(&log, chunk_regs(10, 16, "0x00000001", lo, hi));
    append(&log, {"R 0x0b8 4 0x00000000", "R 0x0b0 4 0x00000010"});
    append(&log, chunk_regs(26, 14, "0x00000001", lo, hi));
    append(&log, {"R 0x0b8 4 0x00000000", "R 0x0b0 4 0x0000000e", "flock 0x8 = 0 at 0s"});
    EXPECT_EQ(b.rig.log_lines(), log);
    EXPECT_EQ(b.section(0), kData + kSection.substr(40));
    EXPECT_EQ(b.section(32), kData + std::string(8, '\0'));
}

TEST(Transfer, ReadRegisterSequenceAndProgress) {
    REQUIRE_ROOT();
    std::string content = kData + "0123456789";
    Bench b("answer 1 count 10\n", content);
    auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-o", "2", "-l", "40", "out.bin"});
    EXPECT_EQ(r.out, progress({0, 25, 65, 100}) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> log = {kTopo, kPin, "flock 0x6 = 0 at 0s", "W 0x0b8 4 0x00000002", "R 0x0b8 4 0x00008002"};
    append(&log, chunk_regs(2, 16, "0x000057eb"));
    append(&log, {"R 0x0b8 4 0x00000000", "R 0x0b0 4 0x0000000a"});
    append(&log, chunk_regs(12, 16, "0x000057eb"));
    append(&log, {"R 0x0b8 4 0x00000000", "R 0x0b0 4 0x00000010"});
    append(&log, chunk_regs(28, 14, "0x000057eb"));
    append(&log, {"R 0x0b8 4 0x00000000", "R 0x0b0 4 0x0000000e", "flock 0x8 = 0 at 0s"});
    EXPECT_EQ(b.rig.log_lines(), log);
    EXPECT_EQ(read_file(b.work("out.bin")), content.substr(2, 40));
    struct stat st {};
    ASSERT_EQ(stat(b.work("out.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 less the creation mask
}

// Reads section 0x404 of board 0 into out.bin (holding kOld before), or writes in.bin (kData) into it.
tsupport::RunResult transfer(Bench& b, bool read, const std::vector<std::string>& opts) {
    write_file(b.work(read ? "out.bin" : "in.bin"), read ? kOld : kData);
    std::vector<std::string> argv = {bin(read ? "romgate-read" : "romgate"), "-m", "1", "-s", "0x404"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.push_back(read ? "out.bin" : "in.bin");
    return b.rig.run(argv);
}

// One fault at one chunk: the scenario lines, what the tool says and what must have moved.
struct Fault {
    std::string name;
    std::string lines;  // answers, with @K@ standing for the send number of the faulty chunk
    int extra_sends;    // sends of the chunk before the fault's final answer (resends)
    bool ok;            // the transfer still succeeds
    std::string err;    // standard error on failure
    int status;
    bool landed = false;  // a write's faulty chunk reached the section although its count is refused
};

const std::vector<Fault> kFaults = {
    {"wait_run", "answer @K@ wait*5 0\n", 0, true, "", 0},
    {"delay_run", "answer @K@ delay*5 0\n", 0, true, "", 0},
    {"pending_run", "answer @K@ pending*4 0\n", 0, true, "", 0},
    {"read_timeout_six", "@RETRY6 0x8066@", 6, true, "", 0},
    {"write_timeout_six", "@RETRY6 0x8068@", 6, true, "", 0},
    {"wait_val_timeout_six", "@RETRY6 0x8097@", 6, true, "", 0},
    {"read_timeout_seventh", "@RETRY7 0x8066@", 6, false,
     "\nTULM_FIRMWARE_CMD FAILED with status 8066: Tulm Marrowvale Device: read timeout.\n", 0x66},
    {"write_timeout_seventh", "@RETRY7 0x8068@", 6, false,
     "\nTULM_FIRMWARE_CMD FAILED with status 8068: Tulm Marrowvale Device: write timeout.\n", 0x68},
    {"wait_val_timeout_seventh", "@RETRY7 0x8097@", 6, false,
     "\nTULM_FIRMWARE_CMD FAILED with status 8097: Tulm Marrowvale Device ERROR: wait for val timeout.\n", 0x97},
    {"no_device", "answer @K@ 0x8018\n", 0, false, "", 24},
    {"flash_write_failed", "answer @K@ wait 0x8025\n", 0, false,
     "\nTULM_FIRMWARE_CMD FAILED with status 8025: FLASH_WRITE failed.\n", 0x25},
    {"past_section", "answer @K@ 0x8013\n", 0, false,
     "\nTULM_FIRMWARE_CMD FAILED with status 8013: Attempt to access past section bounds\n", 19},
    {"delay_past_limit", "answer @K@ delay*forever\n", 0, false,
     "\nError: WAIT/DELAY for too long\n\nTULM_FIRMWARE_CMD FAILED with status 8003: Timeout.\n", 3},
    {"wait_past_limit", "wait-cost 1000\nanswer @K@ wait*forever\n", 0, false,
     "\nError: WAIT/DELAY for too long\n\nTULM_FIRMWARE_CMD FAILED with status 8003: Timeout.\n", 3},
    {"pending_past_limit", "answer @K@ pending*forever\n", 0, false,
     "\nTULM_FIRMWARE_CMD FAILED with status 8003: Timeout.\n", 3},
    {"count_zero", "answer @K@ count 0\n", 0, false,
     "\nTULM_FIRMWARE_LENGTH reports 0 bytes moved for a chunk of @LEN@\n", 0x51},
    {"count_past_chunk", "answer @K@ count 17\n", 0, false,
     "\nTULM_FIRMWARE_LENGTH reports 17 bytes moved for a chunk of @LEN@\n", 0x51, true},
};

struct MatrixCase {
    bool read;
    int chunk;  // 0, 1 or 2: first, middle, last
    Fault fault;
};

void PrintTo(const MatrixCase& c, std::ostream* os) {
    *os << (c.read ? "read_" : "write_") << c.chunk << "_" << c.fault.name;
}

std::vector<MatrixCase> matrix() {
    std::vector<MatrixCase> out;
    for (bool read : {false, true})
        for (int chunk = 0; chunk < 3; ++chunk)
            for (const auto& f : kFaults) out.push_back({read, chunk, f});
    return out;
}

std::string expand(std::string lines, int send) {
    auto subst = [&](const std::string& key, const std::string& value) {
        for (size_t p; (p = lines.find(key)) != std::string::npos;) lines.replace(p, key.size(), value);
    };
    for (int n : {6, 7}) {
        for (const char* st : {"0x8066", "0x8068", "0x8097"}) {
            std::string key = "@RETRY" + std::to_string(n) + " " + st + "@", v;
            for (int i = 0; i < n; ++i) v += "answer " + std::to_string(send + i) + " " + st + "\n";
            subst(key, v);
        }
    }
    subst("@K@", std::to_string(send));
    return lines;
}

class FaultMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(FaultMatrix, MovesExactlyWhatIsReported) {
    REQUIRE_ROOT();
    const MatrixCase& c = GetParam();
    const uint32_t lens[] = {16, 16, 8};
    std::string content = c.read ? kData + "0123456789" : kSection;
    Bench b(expand(c.fault.lines, c.chunk + 1), content);
    auto r = transfer(b, c.read, c.read ? std::vector<std::string>{"-l", "40"} : std::vector<std::string>{});
    std::string err = c.fault.err;
    size_t p = err.find("@LEN@");
    if (p != std::string::npos) err.replace(p, 5, std::to_string(lens[c.chunk]));
    int done = c.fault.ok ? 3 : c.chunk;  // chunks the hypervisor reported as moved
    std::vector<int> pct = {0};
    for (int i = 0, moved = 0; i < done; ++i) pct.push_back((moved += lens[i]) * 100 / 40);
    EXPECT_EQ(r.out, progress(pct) + "\n");
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, c.fault.status);
    size_t bytes = 0;
    for (int i = 0; i < done; ++i) bytes += lens[i];
    if (c.read) {
        EXPECT_EQ(read_file(b.work("out.bin")), c.fault.ok ? kData : kOld);
        EXPECT_EQ(b.section(), content);
    } else {
        if (c.fault.landed) bytes += lens[c.chunk];
        EXPECT_EQ(b.section(), kData.substr(0, bytes) + kSection.substr(bytes));
    }
    // Every send of the faulty chunk repeats all its registers; the lock is always given back.
    std::vector<std::string> regs = {"W 0x0b8 4 0x00000002"};
    for (int i = 0; i < (c.fault.ok ? 3 : c.chunk + 1); ++i)
        for (int k = 0; k <= (i == c.chunk ? c.fault.extra_sends : 0); ++k)
            append(&regs, chunk_regs(uint32_t(16 * i), lens[i], c.read ? "0x000057eb" : "0x00000001"));
    EXPECT_EQ(writes(b.rig), regs);
    EXPECT_EQ(b.rig.log_lines("flock 0x8").size(), 1u);
    EXPECT_EQ(b.work_files(), std::vector<std::string>{c.read ? "out.bin" : "in.bin"});  // no temporary left
}

std::string matrix_name(const ::testing::TestParamInfo<MatrixCase>& info) {
    static const char* const where[] = {"first", "middle", "last"};
    const MatrixCase& c = info.param;
    return std::string(c.read ? "read_" : "write_") + where[c.chunk] + "_" + c.fault.name;
}

INSTANTIATE_TEST_SUITE_P(Transfer, FaultMatrix, ::testing::ValuesIn(matrix()), matrix_name);

std::vector<std::string> flocks(const std::vector<std::string>& results_at) {
    std::vector<std::string> out;
    for (const auto& r : results_at) out.push_back("flock 0x6 = " + r + "s");
    return out;
}

TEST(TransferLock, HeldForThreeSecondsThenTaken) {
    REQUIRE_ROOT();
    Bench b("lock-hold 3\n");
    write_file(b.work("in.bin"), kData);
    auto r = b.rig.run({bin("romgate"), "-m", "1", "-s", "0x404", "in.bin"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(b.rig.log_lines("flock 0x6"), flocks({"-11 at 0", "-11 at 1", "-11 at 2", "0 at 3"}));
    EXPECT_EQ(b.section(), kData + kSection.substr(40));
}

TEST(TransferLock, HeldThroughoutNothingWritten) {
    REQUIRE_ROOT();
    Bench b("lock-hold forever\n", kData);
    write_file(b.work("out.bin"), kOld);
    auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "40", "out.bin"});
    EXPECT_EQ(r.out, progress({0}) + "\n");
    EXPECT_EQ(r.err, "\nUnable to acquire firmware access lock. Error : 6\n");
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> tries;
    for (int i = 0; i < 10; ++i) tries.push_back("-11 at " + std::to_string(i));
    std::vector<std::string> calls = flocks(tries);
    calls.push_back("flock 0x8 = 0 at 10s");  // the record is torn down with an unlock
    EXPECT_EQ(b.rig.log_lines("flock"), calls);
    EXPECT_EQ(writes(b.rig), std::vector<std::string>{});
    EXPECT_EQ(read_file(b.work("out.bin")), kOld);
    EXPECT_EQ(b.work_files(), std::vector<std::string>{"out.bin"});
}

TEST(TransferLock, MissingLockFileCreatedReadOnly) {
    REQUIRE_ROOT();
    Bench b("");
    write_file(b.work("in.bin"), kData);
    auto r = b.rig.run({bin("romgate"), "-m", "1", "-s", "0x404", "in.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(b.lockfile(), "file 0444\n");
}

TEST(TransferLock, SymlinkNotFollowed) {
    REQUIRE_ROOT();
    tsupport::TempDir outside;
    std::string target = outside / "target";
    Bench b("lock-link " + target + "\n");
    write_file(b.work("in.bin"), kData);
    auto r = b.rig.run({bin("romgate"), "-m", "1", "-s", "0x404", "in.bin"});
    EXPECT_EQ(r.err, "\nUnable to init firmware access lock. Error : 4\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(tsupport::exists(target));
    EXPECT_EQ(b.lockfile(), "symlink\n");
    EXPECT_EQ(b.rig.log_lines("flock"), std::vector<std::string>{});
    EXPECT_EQ(writes(b.rig), std::vector<std::string>{});
    EXPECT_EQ(b.section(), kSection);
}

// Old revisions put device errors in bits 8 and 9; revision 6 and later take statuses as they come.
struct RevCase {
    const char* name;
    unsigned revision;
    std::string answers;
    std::string err;
    int status;
};

void PrintTo(const RevCase& c, std::ostream* os) { *os << c.name; }

class Revision : public ::testing::TestWithParam<RevCase> {};

TEST_P(Revision, TranslatesOldStatuses) {
    REQUIRE_ROOT();
    const RevCase& c = GetParam();
    Bench b(c.answers, kSection, c.revision);
    write_file(b.work("in.bin"), kData);
    auto r = b.rig.run({bin("romgate"), "-m", "1", "-s", "0x404", "in.bin"});
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(b.section(), c.status == 0 ? kData + kSection.substr(40) : kSection);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, Revision,
    ::testing::Values(RevCase{"rev5_capacity", 5, "answer 1 0x8210\n",
                              "\nTULM_FIRMWARE_CMD FAILED with status 8090: Tulm Marrowvale Device ERROR: unable to "
                              "get device capacity.\n",
                              0x90},
                      RevCase{"rev6_capacity", 6, "answer 1 0x8210\n",
                              "\nTULM_FIRMWARE_CMD FAILED with status 8210: Invalid error code\n", 0x10},
                      RevCase{"rev5_reset", 5, "answer 1 0x8100\n",
                              "\nTULM_FIRMWARE_CMD FAILED with status 8060: Tulm Marrowvale Device: reset timeout.\n",
                              0x60},
                      RevCase{"rev6_low_byte_zero", 6, "answer 1 0x8100\n",
                              "\nTULM_FIRMWARE_CMD FAILED with status 8100: Invalid error code\n", 255},
                      RevCase{"rev5_read_timeout_resent", 5, "answer 1 0x8106\n", "", 0},
                      RevCase{"rev6_old_read_timeout_fails", 6, "answer 1 0x8106\n",
                              "\nTULM_FIRMWARE_CMD FAILED with status 8106: Invalid error code\n", 6}),
    [](const auto& info) { return std::string(info.param.name); });

// The STOP that opens every transfer, and a read destination that must survive a refused start.
struct StopCase {
    const char* name;
    std::string answers;
    std::string err;
    int status;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class Stop : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stop, OnlyInterruptedLetsTheTransferStart) {
    REQUIRE_ROOT();
    const StopCase& c = GetParam();
    Bench b(c.answers, kData);
    write_file(b.work("out.bin"), kOld);
    auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "40", "out.bin"});
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
        EXPECT_EQ(read_file(b.work("out.bin")), kData);
        return;
    }
    EXPECT_EQ(writes(b.rig), std::vector<std::string>{"W 0x0b8 4 0x00000002"});
    EXPECT_EQ(b.rig.log_lines("flock 0x8").size(), 1u);  // the lock is given back
    EXPECT_EQ(read_file(b.work("out.bin")), kOld);
    EXPECT_EQ(b.work_files(), std::vector<std::string>{"out.bin"});
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, Stop,
    ::testing::Values(
        StopCase{"interrupted_after_waits", "stop wait*3 delay*2 0x8002\n", "", 0},
        StopCase{"aborted", "stop 0x8001\n",
                 "\nTULM_FIRMWARE_CMD_STOP FAILED with status 8001: Operation Aborted: another operation in progress\n",
                 1},
        StopCase{"answered_zero", "stop 0\n", "\nTULM_FIRMWARE_CMD_STOP FAILED with status 0: Success\n", 0x51},
        StopCase{"delay_past_limit", "stop delay*forever\n",
                 "\nError: WAIT/DELAY for too long\n\nTULM_FIRMWARE_CMD_STOP FAILED with status 8003: Timeout.\n", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The poll limit of a command: max_iter + 12 waits, with max_iter 3 * 4 + 4 for a write and 4 + 1 for a read
// through the 16-byte window, and 0 for STOP; WAIT and DELAY answers inside a wait are not counted.
struct PollCase {
    const char* name;
    bool read;
    std::string answers;
    std::string err;
    int status;
    size_t status_reads;  // reads of the command register, STOP's included
};

void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class PollLimit : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollLimit, PendingCountedUpToTheLimit) {
    REQUIRE_ROOT();
    const PollCase& c = GetParam();
    Bench b(c.answers, c.read ? kData : kSection);
    auto r = transfer(b, c.read, {"-l", "8"});
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(b.rig.log_lines("R 0x0b8").size(), c.status_reads);
    if (c.read) {
        EXPECT_EQ(read_file(b.work("out.bin")), c.status == 0 ? kData.substr(0, 8) : kOld);
    } else if (c.status == 0) {
        EXPECT_EQ(b.section(), kData.substr(0, 8) + kSection.substr(8));
    }
}

const std::string kPollTimeout = "\nTULM_FIRMWARE_CMD FAILED with status 8003: Timeout.\n";

INSTANTIATE_TEST_SUITE_P(
    Transfer, PollLimit,
    ::testing::Values(PollCase{"write_last_permitted_wait", false, "answer 1 pending*27 0\n", "", 0, 1 + 28},
                      PollCase{"write_pending_beyond_limit", false, "answer 1 pending*28 0\n", kPollTimeout, 3, 1 + 28},
                      PollCase{"write_waits_not_counted", false, "answer 1 wait*50 pending*27 0\n", "", 0, 1 + 50 + 28},
                      PollCase{"read_last_permitted_wait", true, "answer 1 pending*16 0\n", "", 0, 1 + 17},
                      PollCase{"read_pending_beyond_limit", true, "answer 1 pending*17 0\n", kPollTimeout, 3, 1 + 17},
                      PollCase{"stop_last_permitted_wait", true, "stop pending*11 0x8002\n", "", 0, 12 + 1},
                      PollCase{"stop_pending_beyond_limit", true, "stop pending*12 0x8002\n",
                               "\nTULM_FIRMWARE_CMD_STOP FAILED with status 2: Success\n", 0x51, 12}),
    [](const auto& info) { return std::string(info.param.name); });

// The virtual time a status wait may last: WAIT is read again at once, DELAY after 200000 us, and the wait
// gives up only when more than 25 whole seconds have passed. The clock starts on a whole second.
struct TimingCase {
    const char* name;
    std::string answers;
    int status;
    size_t chunk_reads;      // reads of the command register for the data command
    const char* release_at;  // virtual second at which the lock is given back
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class WaitTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(WaitTiming, StatusReadsAndVirtualTime) {
    REQUIRE_ROOT();
    const TimingCase& c = GetParam();
    Bench b(c.answers, kData);
    auto r = transfer(b, true, {"-l", "8"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.status == 0 ? "" : "\nError: WAIT/DELAY for too long\n" + kPollTimeout);
    EXPECT_EQ(b.rig.log_lines("R 0x0b8").size(), 1 + c.chunk_reads);  // STOP's answer, then the chunk's
    EXPECT_EQ(b.rig.log_lines("flock 0x8"), std::vector<std::string>{std::string("flock 0x8 = 0 at ") + c.release_at});
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, WaitTiming,
    ::testing::Values(TimingCase{"wait_read_again_at_once", "answer 1 wait*300 0\n", 0, 301, "0s"},
                      TimingCase{"delay_sleeps_200ms", "answer 1 delay*5 0\n", 0, 6, "1s"},
                      TimingCase{"delay_until_25_8s", "answer 1 delay*129 0\n", 0, 130, "25s"},
                      TimingCase{"delay_past_25s", "answer 1 delay*130 0\n", 3, 130, "26s"},
                      TimingCase{"wait_until_25s", "wait-cost 1000\nanswer 1 wait*25 0\n", 0, 26, "25s"},
                      TimingCase{"wait_past_25s", "wait-cost 1000\nanswer 1 wait*26 0\n", 3, 26, "26s"}),
    [](const auto& info) { return std::string(info.param.name); });

// Offsets are 32-bit: a request that would reach past 4 GiB is refused before the lock is taken and before
// any register is written, in both directions; one that ends exactly at 4 GiB goes ahead.
struct SpanCase {
    const char* name;
    bool read;
    std::vector<std::string> opts;
    std::string err;  // empty: the transfer goes ahead
};

void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class OffsetSpan : public ::testing::TestWithParam<SpanCase> {};

TEST_P(OffsetSpan, PastFourGiBIsRefused) {
    REQUIRE_ROOT();
    const SpanCase& c = GetParam();
    Bench b("", kData);
    auto r = transfer(b, c.read, c.opts);
    if (c.err.empty()) {  // the model itself answers that the section is shorter
        EXPECT_EQ(r.err.find("goes past"), std::string::npos) << r.err;
        ASSERT_GE(writes(b.rig).size(), 5u);
        EXPECT_EQ(writes(b.rig)[4], "W 0x0a8 4 0xffffffc0");
        return;
    }
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 19);
    EXPECT_EQ(b.rig.log_lines(), (std::vector<std::string>{kTopo, kPin}));
    if (c.read) {
        EXPECT_EQ(read_file(b.work("out.bin")), kOld);
    }
    EXPECT_EQ(b.section(), kData);
    EXPECT_EQ(b.work_files(), std::vector<std::string>{c.read ? "out.bin" : "in.bin"});
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, OffsetSpan,
    ::testing::Values(
        SpanCase{"write_past",
                 false,
                 {"-o", "0xFFFFFFE0", "-l", "40"},
                 "in.bin: offset 0xffffffe0 + length 0x28 goes past the 4 GiB a section offset can reach\n"},
        SpanCase{"write_file_length_past",
                 false,
                 {"-o", "0xFFFFFFF0"},
                 "in.bin: offset 0xfffffff0 + length 0x28 goes past the 4 GiB a section offset can reach\n"},
        SpanCase{"read_past",
                 true,
                 {"-o", "0xFFFFFFE0", "-l", "64"},
                 "out.bin: offset 0xffffffe0 + length 0x40 goes past the 4 GiB a section offset can reach\n"},
        SpanCase{"read_last_byte_past",
                 true,
                 {"-o", "0xFFFFFFFF", "-l", "2"},
                 "out.bin: offset 0xffffffff + length 0x2 goes past the 4 GiB a section offset can reach\n"},
        SpanCase{"read_ending_at_4GiB", true, {"-o", "0xFFFFFFC0", "-l", "64"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Transfer options and the file wrappers' own errors.
struct FileCase {
    const char* name;
    std::vector<std::string> args;  // after the program; files live in the working directory
    std::string out;
    std::string err;
    int status;
    std::vector<std::string> regs;  // the register writes; {"*"} leaves them unchecked
    std::string section;            // the section afterwards
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class Files : public ::testing::TestWithParam<FileCase> {};

TEST_P(Files, OptionsAndFileErrors) {
    REQUIRE_ROOT();
    const FileCase& c = GetParam();
    Bench b("");
    write_file(b.work("in.bin"), kData);
    write_file(b.work("empty"), "");
    std::vector<std::string> argv = {bin(c.args[0])};
    argv.insert(argv.end(), c.args.begin() + 1, c.args.end());
    auto r = b.rig.run(argv);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    if (c.regs != std::vector<std::string>{"*"}) {
        EXPECT_EQ(writes(b.rig), c.regs);
    }
    EXPECT_EQ(b.section(), c.section);
}

const std::string kDone = "\033[s0%  \033[u\033[s100%  \033[u\n";
const std::string kStart = "\033[s0%  \033[u\n";

std::vector<std::string> one_chunk(uint32_t len, const char* cmd, const char* mask = "0x00000001") {
    std::vector<std::string> v = {"W 0x0b8 4 0x00000002"};
    append(&v, chunk_regs(0, len, cmd, mask));
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, Files,
    ::testing::Values(
        FileCase{"length_limits_write",
                 {"romgate", "-m", "1", "-s", "0x404", "-l", "10", "in.bin"},
                 kDone,
                 "",
                 0,
                 one_chunk(10, "0x00000001"),
                 kData.substr(0, 10) + kSection.substr(10)},
        FileCase{"enc_writes_command_3",
                 {"romgate", "-m", "1", "-s", "0x404", "-l", "0x8", "-e", "in.bin"},
                 kDone,
                 "",
                 0,
                 one_chunk(8, "0x00000003"),
                 kData.substr(0, 8) + kSection.substr(8)},
        FileCase{"no_mask_sends_zero",
                 {"romgate", "-s", "0x404", "-l", "8", "in.bin"},
                 kStart,
                 "\nTULM_FIRMWARE_CMD FAILED with status 8016: Invalid boardmask\n",
                 0x16,
                 one_chunk(8, "0x00000001", "0x00000000"),
                 kSection},
        FileCase{"missing_file",
                 {"romgate", "-m", "1", "-s", "0x404", "nofile"},
                 "\n",
                 "open(nofile): No such file or directory\n",
                 141,
                 {},
                 kSection},
        FileCase{"empty_file",
                 {"romgate", "-m", "1", "-s", "0x404", "empty"},
                 "\n",
                 "mmap(empty, 0): Invalid argument\n",
                 255,
                 {},
                 kSection},
        FileCase{"read_length_zero",
                 {"romgate-read", "-m", "1", "-s", "0x404", "new.bin"},
                 "\033[s0%  \033[u\n",
                 "",
                 0,
                 {"W 0x0b8 4 0x00000002"},
                 kSection},
        FileCase{"read_enc_changes_nothing",
                 {"romgate-read", "-m", "1", "-s", "0x404", "-l", "8", "-e", "new.bin"},
                 kDone,
                 "",
                 0,
                 one_chunk(8, "0x000057eb"),
                 kSection},
        FileCase{"read_into_full_device",
                 {"romgate-read", "-m", "1", "-s", "0x404", "-l", "8", "/dev/full"},
                 kStart,
                 "\nwrite(/dev/full): No space left on device\n",
                 204,
                 one_chunk(8, "0x000057eb"),
                 kSection},
        FileCase{"read_uncreatable",
                 {"romgate-read", "-m", "1", "-s", "0x404", "-l", "8", "nodir/out"},
                 "\n",
                 "..open(nodir/out): No such file or directory\n",
                 204,
                 {},
                 kSection},
        FileCase{
            "section_missing_silent", {"romgate", "-m", "1", "-s", "0x405", "in.bin"}, kStart, "", 24, {"*"}, kSection},
        FileCase{"past_section_end",
                 {"romgate", "-m", "1", "-s", "0x404", "-o", "40", "in.bin"},
                 kStart,
                 "\nTULM_FIRMWARE_CMD FAILED with status 8013: Attempt to access past section bounds\n",
                 19,
                 {"*"},
                 kSection}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransferFiles, ReadCreatesEmptyFileForLengthZero) {
    REQUIRE_ROOT();
    Bench b("");
    auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "new.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(tsupport::exists(b.work("new.bin")));
    EXPECT_EQ(read_file(b.work("new.bin")), "");
}

TEST(TransferFiles, FileBeyondLengthRegisterRefused) {
    REQUIRE_ROOT();
    Bench b("");
    std::string big = b.work("big");
    write_file(big, "");
    ASSERT_EQ(truncate(big.c_str(), 0x100000000LL), 0);  // sparse: 4 GiB
    auto r = b.rig.run({bin("romgate"), "-m", "1", "-s", "0x404", "big"});
    EXPECT_EQ(r.err, "big: 4294967296 bytes are more than one transfer can move (4294967295)\n");
    EXPECT_EQ(r.status, 148);
    EXPECT_EQ(writes(b.rig), std::vector<std::string>{});
}

TEST(TransferFiles, ReadWithStandardInputClosed) {
    REQUIRE_ROOT();
    Bench b("", kData);
    tsupport::RunOptions opt;
    opt.close_stdin = true;
    auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "40", "out.bin"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(b.work("out.bin")), kData);
}

TEST(TransferFiles, ReadThroughSymlinkReplacesTarget) {
    REQUIRE_ROOT();
    Bench b("", kData);
    write_file(b.work("real.bin"), kOld, 0600);
    ASSERT_EQ(symlink("real.bin", b.work("link.bin").c_str()), 0);
    auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "20", "link.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(b.work("real.bin")), kData.substr(0, 20));
    struct stat st {};
    ASSERT_EQ(lstat(b.work("link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(b.work("real.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the destination keeps its mode
}

// A destination that is a mount point: the data read is written into the mounted file.
TEST(TransferFiles, ReadIntoAMountPointWritesTheMountedFile) {
    REQUIRE_ROOT();
    Bench b("", kData);
    tsupport::TempDir outside;
    write_file(outside / "mounted", kOld);
    write_file(b.work("out.bin"), "");
    auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "40", "out.bin"}, {},
                       {"--bind", (outside / "mounted") + ":" + b.work("out.bin")});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(outside / "mounted"), kData);
    EXPECT_EQ(b.work_files(), std::vector<std::string>{"out.bin"});
}

// The destination stays the same file: its owner, mode, extended attributes and inode flags, and with other
// names its inode, are kept.
TEST(TransferFiles, ReadKeepsTheDestinationsIdentity) {
    REQUIRE_ROOT();
    Bench b("", kData);
    write_file(b.work("out.bin"), kOld, 0640);
    ASSERT_EQ(chown(b.work("out.bin").c_str(), 1234, 2345), 0);
    bool xattrs = setxattr(b.work("out.bin").c_str(), "user.marrow", "kept", 4, 0) == 0;
    const int chattr = FS_NODUMP_FL | FS_NOATIME_FL;  // chattr +d +A
    ASSERT_TRUE(set_inode_flags(b.work("out.bin"), inode_flags(b.work("out.bin")) | chattr));
    auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "20", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(b.work("out.bin")), kData.substr(0, 20));
    if (xattrs) {
        char value[16] = {};
        EXPECT_EQ(getxattr(b.work("out.bin").c_str(), "user.marrow", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }
    struct stat st {};
    ASSERT_EQ(stat(b.work("out.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(inode_flags(b.work("out.bin")) & chattr, chattr);

    ASSERT_EQ(link(b.work("out.bin").c_str(), b.work("second.bin").c_str()), 0);
    ASSERT_EQ(stat(b.work("out.bin").c_str(), &st), 0);
    r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "40", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(b.work("out.bin")), kData);
    EXPECT_EQ(read_file(b.work("second.bin")), kData);
    struct stat after {};
    ASSERT_EQ(stat(b.work("out.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, st.st_ino);
    EXPECT_EQ(b.work_files(), (std::vector<std::string>{"out.bin", "second.bin"}));
}

TEST(TransferFiles, DebugLines) {
    REQUIRE_ROOT();
    Bench b("", kData);
    write_file(b.work("in.bin"), kData.substr(0, 8));
    auto w = b.rig.run({bin("romgate"), "-d", "-m", "1", "-s", "0x404", "in.bin"});
    EXPECT_EQ(w.status, 0);
    std::string e = w.err;
    EXPECT_EQ(e.substr(0, e.find("do_rw")), "hwi_bar[BAR_FW].size = 0x16\nmax_chunks = 4\n");
    EXPECT_NE(e.find("do_rw(in.bin, 0, 0x"), std::string::npos);
    EXPECT_NE(e.find(", 1, 10)\nspin_status=32770\nboardmask=1, section=1028 offset=0 len=8\ncopy 8 bytes from 0x"),
              std::string::npos);
    EXPECT_NE(e.find("\nlen = 0x8\nmax_iter = 16\nspin_status=0\npoll_status=0\n"), std::string::npos);
    auto r = b.rig.run({bin("romgate-read"), "-d", "-m", "1", "-s", "0x404", "-l", "4", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("open('out.bin')...\ndebug printhwi_bar[BAR_FW].size = 0x16\nmax_chunks = 4\n"
                         "do_rw(out.bin, "),
              std::string::npos);
    EXPECT_NE(r.err.find(", (nil), 57eb, 5)\n"), std::string::npos);
    EXPECT_NE(r.err.find("poll_status=0\nwrite 4 bytes into file\nres=0"), std::string::npos);
}

TEST(TransferFiles, PollDebugLines) {
    REQUIRE_ROOT();
    Bench b("answer 1 pending*6 0\n", kData);
    auto r = b.rig.run({bin("romgate-read"), "-d", "-m", "1", "-s", "0x404", "-l", "4", "out.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\nlen = 0x4\nmax_iter = 5\nspin_status=2\n"
                         "spin_status=2\n001: status=2\nspin_status=2\n002: status=2\n"
                         "spin_status=2\n003: status=2\nspin_status=2\n004: status=2\n"
                         "spin_status=2\n005: status=2\n"
                         "spin_status=0\n006: status=0\nWarning: counter 6 > 5\npoll_status=0\n"),
              std::string::npos)
        << r.err;
}

// A writable file in a directory where no new file can be made (a file mounted into a read-only directory)
// is written in place, as a plain open would; a transfer that cannot start leaves its old content.
TEST(TransferFiles, ReadIntoAWritableFileOfAReadOnlyDirectory) {
    REQUIRE_ROOT();
    struct Case {
        const char* name;
        std::string lines;
        int status;
        std::string content;
    } cases[] = {
        {"transfer", "", 0, kData},
        {"lock_never_free", "lock-hold forever\n", 1, kOld},
        {"stop_refused", "stop 0x8001\n", 1, kOld},
    };
    for (const auto& c : cases) {
        Bench b(c.lines, kData);
        tsupport::TempDir outside;
        write_file(outside / "f", kOld);
        mkdir(b.work("ro").c_str(), 0755);
        write_file(b.work("ro/out.bin"), "");
        auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "40", "ro/out.bin"}, {},
                           {"--bind", (outside / "f") + ":" + b.work("ro/out.bin"), "--readonly", b.work("ro")});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_EQ(read_file(outside / "f"), c.content) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "") << c.name;
        }
    }
}

// Re-reading 44 KiB over a 44 KiB file on a 64 KiB file system: two copies would not fit there; the new
// content waits apart from that file system.
TEST(TransferFiles, ReadOverAFileWhereTwoCopiesDoNotFit) {
    REQUIRE_ROOT();
    std::string content(44 << 10, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = char('a' + i % 23);
    Bench b("", content, 9, 4096);
    tsupport::SmallFs fs(b.rig.workdir(), 64 << 10);
    ASSERT_TRUE(fs.ok());
    write_file(b.work("out.bin"), std::string(44 << 10, 'o'));
    auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", std::to_string(44 << 10), "out.bin"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(b.work("out.bin")), content);
    EXPECT_EQ(b.work_files(), std::vector<std::string>{"out.bin"});
}

// A signal in the middle of a read leaves only the destination, as it was.
TEST(TransferFiles, InterruptedReadLeavesOnlyTheDestination) {
    REQUIRE_ROOT();
    for (const auto& c : tsupport::read_interruptions()) {
        Bench b(c.lines, kData);
        write_file(b.work("out.bin"), kOld);
        auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "40", "out.bin"});
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_EQ(read_file(b.work("out.bin")), kOld) << c.name;
        EXPECT_EQ(b.work_files(), std::vector<std::string>{"out.bin"}) << c.name;
    }
}

// A destination that exists or not.
struct Destination {
    const char* name;
    bool existing;
};

const Destination kDestinations[] = {{"existing", true}, {"new", false}};

// A destination that is not a regular file is opened by its name, as a plain open does, and never resolved:
// the read goes down the pipe that /dev/stdout or /dev/fd/2 names.
TEST(TransferFiles, ReadIntoAPipeByItsName) {
    REQUIRE_ROOT();
    const std::string data = kData.substr(0, 16);
    for (const char* name : {"/dev/stdout", "/dev/fd/2"}) {
        Bench b("", kData);
        auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "16", name});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        bool out = std::string(name) == "/dev/stdout";
        EXPECT_EQ(r.out, progress({0}) + (out ? data : "") + progress({100}) + "\n") << name;
        EXPECT_EQ(r.err, out ? "" : data) << name;
    }
}

// /dev/stdout on a regular file is the caller's own file, reached through a descriptor link: it stays the file
// the caller holds and starts with the data read.
TEST(TransferFiles, ReadIntoStandardOutputOnAFile) {
    REQUIRE_ROOT();
    Bench b("", kData);
    tsupport::RunOptions opt;
    opt.stdout_to = tsupport::StdoutTo::file;
    opt.stdout_file = b.work("out.txt");
    write_file(opt.stdout_file, kOld);
    struct stat before {};
    struct stat after {};
    ASSERT_EQ(stat(opt.stdout_file.c_str(), &before), 0);
    auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "16", "/dev/stdout"}, opt);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(stat(opt.stdout_file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file(opt.stdout_file).substr(0, 16), kData.substr(0, 16));
    EXPECT_EQ(b.work_files(), std::vector<std::string>{"out.txt"});
}

// A short name in a working directory whose whole path is longer than PATH_MAX, as a plain open reaches it.
TEST(TransferFiles, ReadInADirectoryDeeperThanPathMax) {
    REQUIRE_ROOT();
    Bench b("", kData);
    tsupport::DeepDir deep(b.rig.workdir());
    ASSERT_TRUE(deep.ok());
    deep.write("out.bin", kOld);
    auto r =
        b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "40", "out.bin"}, {}, {"--cwd", deep.path()});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(deep.read("out.bin"), kData);
    EXPECT_EQ(deep.names(), std::vector<std::string>{"out.bin"});
}

// An append-only directory takes new names but replaces and removes none: an existing file and a new one get
// the data, and nothing is left beside the file.
TEST(TransferFiles, ReadIntoAnAppendOnlyDirectory) {
    REQUIRE_ROOT();
    for (const auto& c : kDestinations) {
        Bench b("", kData);
        std::string dir = b.work("ao");
        mkdir(dir.c_str(), 0755);
        if (c.existing) write_file(dir + "/out.bin", kOld);
        int flags = inode_flags(dir);
        ASSERT_TRUE(set_inode_flags(dir, flags | FS_APPEND_FL)) << c.name;
        auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "40", "ao/out.bin"});
        auto names = tsupport::dir_names(dir);
        set_inode_flags(dir, flags);
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(read_file(dir + "/out.bin"), kData) << c.name;
        EXPECT_EQ(names, std::vector<std::string>{"out.bin"}) << c.name;
    }
}

// 64 KiB read over a 64 KiB file on an ext2 with 1 KiB blocks and 64 of them free: the new content fits,
// but not the indirect block a second copy would need, as with a plain open that frees the old blocks first.
TEST(TransferFiles, ReadWhereASecondCopysOwnBlocksDoNotFit) {
    REQUIRE_ROOT();
    std::string content(64 << 10, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = char('a' + i % 23);
    Bench b("", content, 9, 4096);
    tsupport::SmallExt2 fs(b.rig.workdir(), b.rig.path("ext2.img"), 1 << 20, 1024);
    ASSERT_TRUE(fs.ok());
    write_file(b.work("out.bin"), std::string(64 << 10, 'o'));
    ASSERT_TRUE(fs.leave_free(64));
    auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", std::to_string(64 << 10), "out.bin"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(b.work("out.bin")) == content);
    EXPECT_EQ(b.work_files(), (std::vector<std::string>{"fill", "lost+found", "out.bin"}));
}

// In a directory with a default ACL (user::rw, user:nobody:rw, group::r, mask::rw, other::r): a new file gets what a
// plain open with mode 0666 gives it, the ACL rather than the creation mask, so its mode is 0664 and nobody keeps write
// access; an existing file without an ACL keeps its mode 0600 and gets none.
TEST(TransferFiles, FilesInADirectoryWithADefaultAcl) {
    REQUIRE_ROOT();
    auto entry = [](uint16_t tag, uint16_t perm, uint32_t id) {
        std::string e(8, '\0');
        memcpy(&e[0], &tag, 2);
        memcpy(&e[2], &perm, 2);
        memcpy(&e[4], &id, 4);
        return e;
    };
    const uint32_t none = 0xffffffff, version = 2;
    std::string acl(reinterpret_cast<const char*>(&version), 4);
    acl += entry(0x01, 6, none) + entry(0x02, 6, 65534) + entry(0x04, 4, none) + entry(0x10, 6, none) +
           entry(0x20, 4, none);
    for (const auto& c : kDestinations) {
        Bench b("", kData);
        std::string dir = b.work("acl");
        mkdir(dir.c_str(), 0755);
        if (c.existing) write_file(dir + "/out.bin", kOld, 0600);
        ASSERT_EQ(setxattr(dir.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0) << strerror(errno);
        auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "40", "acl/out.bin"});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(read_file(dir + "/out.bin"), kData) << c.name;
        struct stat st {};
        ASSERT_EQ(stat((dir + "/out.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.existing ? 0600u : 0664u) << c.name;
        char got[64];
        ssize_t n = getxattr((dir + "/out.bin").c_str(), "system.posix_acl_access", got, sizeof got);
        EXPECT_EQ(n, c.existing ? -1 : ssize_t(acl.size())) << c.name;
        EXPECT_EQ(tsupport::dir_names(dir), std::vector<std::string>{"out.bin"}) << c.name;
    }
}

// A write into the destination that fails as the held content goes in (EIO) is the read's failure; the
// file's other name shows what the file holds.
TEST(TransferFiles, FailedWriteOfTheHeldContent) {
    REQUIRE_ROOT();
    Bench b("syscall-fail " + std::to_string(SYS_pwrite64) + " 1 5\n", kData);
    write_file(b.work("out.bin"), kOld);
    ASSERT_EQ(link(b.work("out.bin").c_str(), b.work("second.bin").c_str()), 0);
    auto r = b.rig.run({bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "40", "out.bin"});
    EXPECT_EQ(r.err, "\nwrite(out.bin): Input/output error\n");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(read_file(b.work("second.bin")), read_file(b.work("out.bin")));
    EXPECT_EQ(b.work_files(), (std::vector<std::string>{"out.bin", "second.bin"}));
}

}  // namespace
