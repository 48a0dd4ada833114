// flashprep against the emulated NVMe controller: a loop device bound at /dev/nvme0n1 in a private mount
// namespace, a sysfs tree for its PCI function, and the controller model answering the NVMe ioctls.
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loop_device.h"
#include "proc.h"

namespace {

using tsupport::RunResult;

// One namespace: a loop device, its sysfs tree and a scenario for the controller model.
class NvmeRig {
public:
    // Writes the scenario and lets nvmemodel prepare build the sysfs tree for the loop device. If
    // the loop device got no path, or prepare exits nonzero, prepared_ stays false and each test
    // stops at ASSERT_TRUE(ready()).
    explicit NvmeRig(const std::string& scenario) : loop_(dir_ / "disk.img") {
        tsupport::write_file(dir_ / "scenario", scenario);
        if (!loop_.path().empty())
            prepared_ =
                tsupport::run({tsupport::bin("nvmemodel"), "prepare", dir_ / "scenario", loop_.path(), dir_ / "fix"})
                    .status == 0;
    }
    bool ready() const { return prepared_; }

    // Runs flashprep with the arguments and the namespace path; os_release replaces /etc/os-release.
    RunResult run(const std::vector<std::string>& args, const std::string& os_release = "",
                  const tsupport::RunOptions& opt = {}) {
        // testbed binds the prepared block tree over /sys/dev/block, so flashprep's sysfs lookups
        // under that path find the scenario's PCI function.
        std::vector<std::string> argv{tsupport::bin("testbed"), "--bind", dir_ / "fix/block:/sys/dev/block"};
        // An empty os_release leaves the system's own /etc/os-release in place.
        if (!os_release.empty()) {
            tsupport::write_file(dir_ / "os-release", os_release);
            argv.insert(argv.end(), {"--bind", dir_ / "os-release:/etc/os-release"});
        }
        // --dev exposes the loop device as nvme0n1; nvmemodel run starts flashprep under it with
        // the scenario and writes each command it answers to the log that commands() reads.
        argv.insert(argv.end(), {"--dev", loop_.path() + ":nvme0n1", "--", tsupport::bin("nvmemodel"), "run",
                                 dir_ / "scenario", dir_ / "log", "--", tsupport::bin("flashprep")});
        argv.insert(argv.end(), args.begin(), args.end());
        // The device path always comes last, after every option.
        argv.push_back("/dev/nvme0n1");
        return tsupport::run(argv, opt);
    }

