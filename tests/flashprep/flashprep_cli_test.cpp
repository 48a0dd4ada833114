// flashprep end to end: command line, -V classification, and devices that must be refused.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loop_device.h"
#include "proc.h"

namespace {

using tsupport::run;

// Path of the built flashprep binary; getopt's messages begin with argv[0], so it also prefixes
// the expected option errors.
std::string flashprep() { return tsupport::bin("flashprep"); }

// err holds only the start of standard error, since some messages go on with an error text from
// the system.
struct cli_case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // start of standard error
};

TEST(FlashprepCli, UsageAndDeviceChecks) {
    tsupport::TempDir dir;
    tsupport::write_file(dir / "plain", "not a device");
    const std::string V = "8086 0953 8086 3702 010802 none";
    // Without a device or an action, or with a missing path, flashprep stops with status 1. -V
    // answers from its description alone: with a regular file named, or with an unknown option
    // after it, it prints "1" with status 0. Each action given a regular file is refused as not a
    // block device.
    const cli_case cases[] = {
        {{}, 1, "", "error: dev name or/and action missing: "},
        {{"-s"}, 1, "", "error: dev path not found!: "},
        {{dir / "plain"}, 1, "", "error: dev name or/and action missing: "},
        {{"-s", dir / "missing"}, 1, "", "error: dev path not found!: No such file or directory\n"},
        {{"-x", dir / "plain"}, 1, "", flashprep() + ": invalid option -- 'x'\n"},
        {{"-D"}, 1, "", flashprep() + ": option requires an argument -- 'D'\n"},
        {{"-V"}, 1, "", flashprep() + ": option requires an argument -- 'V'\n"},
        {{"-s", "-V", V, dir / "plain"}, 0, "1", ""},
        {{"-V", V, "-x", "-q"}, 0, "1", ""},
        {{dir / "plain", "-t"}, 1, "", "error: device is not a block device\n"},
        {{"-s", dir / "plain"}, 1, "", "error: device is not a block device\n"},
        {{"-f", dir / "plain"}, 1, "", "error: device is not a block device\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{flashprep()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = run(argv);
        // Failures are labelled by the first argument, or "(none)" for the empty command line.
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << what;
    }
    // No case writes to the regular file.
    EXPECT_EQ(tsupport::read_file(dir / "plain"), "not a device");
}

// -V's answer that cannot reach standard output (on /dev/full, or closed): status 1 and one line on
// standard error.
TEST(FlashprepCli, LostClassificationEndsWithStatusOne) {
    // Each LOST_STDOUT entry pairs a destination for standard output with the system error text
    // expected for it.
    for (auto [to, text] : tsupport::LOST_STDOUT) {
        // Both descriptions are tried, so the failure does not hang on which answer was to be
        // printed.
        for (const char* v : {"8086 0953 8086 3702 010802 none", "1234 5678 1234 5678 010802 none"}) {
            tsupport::RunOptions opt;
            opt.stdout_to = to;
            auto r = run({flashprep(), "-V", v}, opt);
            EXPECT_EQ(r.status, 1) << v << " " << text;
            EXPECT_EQ(r.err, std::string("flashprep: write error: ") + text + "\n") << v;
        }
    }
}

TEST(FlashprepCli, ClassifiesDescriptions) {
    tsupport::TempDir dir;
    // A 256-byte file with byte 14 set to 0x81; the description naming its path as last field
    // classifies as 1, while the same ids with no path, or with a 5000-character one, give 0.
    std::string bridge(256, '\0');
    bridge[14] = static_cast<char>(0x81);
    tsupport::write_file(dir / "config", bridge);
    const struct {
        std::string desc;
        const char* out;
    } cases[] = {
        {"8086 0953 8086 3702 010802 none", "1"},
        {"00000000008086 0953 8086 3702 010802 none", "1"},
        {"8086 0953 8086 3702 " + std::string(40, '0') + "10802 none", "1"},
        {"15AD 0405 0000 0000 030000 none", "1"},
        {"8086 1237 1AF4 1100 060000 none", "1"},
        {"8086 1237 1AF4 1100 050000 none", "0"},
        {"1234 5678 0 0 050000 " + (dir / "config"), "1"},
        {"1234 5678 0 0 050000", "0"},
        {"1234 5678 0 0 050000 /" + std::string(5000, 'p'), "0"},
    };
    // Every description is answered with status 0 and nothing on standard error, even when the
    // answer is 0; only the first 60 characters label a failure.
    for (const auto& c : cases) {
        auto r = run({flashprep(), "-V", c.desc});
        EXPECT_EQ(r.status, 0) << c.desc.substr(0, 60);
        EXPECT_EQ(r.out, c.out) << c.desc.substr(0, 60);
        EXPECT_EQ(r.err, "");
    }
}

TEST(FlashprepCli, BlockDeviceThatIsNoNamespace) {
    REQUIRE_ROOT();
    tsupport::TempDir dir;
    LoopDevice loop(dir / "disk.img");
    ASSERT_FALSE(loop.path().empty());
    // A loop device is a block device but no NVMe namespace, so each action fails at the namespace
    // id, with a message that has no newline.
    for (const char* action : {"-q", "-s", "-i", "-f"}) {
        auto r = run({flashprep(), action, loop.path()});
        EXPECT_EQ(r.status, 1) << action;
        EXPECT_EQ(r.out, "") << action;
        EXPECT_EQ(r.err, "failed to retrieve namespace id") << action;
    }
}

TEST(FlashprepCli, FormatRefusesBusyDevice) {
    REQUIRE_ROOT();
    tsupport::TempDir dir;
    LoopDevice loop(dir / "disk.img");
    ASSERT_FALSE(loop.path().empty());
    // Holding the device with O_EXCL makes the open for -f fail with EBUSY, while -q still gets as
    // far as the namespace id.
    int held = open(loop.path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    ASSERT_GE(held, 0);
    auto r = run({flashprep(), "-f", loop.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error opening nvme dev node: Device or resource busy\n");
    auto q = run({flashprep(), "-q", loop.path()});
    EXPECT_EQ(q.err, "failed to retrieve namespace id");
    // Released only after both runs, so both see the device held.
    close(held);
}

}  // namespace
