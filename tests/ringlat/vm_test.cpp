// ringlat in a virtual machine with 2 and 4 NUMA nodes: detection through a vendor file bound over a
// real PCI device's, the kernel's own topology, and a short complete run (timings mean nothing here).
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <sstream>

#include "proc.h"
#include "report_check.h"

namespace {

// Guest script: each step's output follows a "@@<step>" line and ends with "@@status <n>".
const char GUEST[] = R"(
echo @@no-device; ringlat -v 2>&1; echo "@@status $?"
printf '0x4e2c\n' > /tmp/vendor
mount --bind /tmp/vendor /sys/bus/pci/devices/$(ls /sys/bus/pci/devices | head -n 1)/vendor
echo @@topology; ringlat -v 2>&1; echo "@@status $?"
echo @@run; ringlat $RUN_ARGS -o /root/report.txt 2>&1; echo "@@status $?"
echo @@report; cat /root/report.txt; echo "@@status $?"
)";

// status stays -1 for a step whose "@@status" line never arrived.
struct Step {
    std::string out;
    int status = -1;
};

// Splits the guest's console into its steps.
std::map<std::string, Step> steps(const std::string& console) {
    std::map<std::string, Step> out;
    std::istringstream in(console);
    std::string current;
    for (std::string line; std::getline(in, line);) {
        // "@@status " is 9 characters long, so the rest is the exit code the guest echoed.
        // Clearing current then drops any console lines until the next marker.
        if (line.rfind("@@status ", 0) == 0 && !current.empty()) {
            out[current].status = std::stoi(line.substr(9));
            current.clear();
        } else if (line.rfind("@@", 0) == 0 && line.find("VM-") == std::string::npos) {
            current = line.substr(2);
        } else if (!current.empty()) {
            out[current].out += line + "\n";
        }
    }
    return out;
}

// Boots a machine with one CPU and 128 MiB per node and the given distances, and runs the guest script.
tsupport::RunResult boot(int nodes, const std::vector<std::array<int, 3>>& distances, const std::string& run_args) {
    // --smp gives one CPU per node and --mem gives 128 MiB per node. The ringlat binary and the
    // tulmversion stub are copied into the guest.
    std::vector<std::string> argv{tsupport::source_path("tests/standins/vm/run-vm"),
                                  "--cache",
                                  RINGLAT_VM_CACHE,
                                  "--smp",
                                  std::to_string(nodes),
                                  "--mem",
                                  std::to_string(nodes * 128) + "M",
                                  "--timeout",
                                  "100",
                                  "--hostname",
                                  "vm-2_x",
                                  "--copy",
                                  tsupport::bin("ringlat"),
                                  "--copy",
                                  tsupport::source_path("tests/ringlat/stubs/tulmversion")};
    // Each QEMU option and its value are passed on as two separate --qemu arguments.
    auto qemu = [&](const std::string& a, const std::string& b) {
        argv.insert(argv.end(), {"--qemu", a, "--qemu", b});
    };
    for (int n = 0; n < nodes; ++n) {
        std::string k = std::to_string(n);
        // Node n gets its own RAM backend m<n> and CPU n, so each node has one CPU and 128 MiB.
        qemu("-object", "memory-backend-ram,id=m" + k + ",size=128M");
        qemu("-numa", "node,nodeid=" + k + ",cpus=" + k + ",memdev=m" + k);
    }
    for (const auto& d : distances)
        qemu("-numa",
             "dist,src=" + std::to_string(d[0]) + ",dst=" + std::to_string(d[1]) + ",val=" + std::to_string(d[2]));
    // The single quotes keep the run's arguments, such as "-l 2 -s 2", as one value of RUN_ARGS in
    // the script.
    argv.push_back("RUN_ARGS='" + run_args + "'\n" + GUEST);
    return tsupport::run(argv);
}

// Before the vendor file is bound, ringlat must refuse with status 1. After it, -v must print the
// given topology, and the run must print nothing and leave a complete report for 2 boards.
void check(const tsupport::RunResult& r, const std::string& topology, int load, int streams) {
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto s = steps(r.out);
    EXPECT_EQ(s["no-device"].out, "ERROR: Not running on a Tulm Marrowvale system.\n");
    EXPECT_EQ(s["no-device"].status, 1);
    EXPECT_EQ(s["topology"].out, topology);
    EXPECT_EQ(s["topology"].status, 0);
    EXPECT_EQ(s["run"].out, "");
    EXPECT_EQ(s["run"].status, 0);
    // The report is parsed only if cat succeeded.
    ASSERT_EQ(s["report"].status, 0);
    ringlat_report::expect_complete(s["report"].out, "vm", ringlat_report::STUB_VERSION, 2, load, streams);
}

}  // namespace

// A distance of 254 puts each node on its own board; with no extra arguments, the report must show
// load 1 and 1 stream.
TEST(RinglatVm, TwoNodes) {
    check(boot(2, {{0, 1, 254}}, ""),
          "NUMA node 0 (1 CPUs): 0\nNUMA node 1 (1 CPUs): 1\n2 boards with 1 CPUs each\n"
          "Board 0 (nodes 0) : 0\nBoard 1 (nodes 1) : 1\n",
          1, 1);
}

TEST(RinglatVm, FourNodesOnTwoBoards) {
    // Distances of 20 within nodes 0-1 and 2-3, and 254 across them, make two boards of two nodes;
    // with "-l 2 -s 2", the report must show 2 for both load and streams.
    check(boot(4, {{0, 1, 20}, {2, 3, 20}, {0, 2, 254}, {0, 3, 254}, {1, 2, 254}, {1, 3, 254}}, "-l 2 -s 2"),
          "NUMA node 0 (1 CPUs): 0\nNUMA node 1 (1 CPUs): 1\nNUMA node 2 (1 CPUs): 2\nNUMA node 3 (1 CPUs): 3\n"
          "2 boards with 2 CPUs each\nBoard 0 (nodes 0 1) : 0 1\nBoard 1 (nodes 2 3) : 2 3\n",
          2, 2);
}