    // The command log of the last run without the Identify commands and the namespace id.
    std::string commands() const {
        // Whole lines are kept, newline included; a last line without one runs to the end of the
        // log. Lines beginning "id ->" and every opcode 0x06 command are dropped, so the expected
        // logs list only vendor, format and partition re-read commands.
        std::string out, log = tsupport::read_file(dir_ / "log");
        for (size_t pos = 0; pos < log.size();) {
            size_t nl = log.find('\n', pos);
            std::string line = log.substr(pos, nl - pos + 1);
            pos = nl == std::string::npos ? log.size() : nl + 1;
            if (line.rfind("id ->", 0) != 0 && line.find("opcode=0x06 ") == std::string::npos) out += line;
        }
        return out;
    }

private:
    // Declared before loop_, so the directory exists when the image is created in it and outlives
    // the loop device.
    tsupport::TempDir dir_;
    LoopDevice loop_;
    bool prepared_ = false;
};

// Put before each case's own lines. The lbaf fields are metadata bytes, log2 of the data size and
// a performance value (0 is best): 512, 512 with 8 bytes of metadata, and 4096, the best. Format 0
// is in use with ncap 1000000, so formatting to 4096-byte blocks rescales it to 1000000 * 512 /
// 4096 = 125000.
const std::string kIdentity =
    "serial SN-0001\n"
    "model Model Forty\n"
    "cntlid 0x21\n"
    "ncap 1000000\n"
    "lbaf 0 9 2\n"
    "lbaf 8 9 1\n"
    "lbaf 0 12 0\n"
    "flbas 0\n"
    "eui64 0102030405060708\n";

// The text with the number after each "fd " replaced by N (the descriptor number is incidental).
std::string fd_numbers_hidden(std::string s) {
    // Only digits right after "fd " become N; an "fd " with no digit after it stays. The search
    // resumes after the marker, so a replacement is never scanned again.
    for (size_t p = s.find("fd "); p != std::string::npos; p = s.find("fd ", p + 3)) {
        size_t e = p + 3;
        while (e < s.size() && isdigit(static_cast<unsigned char>(s[e]))) ++e;
        if (e > p + 3) s.replace(p + 3, e - p - 3, "N");
    }
    return s;
}

// One admin command as the model logs it, ending with the ioctl's result.
std::string admin(const std::string& fields) { return "admin " + fields + "\n"; }

// Commands that several cases send: the Intel and Toshiba feature reads, the Toshiba Set Features with
// the ioctl's result, the HGST capacity page, Format NVM of namespace 1.
const std::string GF_C2 =
    admin("opcode=0x0a nsid=0x0 cdw10=0xc2 cdw11=0x0 cdw12=0x0 cdw13=0x0 len=8192 timeout=0 -> 0");
// The opcodes follow NVMe: 0x0a Get Features, 0x09 Set Features, 0x02 Get Log Page, 0x80 Format
// NVM, with the feature or log id in cdw10's low byte. The result is 0 on success, a negative
// errno when the ioctl fails ("fail"), and the controller status in decimal when it completes with
// one ("status 0x10a" logs 266).
std::string gf_f7(const std::string& result) {
    return admin("opcode=0x0a nsid=0x0 cdw10=0xf7 cdw11=0x0 cdw12=0x0 cdw13=0x0 len=8192 timeout=0 -> " + result);
}
const std::string GF_F7 = gf_f7("0");
std::string sf_f7(const std::string& result) {
    return admin("opcode=0x09 nsid=0x0 cdw10=0xf7 cdw11=0x0 cdw12=0x0 cdw13=0x0 len=8192 timeout=0 -> " + result);
}
// cdw10 0x7ff00c2 asks for log 0xc2 with 0x7ff + 1 = 2048 dwords in bits 16-27, the 8192 bytes of
// len, for all namespaces (nsid 0xffffffff).
const std::string HGST_LOG =
    admin("opcode=0x02 nsid=0xffffffff cdw10=0x7ff00c2 cdw11=0x0 cdw12=0x0 cdw13=0x0 len=8192 timeout=0 -> 0");
// Format NVM of namespace 1 moves no data; cdw10, time-out and result vary per case.
std::string format_nvm(const std::string& cdw10, const std::string& timeout, const std::string& result) {
    return admin("opcode=0x80 nsid=0x1 cdw10=" + cdw10 + " cdw11=0x0 cdw12=0x0 cdw13=0x0 len=0 timeout=" + timeout +
                 " -> " + result);
}

// capacity need only appear in the -q output; commands must equal the filtered log, and err must
// equal standard error with descriptor numbers hidden.
struct capacity_case {
    const char* what;
    std::string scenario;
    std::string capacity;  // the Capacity line
    std::string commands;  // vendor commands sent
    std::string err;
};

// Capacities are in GB of 10^9 bytes, truncated. The 8086 0953 drive's word 781422768 blocks of
// 512 bytes is 400088457216 bytes, 400GB, and the result word 3906250000 gives 2000GB. The
// catch-all drive with flbas 2 takes ncap 1000000 * 4096 = 4096000000 bytes, 4GB. A high half in
// TNVMCAP gives 0GB and a message. When a vendor query fails the cases still exit 0 with a
// fallback capacity.
TEST(FlashprepNvme, CapacityPerClass) {
    REQUIRE_ROOT();
    // For the 1179 drives the log shows the order: read feature 0xF7, set it with word4 all ones,
    // read it again for the capacity, then set it back to the first value, 0xf4240 (the scenario's
    // 1000000). The clamp 1875385008, word4 0x6fc81ab0, gives 960GB. A failed second read is
    // reported only after the restore; a refused first set leaves nothing to restore.
    const capacity_case cases[] = {
        {"intel data word",
         "pci 8086 0953 8086 3702 010802 0000:3b:00.0\ntnvmcap 400088457216\nfeature_data 0xC2 0 781422768\n",
         "Capacity: 400GB\n", GF_C2, ""},
        {"intel result word", "pci 8086 0953 1028 00a7 010802 0000:3b:00.0\ntnvmcap 1\nfeature 0xC2 3906250000\n",
         "Capacity: 2000GB\n", GF_C2, ""},
        {"intel query fails: TNVMCAP",
         "pci 8086 0953 8086 3702 010802 0000:3b:00.0\ntnvmcap 1600321314816\nfail 0x0a 5\n", "Capacity: 1600GB\n",
         admin("opcode=0x0a nsid=0x0 cdw10=0xc2 cdw11=0x0 cdw12=0x0 cdw13=0x0 len=8192 timeout=0 -> -5"),
         "failed to send cmd to device (5): Input/output error\nfailed to query device\n"
         "failed to query device for capacity range\n"},
        {"optane 2700 queried", "pci 8086 2701 8086 3901 010802 0000:3b:00.0\nfeature 0xC2 732566646\n",
         "Capacity: 375GB\n", GF_C2, ""},
        {"optane 4140 not queried",
         "pci 8086 4140 8086 af08 010802 0000:3b:00.0\ntnvmcap 750156374016\nfeature 0xC2 1\n", "Capacity: 750GB\n", "",
         ""},
        {"hgst 64-bit key 5",
         "pci 1c58 0023 1c58 8823 010802 0000:3b:00.0\ntnvmcap 1\n"
         "log_entry 0xC2 8 12 6 4096\nlog_entry 0xC2 20 16 5 3840755982336\n",
         "Capacity: 3840GB\n", HGST_LOG, ""},
        {"hgst swonly 32-bit key 5",
         "pci 1c58 0023 1c58 0023 010802 0000:3b:00.0\ntnvmcap 1\nlog_entry 0xC2 8 12 5 4000000000\n",
         "Capacity: 4GB\n", HGST_LOG, ""},
        {"hgst without key 5: TNVMCAP",
         "pci 1c58 0023 1c58 8823 010802 0000:3b:00.0\ntnvmcap 800000000000\nlog_entry 0xC2 8 12 6 1\n",
         "Capacity: 800GB\n", HGST_LOG, ""},
        {"hgst entry cut by the page end",
         "pci 1c58 0023 1c58 8823 010802 0000:3b:00.0\ntnvmcap 800000000000\n"
         "log_entry 0xC2 8 8176 1 0\nlog_entry 0xC2 8184 16 5 999999999999\n",
         "Capacity: 800GB\n", HGST_LOG, ""},
        {"toshiba opened and restored",
         "pci 1179 010e 1179 0001 010802 0000:3b:00.0\ntnvmcap 1\n"
         "feature_data 0xF7 4 1000000\nfeature_clamp 0xF7 1875385008\n",
         "Capacity: 960GB\n",
         GF_F7 + sf_f7("0") + "feature 0xf7 byte0=0xf7 word4=0x6fc81ab0\n" + GF_F7 + sf_f7("0") +
             "feature 0xf7 byte0=0xf7 word4=0xf4240\n",
         ""},
        {"toshiba prepare refused",
         "pci 1179 010e 1179 0002 010802 0000:3b:00.0\ntnvmcap 480103981056\n"
         "feature_data 0xF7 4 1000000\nfail 0x09 22 0xF7\n",
         "Capacity: 480GB\n", GF_F7 + sf_f7("-22"),
         "failed to send cmd to device (22): Invalid argument\n"
         "failed to set feature 0xf7 for fd N, reason 22 [Invalid argument]\n"
         "failed to prepare the device for max native lba, fd N\nfailed to query device for capacity range\n"},
        {"toshiba restore refused",
         "pci 1179 010e 1179 0001 010802 0000:3b:00.0\ntnvmcap 480103981056\n"
         "feature_data 0xF7 4 1000000\nfail 0x09 22 0xF7 1\n",
         "Capacity: 480GB\n",
         GF_F7 + sf_f7("0") + "feature 0xf7 byte0=0xf7 word4=0xffffffffffffffff\n" + GF_F7 + sf_f7("-22"),
         "failed to send cmd to device (22): Invalid argument\n"
         "failed to set feature 0xf7 for fd N, reason 22 [Invalid argument]\n"
         "failed to restore the device after max native lba\nfailed to query device for capacity range\n"},
        // A Toshiba drive's setting ends as the last "feature" line shows, or as the scenario set it without one.
        {"toshiba current setting rejected: nothing set",
         "pci 1179 010e 1179 0001 010802 0000:3b:00.0\ntnvmcap 480103981056\n"
         "feature_data 0xF7 4 1000000\nstatus 0x0a 0x2 0xF7\n",
         "Capacity: 480GB\n", gf_f7("2"),
         "failed to query device\nfailed to prepare the device for max native lba, fd N\n"
         "failed to query device for capacity range\n"},
        {"toshiba opening rejected",
         "pci 1179 010e 1179 0001 010802 0000:3b:00.0\ntnvmcap 480103981056\n"
         "feature_data 0xF7 4 1000000\nstatus 0x09 0x2 0xF7\n",
         "Capacity: 480GB\n", GF_F7 + sf_f7("2"),
         "failed to set feature 0xf7 for fd N: controller status 0x2\n"
         "failed to prepare the device for max native lba, fd N\nfailed to query device for capacity range\n"},
        {"toshiba restore rejected: left open, reported",
         "pci 1179 010e 1179 0001 010802 0000:3b:00.0\ntnvmcap 480103981056\n"
         "feature_data 0xF7 4 1000000\nfeature_clamp 0xF7 1875385008\nstatus 0x09 0x2 0xF7 1\n",
         "Capacity: 480GB\n", GF_F7 + sf_f7("0") + "feature 0xf7 byte0=0xf7 word4=0x6fc81ab0\n" + GF_F7 + sf_f7("2"),
         "failed to set feature 0xf7 for fd N: controller status 0x2\n"
         "failed to restore the device after max native lba\nfailed to query device for capacity range\n"},
        {"toshiba query fails: restored first",
         "pci 1179 010e 1179 0001 010802 0000:3b:00.0\ntnvmcap 480103981056\n"
         "feature_data 0xF7 4 1000000\nfail 0x0a 5 0xF7 1\n",
         "Capacity: 480GB\n",
         GF_F7 + sf_f7("0") + "feature 0xf7 byte0=0xf7 word4=0xffffffffffffffff\n" + gf_f7("-5") + sf_f7("0") +
             "feature 0xf7 byte0=0xf7 word4=0xf4240\n",
         "failed to send cmd to device (5): Input/output error\nfailed to query device\n"
         "failed to query device for capacity range\n"},
        {"toshiba query fails, restore rejected",
         "pci 1179 010e 1179 0001 010802 0000:3b:00.0\ntnvmcap 480103981056\n"
         "feature_data 0xF7 4 1000000\nfail 0x0a 5 0xF7 1\nstatus 0x09 0x2 0xF7 1\n",
         "Capacity: 480GB\n",
         GF_F7 + sf_f7("0") + "feature 0xf7 byte0=0xf7 word4=0xffffffffffffffff\n" + gf_f7("-5") + sf_f7("2"),
         "failed to send cmd to device (5): Input/output error\n"
         "failed to set feature 0xf7 for fd N: controller status 0x2\n"
         "failed to restore the device after max native lba\nfailed to query device\n"
         "failed to query device for capacity range\n"},
        {"catch-all: TNVMCAP", "pci 144d a808 144d a801 010802 0000:3b:00.0\ntnvmcap 512110190592\n",
         "Capacity: 512GB\n", "", ""},
        {"catch-all: identify controller fails, NCAP",
         "pci 144d a808 144d a801 010802 0000:3b:00.0\nflbas 2\n"
         "fail 0x06 5 1 1\n",
         "Capacity: 4GB\n", "",
         "failed to send cmd to device (5): Input/output error\nfailed to query device\n"
         "failed to identify controller, fd N\n"},
        {"catch-all: identify namespace fails too",
         "pci 144d a808 144d a801 010802 0000:3b:00.0\n"
         "fail 0x06 5 0 1\n",
         "Capacity: 0GB\n", "",
         "failed to send cmd to device (5): Input/output error\nfailed to identify namespace\n"
         "failed to identify namespace, fd N\n"},
        {"catch-all: TNVMCAP high half", "pci 144d a808 144d a801 010802 0000:3b:00.0\ntnvmcap 512110190592 1\n",
         "Capacity: 0GB\n", "", "upper part of tnvmcap is not null! we don't support this scenario\n"},
        {"catch-all: NCAP times block size", "pci 144d a808 144d a801 010802 0000:3b:00.0\nflbas 2\n",
         "Capacity: 4GB\n", "", ""},
    };
    // Each case gets its own rig, so the log and the drive's settings start fresh.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NvmeRig rig(kIdentity + c.scenario);
        ASSERT_TRUE(rig.ready());
        // -q exits 0 in every case here, even when queries fail.
        auto r = rig.run({"-q"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(c.capacity), std::string::npos) << r.out;
        EXPECT_EQ(rig.commands(), c.commands);
        EXPECT_EQ(fd_numbers_hidden(r.err), c.err);
    }
}

// Model and Serial are padded with spaces to 40 and 20 characters ("Model Forty" plus 29),
// Control_ID is cntlid 0x21 in four hex digits, and -e prints the eight EUI-64 bytes. The 0xC2 log
// page has only key 6, so the capacity is TNVMCAP, 400GB.
TEST(FlashprepNvme, QueryLinesAndEui64) {
    REQUIRE_ROOT();
    NvmeRig rig(kIdentity +
                "pci 1c58 0023 1c58 8823 010802 0000:3b:00.0\ntnvmcap 400000000000\nlog_entry 0xC2 8 12 6 1\n");
    ASSERT_TRUE(rig.ready());
    auto q = rig.run({"-q"});
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out,
              "Vendor: HGST\nVID: 1C58\nDID: 0023\nSub VID: 1C58\nSub DID: 8823\n"
              "Model: Model Forty                             \nSerial: SN-0001             \n"
              "Control_ID: 0021\nCapacity: 400GB\n");
    auto e = rig.run({"-e"});
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.out, "01 02 03 04 05 06 07 08\n");
    auto i = rig.run({"-i"});
    EXPECT_EQ(i.out, "1\n");
    // Ids 1c58 0023 1c58 8823 match device_is_Ryv and device_is_Ryv___hgst but not the swonly
    // class, which the capacity cases pair with subsystem id 0023.
    const struct {
        const char* name;
        const char* out;
    } classes[] = {{"device_is_Ryv", "yes\n"},
                   {"device_is_Ryv___hgst", "yes\n"},
                   {"device_is_Ryv___hgst_swonly", "no\n"},
                   {"device_is_nothing", "no\n"}};
    for (const auto& c : classes) {
        auto d = rig.run({"-D", c.name});
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.out, c.out) << c.name;
    }
}

