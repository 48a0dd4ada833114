// Fixture node trees for ringlat's topology tests.
#pragma once
#include <sched.h>

#include <filesystem>
#include <string>
#include <vector>

#include "proc.h"

namespace ringlat_fixture {

// CPUs this process may run on.
inline std::vector<int> allowed_cpus() {
    cpu_set_t set;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

// One node of a fixture: id, distance line, CPU list ("" for a memory-only node).
struct node {
    int id;
    std::string distance;
    std::string cpulist;
};

// Writes <root>/devices/system/node (online, node%d/distance, node%d/cpulist) and
// <root>/devices/system/cpu/online; returns the node directory.
inline std::string write_tree(const std::string& root, const std::string& online, const std::vector<node>& nodes,
                              const std::string& cpu_online = "0-63\n") {
    std::string sys = root + "/devices/system";
    std::string dir = sys + "/node";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(sys + "/cpu");
    tsupport::write_file(dir + "/online", online);
    tsupport::write_file(sys + "/cpu/online", cpu_online);
    for (const node& n : nodes) {
        std::string nd = dir + "/node" + std::to_string(n.id);
        std::filesystem::create_directories(nd);
        tsupport::write_file(nd + "/distance", n.distance);
        if (!n.cpulist.empty()) tsupport::write_file(nd + "/cpulist", n.cpulist);
    }
    return dir;
}

// Writes a PCI device list with one device whose vendor file holds the given bytes.
inline std::string write_pci(const std::string& root, const std::string& vendor) {
    std::string dev = root + "/bus/pci/devices/0000:00:05.0";
    std::filesystem::create_directories(dev);
    tsupport::write_file(dev + "/vendor", vendor);
    return root + "/bus/pci/devices";
}

}  // namespace ringlat_fixture
