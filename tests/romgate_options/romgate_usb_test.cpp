// romgate -H and -E against the hwi device model: the controllers' unbind and bind writes in order with
// the register accesses, the driver list and the expose commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hwi_scenario.h"
#include "hwirig.h"
#include "proc.h"

namespace {

// SMBIOS OEM strings that list the boot device's two controllers.
const std::string kDmi =
    "Handle 0x0B00, DMI type 11, 5 bytes\nOEM Strings\n\tString 1: (system)\n"
    "\tString 2: 0000:00:1d.0 0000:00:14.0\n\tString 3: =\n\n";

// A hwi device on the boards the topology word gives, with both controllers bound to their drivers.
std::string scenario(const std::string& topology, const std::string& extra = "") {
    // The regions are passed in this order to the shared scenario builder, which turns them and
    // the lines into the device description text.
    tsupport::HwiScenario sc;
    sc.regions = {tsupport::kHwiRegisters, tsupport::kHwiUnused, tsupport::kHwiWindow};
    // Offset 0x10 takes the topology word, and both controllers start bound in the same order as
    // the OEM string; extra lines come last so a case can add drivers or failures.
    sc.lines = "reg 0x10 " + topology + "\ndriver ehci-pci 0000:00:1d.0\ndriver xhci_hcd 0000:00:14.0\n" + extra;
    return sc.text();
}

// The topology the cases call four boards; with it -H lists both drivers of kList, unlike
// 0x80000005, which lists one position.
const std::string kFourBoards = "0x80000305";

struct UsbRig {
    // The OEM strings file is written before any run, so every run of this rig reads the same
    // controller addresses.
    explicit UsbRig(const std::string& sc) : rig(sc) { tsupport::write_file(rig.path("dmi.txt"), kDmi); }
    tsupport::RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv = {tsupport::bin("romgate")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> tb = {"--env", "MARROW_DMI=" + rig.path("dmi.txt")};
        // Each extra variable gets its own "--env" flag, after MARROW_DMI.
        for (const auto& e : env) tb.insert(tb.end(), {"--env", e});
        return rig.run(argv, {}, tb);
    }
    // The log without the start-up lines (topology read and pinning).
    std::vector<std::string> actions() const {
        auto all = rig.log_lines();
        // Clamped so a log shorter than two lines gives an empty list instead of starting past the
        // end; with one line, begin()+1 equals end().
        return std::vector<std::string>(all.begin() + (all.size() < 2 ? all.size() : 2), all.end());
    }
    hwirig::Rig rig;
};

// Expected -H output: a heading line, then each listed driver followed by a comma.
const std::string kList = "\n vfd controller type list \nehci-pci,xhci_hcd,\n\n";

struct HideCase {
    const char* name;
    std::string topology;
    std::string extra;
    std::vector<std::string> env;
    std::string out;
    std::vector<std::string> log;
    // Empty by default, so only a case that expects a report on standard error sets it.
    std::string err = "";
};

// gtest then prints just the case name when a parameterised case fails.
void PrintTo(const HideCase& c, std::ostream* os) { *os << c.name; }

class Hide : public ::testing::TestWithParam<HideCase> {};

TEST_P(Hide, UnbindsAndListsTheDrivers) {
    REQUIRE_ROOT();
    const HideCase& c = GetParam();
    UsbRig u(scenario(c.topology, c.extra));
    auto r = u.run({"-H"}, c.env);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(u.actions(), c.log);
}

// Both controllers are unbound in the OEM string's order, and each write returns 0.
const std::vector<std::string> kUnbindBoth = {"unbind ehci-pci 0000:00:1d.0 = 0", "unbind xhci_hcd 0000:00:14.0 = 0"};

INSTANTIATE_TEST_SUITE_P(
    Romgate, Hide,
    ::testing::Values(
        HideCase{"four_boards", kFourBoards, "", {}, kList, kUnbindBoth},
        HideCase{"one_board_lists_one_position",
                 "0x80000005",
                 "",
                 {},
                 "\n vfd controller type list \nehci-pci,\n\n",
                 kUnbindBoth},
        HideCase{"board_count_beyond_the_slots", "0x8000c705", "", {}, kList, kUnbindBoth},
        // An unbind file that cannot be written is reported on standard error and fails nothing.
        HideCase{"unbind_write_fails",
                 kFourBoards,
                 "driver-fails ehci-pci unbind 16\n",
                 {},
                 kList,
                 {"unbind ehci-pci 0000:00:1d.0 = -16", "unbind xhci_hcd 0000:00:14.0 = 0"},
                 "unable to write 0000:00:1d.0 to /sys/bus/pci/drivers/ehci-pci/unbind: Device or resource busy\n"}),
    [](const ::testing::TestParamInfo<HideCase>& i) { return std::string(i.param.name); });

// A driver that cannot be looked up fails the unbind: reported with the address, unless forced.
TEST(HideLookup, FailureIsReportedUnlessForced) {
    REQUIRE_ROOT();
    struct {
        std::vector<std::string> env;
        std::string out;
    } cases[] = {
        {{}, "get_vfd_controller_type : popen err\n\nunbind failed\n0000:00:1d.0\n"},
        {{"FORCE=yes"}, "get_vfd_controller_type : popen err\n\n vfd controller type list \n\n\n"},
    };
    for (const auto& c : cases) {
        UsbRig u(scenario(kFourBoards));
        // Without the fixture's driver directory the lookup fails, so no unbind is logged; with
        // FORCE=yes the list comes out empty rather than reporting the address.
        std::filesystem::remove_all(u.rig.path("fixture/pci/drivers"));
        auto r = u.run({"-H"}, c.env);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(u.actions(), std::vector<std::string>{});
    }
}

// These command writes, values 5 and 6 at 0x0b8, precede the binds; the engine answers both with
// status 0.
const std::vector<std::string> kExposeCmds = {"W 0x0b8 4 0x00000005", "W 0x0b8 4 0x00000006"};

TEST(Expose, GivenDriversBindWithoutALookup) {
    REQUIRE_ROOT();
    UsbRig u(scenario(kFourBoards, "driver uhci_hcd\n"));
    // -H runs first so both controllers are unbound before -E binds them.
    ASSERT_EQ(u.run({"-H"}).out, kList);
    auto r = u.run({"-E=uhci_hcd,ehci-pci"});
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> want = kExposeCmds;
    // Names in -E bind to the controllers by position: the first to 0000:00:1d.0 and the second to
    // 0000:00:14.0, even though uhci_hcd was declared without an address.
    want.insert(want.end(), {"bind uhci_hcd 0000:00:1d.0 = 0", "bind ehci-pci 0000:00:14.0 = 0"});
    EXPECT_EQ(u.actions(), want);
}

TEST(Expose, BoundControllerIsReportedAndTheRunStillEndsWith0) {
    REQUIRE_ROOT();
    UsbRig u(scenario(kFourBoards));
    // Without a prior -H, 0000:00:1d.0 is still bound, so the bind write fails with "busy"; it is
    // reported on standard error and the status stays 0.
    auto r = u.run({"-E=xhci_hcd"});
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.err, "unable to write 0000:00:1d.0 to /sys/bus/pci/drivers/xhci_hcd/bind: Device or resource busy\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Expose, HideThenExposeGivesEachControllerItsDriverBack) {
    REQUIRE_ROOT();
    UsbRig u(scenario(kFourBoards));
    ASSERT_EQ(u.run({"-H"}).out, kList);
    // With no driver list, --Expose binds each controller back to the driver -H unbound from it.
    auto r = u.run({"--Expose"});
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> want = kExposeCmds;
    want.insert(want.end(), {"bind ehci-pci 0000:00:1d.0 = 0", "bind xhci_hcd 0000:00:14.0 = 0"});
    EXPECT_EQ(u.actions(), want);
}

}  // namespace