TEST(FlashprepNvme, DeviceDataEdges) {
    REQUIRE_ROOT();
    const std::string intel = "pci 8086 0953 8086 3702 010802 0000:3b:00.0\nfeature 0xC2 1\n";
    const struct {
        const char* what;
        std::string scenario;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"last action counts", intel, {"-s", "-t"}, 0, "120000\n", ""},
        {"missing subsystem vendor reads as FFFF",
         "pci 1d0f cd00 1d0f 0000 010802 0000:3b:00.0\npci_missing subsystem_vendor\n",
         {"-D", "device_is_Ryv___amazon"},
         0,
         "yes\n",
         "error opening block file from sysfs, path /sys/dev/block/"},
        {"missing class reads as FF bytes",
         intel + "pci_missing class\n",
         {"-i"},
         0,
         "0\n",
         "error opening block file from sysfs, path /sys/dev/block/"},
        {"function name is no bus address",
         "pci 8086 0953 8086 3702 010802 pcifn\n",
         {"-q"},
         1,
         "",
         "failed to gather unique pci id from fd N"},
        {"identify completed with an error status",
         intel + "status 0x06 2 1\n",
         {"-q"},
         0,
         "Vendor: Intel\nVID: 8086\nDID: 0953\nSub VID: 8086\nSub DID: 3702\nModel: \nSerial: \nControl_ID: 0000\n"
         "Capacity: 0GB\n",
         ""},
        {"namespace id refused", intel + "fail_id 25\n", {"-q"}, 1, "", "failed to retrieve namespace id"},
        {"namespace without an EUI-64", intel + "eui64 0000000000000000\n", {"-e"}, 0, "00 00 00 00 00 00 00 00\n", ""},
        {"vendor word of Amazon.com, Inc.",
         "pci 1d0f cd00 1d0f cd00 010802 0000:3b:00.0\ntnvmcap 1000000000\n",
         {"-q"},
         0,
         "Vendor: Amazon.com\nVID: 1D0F\nDID: CD00\nSub VID: 1D0F\nSub DID: CD00\nModel: Model Forty" +
             std::string(29, ' ') + "\nSerial: SN-0001" + std::string(13, ' ') + "\nControl_ID: 0021\nCapacity: 1GB\n",
         ""},
        {"identify controller fails",
         intel + "fail 0x06 5 1\n",
         {"-q"},
         1,
         "",
         "failed to send cmd to device (5): Input/output error\nfailed to query device\nfailed to retrieve ctrl data"},
    };
    // With "-s -t" only the last action answers. Standard error is compared as a prefix, since
    // several messages go on with a sysfs path or a system error text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NvmeRig rig(kIdentity + c.scenario);
        ASSERT_TRUE(rig.ready());
        auto r = rig.run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(fd_numbers_hidden(r.err).substr(0, c.err.size()), c.err);
    }
    // With the class file missing, -i reports it three times on standard error, each line ending
    // in "/class".
    NvmeRig rig(kIdentity + intel + "pci_missing class\n");
    ASSERT_TRUE(rig.ready());
    auto r = rig.run({"-i"});
    size_t count = 0;
    for (size_t p = r.err.find("/class\n"); p != std::string::npos; p = r.err.find("/class\n", p + 1)) ++count;
    EXPECT_EQ(count, 3u) << r.err;
}

