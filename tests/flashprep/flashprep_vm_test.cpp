// flashprep against the real kernel NVMe driver: a QEMU guest (tests/standins/vm/run-vm) with an emulated
// NVMe disk whose PCI ids are dressed as a supported device.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "proc.h"

namespace {

// Modules of the kernel package that the NVMe driver needs, in load order.
const char* const MODULES[] = {
    "crypto/crct10dif_common",       "crypto/crct10dif_generic", "lib/crc-t10dif", "lib/crc64",
    "crypto/crc64_rocksoft_generic", "lib/crc64-rocksoft",       "block/t10-pi",   "drivers/nvme/host/nvme-core",
    "drivers/nvme/host/nvme"};

// Guest command: waits for the namespace, binds supported PCI ids over the function's sysfs files and
// runs each step between FP-BEGIN and FP-END markers.
const char GUEST[] = R"(
n=0
while [ ! -b /dev/nvme0n1 ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n + 1)); done

step() {
  name=$1; shift
  echo "FP-BEGIN $name"
  "$@" >/tmp/out 2>/tmp/err
  rc=$?
  cat /tmp/out; echo; echo "FP-ERR"
  cat /tmp/err; echo; echo "FP-END $name rc=$rc"
}

pci=$(readlink -f /sys/block/nvme0n1/device/device)
mkdir -p /tmp/ids
for id in vendor=0x144d device=0xa808 subsystem_vendor=0x144d subsystem_device=0xa801; do
  echo "${id#*=}" > "/tmp/ids/${id%%=*}"
  mount --bind "/tmp/ids/${id%%=*}" "$pci/${id%%=*}"
done

fp=/bin/flashprep
step query $fp -q /dev/nvme0n1
step nvme $fp -i /dev/nvme0n1
step eui $fp -e /dev/nvme0n1
step timeout $fp -t /dev/nvme0n1
step needed $fp -s /dev/nvme0n1
step lbs-before cat /sys/block/nvme0n1/queue/logical_block_size
printf 'o\nn\np\n1\n\n+4M\nw\n' | fdisk /dev/nvme0n1 >/dev/null 2>&1
blockdev --rereadpt /dev/nvme0n1
step part-before ls /sys/block/nvme0n1
step partition $fp -q /dev/nvme0n1p1
mkswap /dev/nvme0n1p1 >/dev/null 2>&1
swapon /dev/nvme0n1p1
step busy $fp -f /dev/nvme0n1
swapoff /dev/nvme0n1p1
step format $fp -f /dev/nvme0n1
step lbs-after cat /sys/block/nvme0n1/queue/logical_block_size
step part-after ls /sys/block/nvme0n1
echo "FP-DONE"
)";

// One parsed guest step: the command's stdout and stderr as printed between the markers, and its
// exit code. rc starts at -1 and stays there only for a default-constructed entry.
struct step_result {
    std::string out, err;
    int rc = -1;
};

// The steps the guest ran, parsed from its console: FP-BEGIN name, output, FP-ERR, errors, FP-END name rc=N.
std::map<std::string, step_result> parse_steps(const std::string& console) {
    std::map<std::string, step_result> steps;
    // Each search resumes one character past the last FP-BEGIN found, so a block whose markers
    // cannot be matched is skipped and the scan goes on to the next step.
    for (size_t pos = console.find("FP-BEGIN "); pos != std::string::npos; pos = console.find("FP-BEGIN ", pos + 1)) {
        size_t name_end = console.find('\n', pos);
        if (name_end == std::string::npos) break;
        // 9 is the length of "FP-BEGIN ". For example, "FP-BEGIN eui\n" at pos 0 has name_end 12,
        // so substr(9, 3) gives "eui".
        const std::string name = console.substr(pos + 9, name_end - pos - 9);
        size_t err_mark = console.find("\nFP-ERR\n", name_end);
        // The end marker carries this step's own name followed by " rc=", so "part" could never
        // close "part-before", and another step's FP-END cannot end this block.
        size_t end_mark = console.find("\nFP-END " + name + " rc=", name_end);
        // An FP-ERR found after this step's FP-END belongs to a later step, so the half-matched
        // block is dropped.
        if (err_mark == std::string::npos || end_mark == std::string::npos || err_mark > end_mark) continue;
        step_result r;
        // The guest echoes an extra newline after the output, and the "\nFP-ERR\n" search consumes
        // it. An output of "1\n" is therefore kept as exactly "1\n", and an empty output gives an
        // empty string.
        r.out = console.substr(name_end + 1, err_mark - name_end - 1);
        // 8 is the length of "\nFP-ERR\n"; err takes the same trailing-newline treatment as out.
        r.err = console.substr(err_mark + 8, end_mark - err_mark - 8);
        // The offset skips "\nFP-END " (8 characters), the name and " rc=" (4). For "busy" that is
        // 8 + 4 + 4 = 16 characters, and atoi then reads the digits up to the newline.
        r.rc = std::atoi(console.c_str() + end_mark + 8 + name.size() + 4);
        // A step name seen twice keeps only its last result.
        steps[name] = r;
    }
    return steps;
}

