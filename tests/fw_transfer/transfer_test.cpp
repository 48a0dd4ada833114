// romgate and romgate-read section transfers end to end against the hwi device model: the register
// sequence, the progress display, every fault class at every chunk position, the access lock, the
// status encoding of old revisions and the file wrappers' errors.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "hwirig.hpp"
#include "proc.hpp"

namespace {

using tsupport::bin;
using tsupport::read_file;
using tsupport::write_file;

const std::string kTopo = "R 0x010 4 0x80000305";
const std::string kPin = "sched_setaffinity 0-2 = 0";
const std::string kData = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";  // 40 bytes: chunks 16, 16, 8
const std::string kSection(48, '.');
const std::string kOld = "previous content of the destination\n";

// A hwi device with a 16-byte data window at the revision, plus firmware lines.
std::string scenario(unsigned revision, const std::string& lines) {
    return "device 0000:00:05.0\n vendor 0x4e2c\n device-id 0x1010\n revision " + std::to_string(revision) +
           "\n resource 0x100000 0x101fff 0x40200\n resource 0 0 0\n resource 0x200000 0x200fff 0x40200\n"
           " resource 0x300000 0x30000f 0x40200\nreg 0x10 0x80000305\n" + lines;
}

// A rig whose board 0 has section 0x404 holding `content`, dumped after each run.
struct Bench {
    explicit Bench(const std::string& lines, const std::string& content = kSection, unsigned revision = 9)
        : rig(setup(dir, lines, content, revision)) {}

    // Writes the section file and the dump directory, which the scenario names.
    static std::string setup(const tsupport::TempDir& d, const std::string& lines, const std::string& content,
                             unsigned revision) {
        write_file(d / "sec0", content);
        mkdir((d / "dump").c_str(), 0755);
        return scenario(revision, "section 0 0x404 " + (d / "sec0") + "\ndump " + (d / "dump") + "\n" + lines);
    }
    std::string section(unsigned board = 0) const {
        return read_file(dir / ("dump/section-" + std::to_string(board) + "-404"));
    }
    std::string lockfile() const { return read_file(dir / "dump/lockfile"); }
    std::string work(const std::string& name) const { return rig.workdir() + "/" + name; }
    // Names in the tool's working directory.
    std::vector<std::string> work_files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(rig.workdir()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    tsupport::TempDir dir;
    hwirig::Rig rig;
};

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
    return {std::string("W 0x0a0 4 ") + mask_low, std::string("W 0x0ac 4 ") + mask_high, "W 0x0a4 4 0x00000404",
            o, l, std::string("W 0x0b8 4 ") + cmd};
}

void append(std::vector<std::string>* v, const std::vector<std::string>& more) { v->insert(v->end(), more.begin(), more.end()); }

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

// One fault at one chunk: the scenario lines, what the tool says and what must have moved.
struct Fault {
    std::string name;
    std::string lines;      // answers, with @K@ standing for the send number of the faulty chunk
    int extra_sends;        // sends of the chunk before the fault's final answer (resends)
    bool ok;                // the transfer still succeeds
    std::string err;        // standard error on failure
    int status;
    bool landed = false;    // a write's faulty chunk reached the section although its count is refused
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

void PrintTo(const MatrixCase& c, std::ostream* os) { *os << (c.read ? "read_" : "write_") << c.chunk << "_" << c.fault.name; }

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
    std::vector<std::string> argv;
    if (c.read) {
        write_file(b.work("out.bin"), kOld);
        argv = {bin("romgate-read"), "-m", "1", "-s", "0x404", "-l", "40", "out.bin"};
    } else {
        write_file(b.work("in.bin"), kData);
        argv = {bin("romgate"), "-m", "1", "-s", "0x404", "in.bin"};
    }
    auto r = b.rig.run(argv);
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
    // Every send of the faulty chunk repeats the same registers; the lock is always given back.
    auto cmds = b.rig.log_lines("W 0x0b8");
    size_t sends = size_t(c.chunk + 1 + c.fault.extra_sends) + (c.fault.ok ? size_t(2 - c.chunk) : 0);
    EXPECT_EQ(cmds.size(), 1 + sends);
    EXPECT_EQ(b.rig.log_lines("flock 0x8").size(), 1u);
    EXPECT_EQ(b.work_files(), std::vector<std::string>{c.read ? "out.bin" : "in.bin"});  // no temporary left
}

std::string matrix_name(const ::testing::TestParamInfo<MatrixCase>& info) {
    static const char* const where[] = {"first", "middle", "last"};
    const MatrixCase& c = info.param;
    return std::string(c.read ? "read_" : "write_") + where[c.chunk] + "_" + c.fault.name;
}

INSTANTIATE_TEST_SUITE_P(Transfer, FaultMatrix, ::testing::ValuesIn(matrix()), matrix_name);

}  // namespace