TEST(FlashprepNvme, UnsupportedDeviceAnswersNothing) {
    REQUIRE_ROOT();
    NvmeRig rig(kIdentity + "pci 144d a808 144d a802 010802 0000:3b:00.0\ntnvmcap 512110190592\n");
    ASSERT_TRUE(rig.ready());
    // Ids 144d a808 144d a802 belong to no class in these tests: every action exits 1 in silence
    // and sends no vendor or format command.
    for (const char* a : {"-q", "-i", "-e", "-s", "-t", "-f"}) {
        auto r = rig.run({a});
        EXPECT_EQ(r.status, 1) << a;
        EXPECT_EQ(r.out, "") << a;
        EXPECT_EQ(r.err, "") << a;
        EXPECT_EQ(rig.commands(), "") << a;
    }
}

// An answer that cannot reach standard output (on /dev/full, or closed) ends with status 1 and one line on
// standard error. -D finds out itself, when it writes its line; the other actions at the end of the run.
TEST(FlashprepNvme, LostAnswerEndsWithStatusOne) {
    REQUIRE_ROOT();
    NvmeRig rig(kIdentity + "pci 8086 0953 8086 3702 010802 0000:3b:00.0\nfeature 0xC2 1\n");
    ASSERT_TRUE(rig.ready());
    const std::vector<std::vector<std::string>> actions = {
        {"-t"}, {"-q"}, {"-s"}, {"-e"}, {"-i"}, {"-D", "device_is_Ryv"}, {"-D", "device_is_nothing"}};
    for (auto [to, text] : tsupport::LOST_STDOUT) {
        for (const auto& a : actions) {
            SCOPED_TRACE(a.back() + " " + text);
            tsupport::RunOptions opt;
            opt.stdout_to = to;
            auto r = rig.run(a, "", opt);
            EXPECT_EQ(r.status, 1);
            // Only -D's message lacks the system error text.
            EXPECT_EQ(r.err, a[0] == "-D" ? std::string("flashprep: write error\n")
                                          : std::string("flashprep: write error: ") + text + "\n");
        }
    }
}

