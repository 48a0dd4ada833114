// flashprep against the real kernel NVMe driver: a QEMU guest with an emulated NVMe disk (vm/flashprep-vm).
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "proc.hpp"

namespace {

// One guest step: out is the text before FP-ERR, err the text between FP-ERR and FP-END, rc the
// number after rc=.
struct step_result {
    std::string out, err;
    int rc = -1;
};

// The steps the guest ran, parsed from its console: FP-BEGIN name, output, FP-ERR, errors, FP-END name rc=N.
std::map<std::string, step_result> parse_steps(std::string console) {
    std::erase(console, '\r');  // the guest's serial console ends lines with CR LF
    std::map<std::string, step_result> steps;
    // Searching again from pos + 1 moves on to the next FP-BEGIN.
    for (size_t pos = console.find("FP-BEGIN "); pos != std::string::npos; pos = console.find("FP-BEGIN ", pos + 1)) {
        size_t name_end = console.find('\n', pos);
        if (name_end == std::string::npos) break;
        // 9 is the length of "FP-BEGIN ".
        const std::string name = console.substr(pos + 9, name_end - pos - 9);
        size_t err_mark = console.find("\nFP-ERR\n", name_end);
        size_t end_mark = console.find("\nFP-END " + name + " rc=", name_end);
        // A step missing either marker, or whose next FP-ERR comes after its FP-END, is skipped.
        if (err_mark == std::string::npos || end_mark == std::string::npos || err_mark > end_mark) continue;
        step_result r;
        r.out = console.substr(name_end + 1, err_mark - name_end - 1);
        r.err = console.substr(err_mark + 8, end_mark - err_mark - 8);
        // The rc digits follow "\nFP-END " (8 characters), the name and " rc=" (4); for "nvme"
        // that is end_mark + 16, and atoi stops at the newline.
        r.rc = std::atoi(console.c_str() + end_mark + 8 + name.size() + 4);
        // A repeated step name keeps its last run.
        steps[name] = r;
    }
    return steps;
}

TEST(VpciFlashprepVm, KernelDriverEndToEnd) {
    tsupport::TempDir dir;
    auto vm = tsupport::run({tsupport::source_path("tests/vpci/vm/flashprep-vm"), tsupport::bin("flashprep"),
                             dir / "work", FLASHPREP_VM_CACHE});
    // Status 77 from the script is taken as a skip, except inside CI, where it fails the test.
    if (vm.status == 77) {
        if (tsupport::in_ci()) FAIL() << vm.err;
        GTEST_SKIP() << vm.err;
    }
    ASSERT_EQ(vm.status, 0) << vm.out << vm.err;
    ASSERT_NE(vm.out.find("FP-DONE"), std::string::npos) << vm.out;
    auto steps = parse_steps(vm.out);

    const struct {
        const char* step;
        int rc;
        // query output is compared by its start here and by its serial, control id and capacity
        // lines below.
        std::string out;   // whole output, or its start when prefix is set
        bool prefix;
        std::string err;
    } want[] = {
        {"query", 0, "Vendor: Samsung\nVID: 144D\nDID: A808\nSub VID: 144D\nSub DID: A801\nModel: QEMU NVMe Ctrl", true, ""},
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
        ASSERT_TRUE(steps.count(w.step)) << vm.out;
        // count was checked above, so operator[] inserts nothing here.
        const step_result& r = steps[w.step];
        EXPECT_EQ(r.rc, w.rc);
        EXPECT_EQ(w.prefix ? r.out.substr(0, w.out.size()) : r.out, w.out);
        EXPECT_EQ(r.err, w.err);
    }
    EXPECT_NE(steps["query"].out.find("\nSerial: FPVM0001            \nControl_ID: 0000\nCapacity: 3GB\n"),
              std::string::npos)
        << steps["query"].out;
    // The partition is present before the format and gone after it.
    EXPECT_NE(steps["part-before"].out.find("nvme0n1p1"), std::string::npos);
    EXPECT_EQ(steps["part-after"].out.find("nvme0n1p1"), std::string::npos);
}

}  // namespace
