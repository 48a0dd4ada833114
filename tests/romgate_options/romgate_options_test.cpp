// romgate's supported CPU list, branding, disk signature and USB controller options against the hwi
// device model.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "hwirig.hpp"
#include "proc.hpp"

namespace {

// A hwi device at revision 9 on four boards with six CPUs; extra adds scenario lines.
std::string hwi(const std::string& extra = "") {
    return "device 0000:00:05.0\n vendor 0x4e2c\n device-id 0x1010\n revision 9\n"
           " resource 0x100000 0x101fff 0x40200\n resource 0x200000 0x200fff 0x40200\n"
           " resource 0x300000 0x300fff 0x40200\n"
           "reg 0x08 1234\nreg 0x10 0x80000305\n" + extra;
}

std::string romgate() { return tsupport::bin("romgate"); }

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(CpuTypes, ListsEverySupportedModelInTableOrder) {
    REQUIRE_ROOT();
    hwirig::Rig rig(hwi());
    auto r = rig.run({romgate(), "-C"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");  // the last row, then the end-of-run newline
    auto lines = lines_of(r.out.substr(0, r.out.size() - 1));
    ASSERT_EQ(lines.size(), 393u);
    EXPECT_EQ(lines.front(), "Intel.* X5690");
    EXPECT_EQ(lines[354], "Intel.* i9-10900KF");
    EXPECT_EQ(lines[355], "AMD.* 6176");
    EXPECT_EQ(lines.back(), "AMD.* 6370P HE");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Intel.* Gold"), 66);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Intel.* Platinum"), 29);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Intel.* 64-bit"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "AMD.* 6180 SE"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("AMD.* ", 0) == 0; }),
              38);
    EXPECT_EQ(rig.log_lines("R 0x0"), std::vector<std::string>{"R 0x010 4 0x80000305"});
}

TEST(CpuTypes, ReadBuildListsTheSame) {
    REQUIRE_ROOT();
    hwirig::Rig rig(hwi());
    auto a = rig.run({romgate(), "--Cpu"});
    auto b = rig.run({tsupport::bin("romgate-read"), "-C"});
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(b.status, 0);
}

}  // namespace