// The time-outs come to 1500 ms per GB for the 8086 2700 drive: 732585168 blocks of 512 bytes are
// 375GB, and 375 * 1500 = 562500. The 8086 0953 drive answers 120000 with a one-block capacity.
TEST(FlashprepNvme, TimeoutAndFormatNeeded) {
    REQUIRE_ROOT();
    const std::string optane = "pci 8086 2700 1028 3900 010802 0000:3b:00.0\nfeature 0xC2 732585168\n";
    const std::string rhel = "NAME=\"Red Hat Enterprise Linux\"\nID=\"rhel\"\n";
    const struct {
        const char* what;
        std::string scenario;
        std::string os_release;
        const char* arg;
        const char* out;
    } cases[] = {
        {"intel timeout", "pci 8086 0953 8086 3702 010802 0000:3b:00.0\nfeature 0xC2 1\n", "", "-t", "120000\n"},
        {"optane timeout", optane, "", "-t", "562500\n"},
        {"intel needs formatting", "pci 8086 0953 8086 3702 010802 0000:3b:00.0\n", "", "-s", "yes\n"},
        {"optane 512 without metadata", optane + "flbas 0\nuname 6.1.0-18-amd64\n", "ID=\"debian\"\n", "-s", "no\n"},
        {"optane with metadata", optane + "flbas 1\nuname 6.1.0-18-amd64\n", "ID=\"debian\"\n", "-s", "yes\n"},
        {"optane, rhel on an old kernel", optane + "flbas 1\nuname 3.10.0-327.el7.x86_64\n", rhel, "-s", "no\n"},
        {"optane, rhel on a new kernel", optane + "flbas 1\nuname 3.10.0-693.el7.x86_64\n", rhel, "-s", "yes\n"},
        {"optane, unquoted fedora", optane + "flbas 1\nuname 3.10.0-327.el7.x86_64\n", "ID=fedora\n", "-s", "yes\n"},
        {"optane, namespace unreadable", optane + "flbas 0\nuname 6.1.0-18-amd64\nfail 0x06 5 0 1\n", "ID=\"debian\"\n",
         "-s", "yes\n"},
        {"optane, namespace rejected: answered from zeros",
         optane + "flbas 1\nuname 6.1.0-18-amd64\nstatus 0x06 0x2 0 1\n", "ID=\"debian\"\n", "-s", "no\n"},
    };
    // For the 8086 2700 drive -s answers yes when the format in use carries metadata and no for
    // plain 512-byte blocks. Under the os-release in rhel, kernel 3.10.0-327 gives no despite
    // metadata, 3.10.0-693 gives yes, and an unquoted other ID gives yes. An unreadable namespace
    // answers yes; one the controller rejects is judged from zeroed data, no.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NvmeRig rig(kIdentity + c.scenario);
        ASSERT_TRUE(rig.ready());
        auto r = rig.run({c.arg}, c.os_release);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
    }
}

