// Unit tests of the parts of the vfd unit that no program reaches on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "output_capture.h"
#include "vfd.h"

namespace {

using Addrs = std::vector<std::string>;

// vfd_list_addresses takes the blank-separated words before the first comma; doubled blanks add no
// empty entry, text after the comma is ignored, and text with no comma is taken whole.
TEST(VfdListAddresses, WordsBeforeTheCommaAtBlanks) {
    struct {
        const char* text;
        Addrs want;
    } cases[] = {
        {"0000:00:1d.0 0000:00:1a.0 ,\n", {"0000:00:1d.0", "0000:00:1a.0"}},
        {" ,\n", {}},
        {"", {}},
        {"0000:00:1d.0  0000:00:14.0 ,x 0000:00:02.0", {"0000:00:1d.0", "0000:00:14.0"}},
        {"0000:00:1d.0", {"0000:00:1d.0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(vfd_list_addresses(c.text), c.want) << c.text;
}

// A name is returned only for a line with the given address that says "deregistered"; of two
// recognised names the leftmost wins, and an unrecognised one such as ohci-pci gives the empty
// string.
TEST(VfdKernelLog, LeftmostKnownDriverOfADeregisteredLine) {
    const std::string a = "0000:00:1d.0";
    struct {
        const char* line;
        const char* want;
    } cases[] = {
        {"[ 1.0] ehci-pci 0000:00:1d.0: USB bus 2 deregistered\n", "ehci-pci"},
        {"[ 1.0] uhci_hcd xhci_hcd 0000:00:1d.0: deregistered\n", "uhci_hcd"},
        {"[ 1.0] xhci_hcd 0000:00:1d.0: remove, state 4\n", ""},
        {"[ 1.0] xhci_hcd 0000:00:1a.0: USB bus 1 deregistered\n", ""},
        {"[ 1.0] ohci-pci 0000:00:1d.0: USB bus 1 deregistered\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(vfd_driver_in_log_line(c.line, a), c.want) << c.line;
}

// Only a single path component that is neither empty, "." nor ".." is usable.
TEST(VfdNames, UsableOnlyAsOnePathComponent) {
    EXPECT_EQ(vfd_name_usable("xhci_hcd"), 1);
    for (const char* bad : {"", ".", "..", "a/b", "/"}) EXPECT_EQ(vfd_name_usable(bad), 0) << bad;
}

// A name over VFD_NAME_MAX (8) characters is reported on stderr and leaves the slot as it was;
// exactly 8 characters, as in ehci-pci, are stored.
TEST(VfdNames, OverLongNameIsReportedAndNotStored) {
    char slot[VFD_NAME_MAX + 1] = "old";
    int rc = 0;
    tsupport::printed p = tsupport::printed_by([&] { rc = vfd_store_name(slot, "xhci_hcd_x"); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(p.err, "driver name xhci_hcd_x is longer than 8 characters\n");
    EXPECT_EQ(p.out, "");
    EXPECT_STREQ(slot, "old");
    EXPECT_EQ(vfd_store_name(slot, "ehci-pci"), 0);
    EXPECT_STREQ(slot, "ehci-pci");
}

TEST(VfdDriverList, NamesFillSlotsInOrderSkippingEmptyPieces) {
    // The slots are global, so each test clears them first.
    memset(vfd_driver_slots, 0, sizeof vfd_driver_slots);
    parse_vfd_driver_list(nullptr);
    EXPECT_STREQ(vfd_driver_slots[0], "");
    // Empty pieces between commas take no slot.
    parse_vfd_driver_list("xhci_hcd,,ehci-pci,");
    EXPECT_STREQ(vfd_driver_slots[0], "xhci_hcd");
    EXPECT_STREQ(vfd_driver_slots[1], "ehci-pci");
    EXPECT_STREQ(vfd_driver_slots[2], "");

    memset(vfd_driver_slots, 0, sizeof vfd_driver_slots);
    // Unlike vfd_store_name, the list parser keeps the first 8 characters of an over-long name
    // after reporting it.
    tsupport::printed p = tsupport::printed_by([] { parse_vfd_driver_list("uhci_hcd_long,xhci_hcd"); });
    EXPECT_EQ(p.err, "driver name uhci_hcd_long is longer than 8 characters\n");
    EXPECT_EQ(p.out, "");
    EXPECT_STREQ(vfd_driver_slots[0], "uhci_hcd");
    EXPECT_STREQ(vfd_driver_slots[1], "xhci_hcd");
}

// Of 70 names the 64th, d63, reaches the last slot, index 63.
TEST(VfdDriverList, AtMostSixtyFourSlots) {
    memset(vfd_driver_slots, 0, sizeof vfd_driver_slots);
    std::string list;
    for (int i = 0; i < 70; ++i) list += "d" + std::to_string(i) + ",";
    parse_vfd_driver_list(list.c_str());
    EXPECT_STREQ(vfd_driver_slots[63], "d63");
}

// vfd_not_forced returns 0 only when FORCE is exactly yes or YES; unset, empty, other spellings
// and a trailing blank all give 1.
TEST(VfdForce, OnlyExactYesSpellings) {
    struct {
        const char* value;  // null: unset
        int want;
    } cases[] = {{nullptr, 1}, {"", 1}, {"yes", 0}, {"YES", 0}, {"Yes", 1}, {"y", 1}, {"yes ", 1}, {"1", 1}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("FORCE", c.value, 1);
        else
            unsetenv("FORCE");
        EXPECT_EQ(vfd_not_forced(), c.want) << (c.value ? c.value : "(unset)");
    }
    // Unset so later tests run without FORCE.
    unsetenv("FORCE");
}

}  // namespace
