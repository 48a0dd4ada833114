// The machine as ringlat sees it: hypervisor detection, NUMA nodes, boards and the board-major CPU map.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "ringlat_status.h"

inline constexpr char SYSFS_ROOT[] = "/sys";       // where the kernel's tables live
inline constexpr int BOARD_DISTANCE_LIMIT = 199;   // nodes this close or closer share a board
inline constexpr int LIST_NUMBER_LIMIT = 1 << 20;  // numbers above this in a list file are malformed
inline constexpr int LIST_NO_MEMORY = -2;          // numa_read_list: the list could not grow

// Node, board and CPU tables, filled once per run.
struct numa_topology {
    int numa_parsed = 0;                                // 1 once parse_numa has completed
    int numa_node_count = 0;                            // nodes with a readable distance list
    std::vector<int> numa_node_num;                     // by position: node id
    std::vector<int> numa_node_index;                   // by node id: position or -1
    std::vector<std::vector<int>> numa_node_distances;  // by position: distance list
    std::vector<std::vector<int>> numa_node_cpus;       // by position: CPU ids in list order
    std::vector<int> numa_node_board;                   // by node id: board or -1
    std::vector<int> numa_cpu_num;                      // online CPU ids
    int numa_boards = 0;                                // boards formed
    int numa_cpus_per_board = 0;                        // smallest board CPU count
    std::vector<int> cpu_map;                           // board-major CPU ids
};

// Command-line settings the topology reader follows.
struct topology_options {
    int use_boards = 0;        // -b: stop grouping after this many boards (0: no limit)
    int ignore_threads = 0;    // -t: one hardware thread per core
    int display_topology = 0;  // -v: print the topology and end the run
};

// 1 when a PCI device under <sys_root>/bus/pci/devices carries the hypervisor's vendor id, else 0.
int is_tulm_marrowvale(const std::string& sys_root);

// Parses kernel list text ("0-3,8" or "10 20"); returns 0, or -1 for a malformed range.
int parse_list_text(std::string_view text, std::vector<int>& out);

// Reads a sysfs list file: entry count (0 when unreadable), -1 for a malformed range, LIST_NO_MEMORY
// when the list cannot grow.
int numa_read_list(const std::string& path, std::vector<int>& out);

// Reads nodes, distances and CPU lists below <sys_root>; the result holds the -v node lines, and ends the run
// on an error.
step_result parse_numa(const std::string& sys_root, const topology_options& opt, numa_topology& t);

// Highest node id, -1 before parsing.
int numa_max_node(const numa_topology& t);

// Highest online CPU id, -1 before parsing.
int numa_max_cpu(const numa_topology& t);

// Distance between two node ids, 0 when either has no position.
int numa_distance(const numa_topology& t, int a, int b);

// Keeps one hardware thread (the last sibling) per core in every node; the result ends the run on an error.
step_result remove_threads(const std::string& sys_root, numa_topology& t);

// Groups nodes into boards and builds cpu_map; boards receives the count formed. The result holds the -v
// display and the warnings, and ends the run on an error or after the display.
step_result parse_boards(const std::string& sys_root, const topology_options& opt, numa_topology& t, int& boards);

// Index into cpu_map of chain CPU number cpu on a board: slots counted from the board's top
// unless cpu_specified.
int cpu_map_index(int cpu, int board, int cpus_per_board, int cpu_specified);
