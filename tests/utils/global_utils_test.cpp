// The file tests and the device test of global_utils, which no firmware tool reaches on its own.
#include "global_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "proc.h"

namespace {

// A directory does not count as an existing file, and a missing path gives 0 rather than an error.
TEST(GlobalUtils, FileTests) {
    tsupport::TempDir dir;
    std::string file = dir / "f";
    tsupport::write_file(file, "x");
    EXPECT_EQ(is_directory(dir.path().c_str()), 1);
    EXPECT_EQ(is_directory(file.c_str()), 0);
    EXPECT_EQ(is_existing_file(file.c_str()), 1);
    EXPECT_EQ(is_existing_file(dir.path().c_str()), 0);
    EXPECT_EQ(is_existing_file((dir / "missing").c_str()), 0);
}

// is_hwi_device takes the parent path and one entry name, then reads that entry's vendor and
// device files. The cases show that hex with 0x, with leading zeros, in upper case or without a
// newline all match. An empty or missing file gives 0.
TEST(GlobalUtils, DeviceTestReadsVendorAndDeviceAsHex) {
    tsupport::TempDir dir;
    const struct {
        const char* vendor;  // nullptr: no vendor file
        const char* device;
        int expected;
    } cases[] = {
        {"0x4e2c\n", "0x1010\n", 1}, {"0x4e2c\n", "0x1011\n", 1}, {"004e2c\n", "0x1010\n", 1},
        {"4E2C", "1011", 1},         {"0x4e2c\n", "0x1012\n", 0}, {"0x8086\n", "0x1010\n", 0},
        {"0x4e2c\n", "", 0},         {"", "0x1010\n", 0},         {nullptr, "0x1010\n", 0},
    };
    // n gives each case its own subdirectory, e0, e1 and so on, so no case sees another case's
    // files.
    int n = 0;
    for (const auto& c : cases) {
        std::string entry = "e" + std::to_string(n++);
        mkdir((dir / entry).c_str(), 0755);
        if (c.vendor) tsupport::write_file(dir / entry + "/vendor", c.vendor);
        tsupport::write_file(dir / entry + "/device", c.device);
        EXPECT_EQ(is_hwi_device(dir.path().c_str(), entry.c_str()), c.expected)
            << (c.vendor ? c.vendor : "(none)") << " " << c.device;
    }
}

}  // namespace