TEST(FlashprepVm, KernelDriverEndToEnd) {
    tsupport::TempDir dir;
    const std::string disk = dir / "disk.img";
    tsupport::write_file(disk, "");
    // This is a sparse 3 GiB raw image behind the emulated namespace; the query step expects
    // "Capacity: 3GB" from it.
    std::filesystem::resize_file(disk, 3ull << 30);
    std::vector<std::string> argv{tsupport::source_path("tests/standins/vm/run-vm"),
                                  "--cache",
                                  FLASHPREP_VM_CACHE,
                                  "--mem",
                                  "512M",
                                  "--timeout",
                                  "120",
                                  "--copy",
                                  tsupport::bin("flashprep")};
    // Each module becomes its own --module pair, keeping the load order of MODULES.
    for (const char* m : MODULES) argv.insert(argv.end(), {"--module", m});
    // Each QEMU argument travels as a separate --qemu pair. The serial FPVM0001 and the EUI-64 set
    // here are what the query and eui steps must print back.
    for (const std::string& q :
         {std::string("-drive"), "file=" + disk + ",if=none,id=nvm,format=raw", std::string("-device"),
          std::string("nvme,serial=FPVM0001,id=ctrl"), std::string("-device"),
          std::string("nvme-ns,bus=ctrl,drive=nvm,eui64=0x0102030405060708")})
        argv.insert(argv.end(), {"--qemu", q});
    // The guest script goes last, after all the options.
    argv.push_back(GUEST);
    auto vm = tsupport::run(argv);
    // Status 126 from run-vm skips the test with its stderr as the reason, except under CI, where
    // the same status fails it.
    if (vm.status == 126) {
        if (tsupport::in_ci()) FAIL() << vm.err;
        GTEST_SKIP() << vm.err;
    }
    ASSERT_EQ(vm.status, 0) << vm.out << vm.err;
    // The guest echoes FP-DONE only after its last command, so this proves the whole script ran.
    ASSERT_NE(vm.out.find("FP-DONE"), std::string::npos) << vm.out;
    auto steps = parse_steps(vm.out);

    // out is compared whole, or when prefix is set only over its first out.size() characters.
    // query uses the prefix because more lines follow; those are checked separately below.
    const struct {
        const char* step;
        int rc;
        std::string out;  // whole output, or its start when prefix is set
        bool prefix;
        std::string err;
    } want[] = {
        {"query", 0, "Vendor: Samsung\nVID: 144D\nDID: A808\nSub VID: 144D\nSub DID: A801\nModel: QEMU NVMe Ctrl", true,
         ""},
        {"nvme", 0, "1\n", false, ""},
        {"eui", 0, "01 02 03 04 05 06 07 08\n", false, ""},
        {"timeout", 0, "120000\n", false, ""},
        {"needed", 0, "yes\n", false, ""},
        {"lbs-before", 0, "512\n", false, ""},
        {"partition", 1, "", false, "error: device is a partition, not a whole namespace\n"},
        {"busy", 1, "", false, "error opening nvme dev node: Device or resource busy\n"},
        {"format", 0, "", false, ""},
        {"lbs-after", 0, "4096\n", false, ""},
    };
    for (const auto& w : want) {
        SCOPED_TRACE(w.step);
        // Asserting first matters because steps[] would otherwise insert an empty result with rc
        // -1.
        ASSERT_TRUE(steps.count(w.step)) << vm.out;
        const step_result& r = steps[w.step];
        EXPECT_EQ(r.rc, w.rc);
        // substr(0, n) on a shorter output returns the whole of it, so a truncated output fails
        // the comparison instead of throwing.
        EXPECT_EQ(w.prefix ? r.out.substr(0, w.out.size()) : r.out, w.out);
        EXPECT_EQ(r.err, w.err);
    }
    // The expected serial is padded with spaces to 20 characters, the width of the NVMe serial
    // field.
    EXPECT_NE(steps["query"].out.find("\nSerial: FPVM0001            \nControl_ID: 0000\nCapacity: 3GB\n"),
              std::string::npos)
        << steps["query"].out;
    // The partition made by fdisk must show before the format and be gone after it, alongside
    // logical_block_size going from 512 to 4096.
    EXPECT_NE(steps["part-before"].out.find("nvme0n1p1"), std::string::npos);
    EXPECT_EQ(steps["part-after"].out.find("nvme0n1p1"), std::string::npos);
}

}  // namespace