// cdw10 0x202 selects format 2, the best, with Secure Erase Settings 1 in bits 9-11. The 8086 4140
// drive gets 0x2 without erase and a time-out of 750GB * 1500 = 1125000; the 8086 0953 drive gets
// 600000. After the format the model rescales ncap to 125000 blocks of 4096, and flashprep asks
// for a partition table re-read.
TEST(FlashprepNvme, Format) {
    REQUIRE_ROOT();
    const std::string intel = "pci 8086 0953 8086 3702 010802 0000:3b:00.0\nfeature 0xC2 1\n";
    const struct {
        const char* what;
        std::string scenario;
        int status;
        std::string commands;
        std::string err;
    } cases[] = {
        {"best format with user data erase", intel, 0,
         format_nvm("0x202", "600000", "0") + "format flbas=2 ncap=125000\nrrpart -> 0\n", ""},
        {"optane: no secure erase, size-based time-out",
         "pci 8086 4140 8086 af08 010802 0000:3b:00.0\ntnvmcap 750156374016\n", 0,
         format_nvm("0x2", "1125000", "0") + "format flbas=2 ncap=125000\nrrpart -> 0\n", ""},
        {"controller rejects the format", intel + "status 0x80 0x10a\n", 1, format_nvm("0x202", "600000", "266"),
         "failed to format device.: controller status 0x10a\n"},
        {"format ioctl fails", intel + "fail 0x80 5\n", 1, format_nvm("0x202", "600000", "-5"),
         "failed to send cmd to device (5): Input/output error\nfailed to format device.: Input/output error\n"},
        {"partition table re-read fails", intel + "fail_rrpart 16\n", 1,
         format_nvm("0x202", "600000", "0") + "format flbas=2 ncap=125000\nrrpart -> -16\n",
         "failed to perform post-format BLKRRPART.: Device or resource busy\n"},
        {"namespace data unreadable", intel + "fail 0x06 5 0\n", 1, "",
         "failed to send cmd to device (5): Input/output error\nfailed to identify namespace\n"
         "failed to retrieve namespace data"},
        {"namespace data unreadable when formatting", intel + "fail 0x06 5 0 1\n", 1, "",
         "failed to send cmd to device (5): Input/output error\nfailed to identify namespace\n"
         "failed to retreive namespace data"},
        {"namespace data rejected when formatting: nothing sent", intel + "flbas 2\nstatus 0x06 0x2 0 1\n", 1, "",
         "failed to retreive namespace data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NvmeRig rig(kIdentity + c.scenario);
        ASSERT_TRUE(rig.ready());
        auto r = rig.run({"-f"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(rig.commands(), c.commands);
        // Cases with an empty err leave standard error unchecked.
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

// count LBA format lines: 0 is 512 bytes, 1 512 bytes with 8 bytes of metadata, the last 4096 bytes and
// the best, the others 512 bytes at a lower performance.
std::string lba_formats(int count) {
    // Formats 0 and 1, then count - 3 more 512-byte ones, then the best, 4096 bytes, at index
    // count - 1. lba_formats(16) gives 2 + 13 + 1 = 16 lines, the best at index 15.
    std::string s = "lbaf 0 9 3\nlbaf 8 9 1\n";
    for (int i = 2; i < count - 1; ++i) s += "lbaf 0 9 3\n";
    return s + "lbaf 0 12 0\n";
}

// One run of an action under the model: its answer (for -q a part of it) and the commands it sent.
struct AnswerCase {
    const char* what;
    std::string scenario;
    const char* arg;
    std::string out;
    std::string commands;
};

// The scenario is used as given, without kIdentity, so each case lists its own ids, ncap and
// formats. For -q only the given line must appear; other actions must print exactly out.
template <size_t N>
void run_answer_cases(const AnswerCase (&cases)[N], const std::string& os_release = "") {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NvmeRig rig(c.scenario);
        ASSERT_TRUE(rig.ready());
        auto r = rig.run({c.arg}, os_release);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        if (std::string(c.arg) == "-q")
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(rig.commands(), c.commands);
    }
}

// An index above 15 is split in cdw10: its low four bits in bits 0-3, the next two in bits 12-13,
// beside 0x200 for the erase. Index 17 = 0x11 gives 0x1 | 0x1000 | 0x200 = 0x1201, 16 gives
// 0x1200, 15 stays 0x20f. The model logs FLBAS with the upper index bits at 5-6, so 17 is 0x21 =
// 33.
TEST(FlashprepNvme, FormatIndexAbove15) {
    REQUIRE_ROOT();
    // ncap 8000 blocks of 512 bytes become 8000 * 512 / 4096 = 1000 after the format.
    const std::string intel = "pci 8086 0953 8086 3702 010802 0000:3b:00.0\nfeature 0xC2 1\nncap 8000\n";
    const std::string optane =
        "pci 8086 2700 1028 3900 010802 0000:3b:00.0\nfeature 0xC2 732585168\n"
        "uname 6.1.0-18-amd64\n";
    const std::string catch_all = "pci 144d a808 144d a801 010802 0000:3b:00.0\nncap 1000000000\n";
    // 17 formats: 0 with metadata, 1-15 of 512 bytes, 16 of 8192 bytes and the best.
    std::string best16 = "lbaf 8 9 1\n";
    for (int i = 1; i < 16; ++i) best16 += "lbaf 0 9 3\n";
    best16 += "lbaf 0 13 0\n";
    // Format 17, and formats 16 and 15 in the smaller lists, are the 4096-byte ones, so each
    // capacity case reads ncap 1000000000 * 4096 = 4096GB only if the upper index bits are used.
    const AnswerCase cases[] = {
        {"18 formats: index 17 in cdw10 bits 0-3 and 12-13", intel + lba_formats(18), "-f", "",
         format_nvm("0x1201", "600000", "0") + "format flbas=33 ncap=1000\nrrpart -> 0\n"},
        {"17 formats: index 16", intel + lba_formats(17), "-f", "",
         format_nvm("0x1200", "600000", "0") + "format flbas=32 ncap=1000\nrrpart -> 0\n"},
        {"16 formats: index 15 as before", intel + lba_formats(16), "-f", "",
         format_nvm("0x20f", "600000", "0") + "format flbas=15 ncap=1000\nrrpart -> 0\n"},
        {"18 formats, best below 16, format 17 in use",
         intel + "lbaf 0 9 3\nlbaf 8 9 1\nlbaf 0 12 0\n" + lba_formats(15) + "flbas 0x21\n", "-f", "",
         format_nvm("0x202", "600000", "0") + "format flbas=2 ncap=8000\nrrpart -> 0\n"},
        {"-s, format 17 in use", optane + lba_formats(18) + "flbas 0x21\n", "-s", "no\n", ""},
        {"-s, 17 formats, best format 16 in use", optane + best16 + "flbas 0x20\n", "-s", "no\n", ""},
        {"-s, 16 formats, format 15 with metadata in use",
         optane + "lbaf 0 9 2\n" + lba_formats(14) + "lbaf 8 9 1\nflbas 0x0f\n", "-s", "yes\n", ""},
        {"capacity, format 17 in use", catch_all + lba_formats(18) + "flbas 0x21\n", "-q", "Capacity: 4096GB\n", ""},
        {"capacity, 17 formats, format 16 in use", catch_all + lba_formats(17) + "flbas 0x20\n", "-q",
         "Capacity: 4096GB\n", ""},
        {"capacity, 16 formats, format 15 in use", catch_all + lba_formats(16) + "flbas 0x0f\n", "-q",
         "Capacity: 4096GB\n", ""},
    };
    // All cases share one os-release text, so only the formats change the -s answers.
    run_answer_cases(cases, "ID=\"debian\"\n");
}

// FLBAS bits 5-6 that form no index of the namespace's formats are reserved: the format in use is the one of
// bits 0-3, for flashprep's answers and for the model's rescaling when it formats.
TEST(FlashprepNvme, FormatIndexBitsBeyondTheFormats) {
    REQUIRE_ROOT();
    const std::string optane_4140 = "pci 8086 4140 8086 af08 010802 0000:3b:00.0\nncap 1000000000\n";
    // Format 1 carries 8 bytes of metadata, so -s answers yes once bits 0-3 pick it.
    const std::string metadata_in_use = optane_4140 + "lbaf 0 9 1\nlbaf 8 9 0\nlbaf 0 12 0\n";
    // Format 0 is the 4096-byte best one and format 1 is 512 bytes. flbas 0x61 puts 3 in bits 5-6,
    // index 0x31 = 49, beyond both, so format 1 is in use. -t then gives 512GB * 1500 = 768000,
    // and -f formats to 0 with that time-out and ncap 1000000000 * 512 / 4096 = 125000000.
    const std::string two_formats = optane_4140 + "lbaf 0 12 0\nlbaf 0 9 1\n";
    // With 16 formats, flbas 0x20 would be index 16, which is absent, so format 0 of 512 bytes is
    // in use: 512GB.
    const std::string catch_all = "pci 144d a808 144d a801 010802 0000:3b:00.0\nncap 1000000000\n";
    const AnswerCase cases[] = {
        {"-s, format 1 with metadata, bit 5", metadata_in_use + "flbas 0x21\n", "-s", "yes\n", ""},
        {"-s, format 1 with metadata, bits 5-6", metadata_in_use + "flbas 0x61\n", "-s", "yes\n", ""},
        {"-t, format 0 of 4096 bytes, bit 5", two_formats + "flbas 0x20\n", "-t", "6144000\n", ""},
        {"-t, format 1 of 512 bytes, bits 5-6", two_formats + "flbas 0x61\n", "-t", "768000\n", ""},
        {"-f, from format 1 of 512 bytes, bits 5-6", two_formats + "flbas 0x61\n", "-f", "",
         format_nvm("0x0", "768000", "0") + "format flbas=0 ncap=125000000\nrrpart -> 0\n"},
        {"-q, 16 formats, bit 5", catch_all + lba_formats(16) + "flbas 0x20\n", "-q", "Capacity: 512GB\n", ""},
    };
    run_answer_cases(cases, "ID=\"debian\"\n");
}

// Data sizes of 2^64 bytes and more: the model rescales the block count cleanly, flashprep reads no capacity.
TEST(FlashprepNvme, DataSizeOf64OrMore) {
    REQUIRE_ROOT();
    // ncap 1000 blocks of 512 bytes, rescaled by the model when it formats.
    const std::string intel = "pci 8086 0953 8086 3702 010802 0000:3b:00.0\nfeature 0xC2 1\nncap 1000\n";
    const std::string catch_all = "pci 144d a808 144d a801 010802 0000:3b:00.0\n";
    // 1000 * 512 / 2^64 rounds down to ncap 0, and from 2^200-byte blocks the count stops at 2^64
    // - 1 = 18446744073709551615. ncap 0x10000000100000 * 4096 is 2^64 + 2^32, which does not fit,
    // so the capacity reads 0GB. 0xFFFFFFFFFFFFF * 4096 = 2^64 - 4096 bytes still fits:
    // 18446744073GB.
    const AnswerCase cases[] = {
        {"format to 2^64-byte blocks", intel + "lbaf 0 9 2\nlbaf 0 64 0\n", "-f", "",
         format_nvm("0x201", "600000", "0") + "format flbas=1 ncap=0\nrrpart -> 0\n"},
        {"format from 2^200-byte blocks", intel + "lbaf 0 9 0\nlbaf 0 200 2\nflbas 1\n", "-f", "",
         format_nvm("0x200", "600000", "0") + "format flbas=0 ncap=18446744073709551615\nrrpart -> 0\n"},
        {"format from 2^64-byte blocks of an empty namespace", intel + "ncap 0\nlbaf 0 9 0\nlbaf 0 64 2\nflbas 1\n",
         "-f", "", format_nvm("0x200", "600000", "0") + "format flbas=0 ncap=0\nrrpart -> 0\n"},
        {"capacity of 2^64-byte blocks", catch_all + "ncap 1\nlbaf 0 64 0\n", "-q", "Capacity: 0GB\n", ""},
        {"capacity beyond 64 bits", catch_all + "ncap 0x10000000100000\nlbaf 0 12 0\n", "-q", "Capacity: 0GB\n", ""},
        {"capacity just within 64 bits", catch_all + "ncap 0xFFFFFFFFFFFFF\nlbaf 0 12 0\n", "-q",
         "Capacity: 18446744073GB\n", ""},
    };
    run_answer_cases(cases);
}

}  // namespace
