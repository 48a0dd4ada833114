// Topology reading and board grouping on fixture trees.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "cpu.h"
#include "fixture.h"
#include "topology.h"

using ringlat_fixture::node;
using ringlat_fixture::write_tree;

// Each case gives the text, the status parse_list_text must return and, when that status is 0, the
// values it must produce. A range like "0-3" expands inclusively, and space-separated items keep
// their order and duplicates. A reversed range such as "3-1" yields nothing but still returns 0,
// and so does an item with no separator after it. A leading '-', a second '-' and a number too
// large to store all return -1.
TEST(RinglatList, ParsesKernelLists) {
    struct Case {
        std::string text;
        int status;
        std::vector<int> want;
    } cases[] = {
        {"0-3,8,10-11\n", 0, {0, 1, 2, 3, 8, 10, 11}},
        {"10 20 20 10\n", 0, {10, 20, 20, 10}},
        {"3-1\n", 0, {}},
        {"7", 0, {}},                           // no separator after the last item
        {std::string("1,2\0,3\n", 7), 0, {1}},  // a NUL ends the text before 2 is ended
        {"-2\n", -1, {}},
        {"1-2-3\n", -1, {}},
        {"99999999999\n", -1, {}},
    };
    // out is compared only for status 0, so after a failed parse its contents are not checked.
    for (const Case& c : cases) {
        std::vector<int> out;
        EXPECT_EQ(parse_list_text(c.text, out), c.status) << c.text;
        if (c.status == 0) {
            EXPECT_EQ(out, c.want) << c.text;
        }
    }
}

TEST(RinglatList, UnreadableFileIsEmpty) {
    // out starts non-empty to show that a missing file clears it and still returns 0.
    std::vector<int> out{1};
    EXPECT_EQ(numa_read_list("/nonexistent/ringlat/list", out), 0);
    EXPECT_TRUE(out.empty());
}

// The vendor file must hold exactly the expected text with its newline; dropping the newline,
// adding text after it, or giving another value yields 0. A directory with no vendor file also
// yields 0.
TEST(RinglatDetect, VendorFileMustMatchExactly) {
    struct Case {
        std::string vendor;
        int want;
    } cases[] = {{"0x4e2c\n", 1}, {"0x4e2c", 0}, {"0x4e2c\nx", 0}, {"0x8086\n", 0}};
    for (const Case& c : cases) {
        tsupport::TempDir d;
        ringlat_fixture::write_pci(d.path(), c.vendor);
        EXPECT_EQ(is_tulm_marrowvale(d.path()), c.want) << c.vendor;
    }
    tsupport::TempDir empty;
    EXPECT_EQ(is_tulm_marrowvale(empty.path()), 0);
}

namespace {

// One grouping case: the fake sysfs tree, the options, and what parse_boards must leave behind.
// The step_result is reduced to end_status, with 1 for an ending error.
struct Grouping {
    const char* name;
    std::string online;
    std::vector<node> nodes;
    topology_options opt;
    int end_status;  // -1: the run goes on
    int boards;
    std::vector<int> cpu_map;
    std::string diag;  // checked when display_topology is set or an error is expected
};

}  // namespace

TEST(RinglatBoards, GroupsNodesByDistance) {
    // show differs from plain only in the field that turns on the topology printout, so only show
    // cases compare the node and board lines.
    const topology_options plain{0, 0, 0}, show{0, 0, 1};
    // Each node row is node id, its distance row and its CPU list. Per the case names, a distance
    // of 199 joins a board and 200 does not. When boards differ in size, each keeps only as many
    // CPUs as the smallest board has. For example, 16 and 12 CPUs give 0-11 and 16-27, and the
    // 199/200 case keeps one CPU per board, {0, 2}. Options {2, 0, 0} stop at two boards, so nodes
    // 2 and 3 never enter cpu_map.
    Grouping cases[] = {
        {"two boards of two nodes",
         "0-3\n",
         {{0, "10 10 254 254\n", "0-1\n"},
          {1, "10 10 254 254\n", "2-3\n"},
          {2, "254 254 10 10\n", "4-5\n"},
          {3, "254 254 10 10\n", "6-7\n"}},
         show,
         0,
         2,
         {0, 1, 2, 3, 4, 5, 6, 7},
         "NUMA node 0 (2 CPUs): 0 1\nNUMA node 1 (2 CPUs): 2 3\nNUMA node 2 (2 CPUs): 4 5\n"
         "NUMA node 3 (2 CPUs): 6 7\n2 boards with 4 CPUs each\nBoard 0 (nodes 0 1) : 0 1 2 3\n"
         "Board 1 (nodes 2 3) : 4 5 6 7\n"},
        {"199 joins, 200 does not",
         "0-2\n",
         {{0, "10 199 200\n", "0\n"}, {1, "199 10 200\n", "1\n"}, {2, "200 200 10\n", "2\n"}},
         show,
         0,
         2,
         {0, 2},
         "NUMA node 0 (1 CPUs): 0\nNUMA node 1 (1 CPUs): 1\nNUMA node 2 (1 CPUs): 2\n"
         "2 boards with 1 CPUs each (max 2)\n"
         "WARNING: Non uniform topology. Using CPUs per board based on board with least CPUs.\n"
         "Board 0 (nodes 0 1) : 0\nBoard 1 (nodes 2) : 2\n"},
        {"memory-only node and a node id that is not online",
         "0-1,3\n",
         {{0, "10 254 254\n", "0-1\n"}, {1, "254 10 254\n", ""}, {3, "254 254 10\n", "2-3\n"}},
         plain,
         -1,
         2,
         {0, 1, 2, 3},
         ""},
        {"uneven boards keep the smaller size",
         "0-1\n",
         {{0, "10 254\n", "0-15\n"}, {1, "254 10\n", "16-27\n"}},
         plain,
         -1,
         2,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27},
         "WARNING: Non uniform topology. Using CPUs per board based on board with least CPUs.\n"},
        {"-b 2 stops the walk",
         "0-3\n",
         {{0, "10 254 254 254\n", "0\n"},
          {1, "254 10 254 254\n", "1\n"},
          {2, "254 254 10 254\n", "2\n"},
          {3, "254 254 254 10\n", "3\n"}},
         {2, 0, 0},
         -1,
         2,
         {0, 1},
         ""},
        {"one board",
         "0-1\n",
         {{0, "10 20\n", "0\n"}, {1, "20 10\n", "1\n"}},
         show,
         1,
         1,
         {},
         "NUMA node 0 (1 CPUs): 0\nNUMA node 1 (1 CPUs): 1\n1 board with 2 CPUs\n"
         "ERROR: Insufficient number of boards - at least two are required.\n"},
        {"no node online", "\n", {}, plain, 1, 0, {}, "ERROR: unable to parse NUMA topology.\n"},
        {"no distance list", "0\n", {}, plain, 1, 0, {}, "ERROR: No NUMA topology.\n"},
        {"short distance list",
         "0-1\n",
         {{0, "10\n", "0\n"}, {1, "254 10\n", "1\n"}},
         plain,
         1,
         0,
         {},
         "ERROR: unable to parse NUMA topology.\n"},
    };
    for (const Grouping& c : cases) {
        tsupport::TempDir d;
        write_tree(d.path(), c.online, c.nodes);
        numa_topology t;
        // boards starts at -2, a value no case expects, so each case proves parse_boards wrote it,
        // even the error cases that expect 0 or 1.
        int boards = -2;
        step_result r = parse_boards(d.path(), c.opt, t, boards);
        // A result that does not end the run is mapped to -1 to match end_status.
        int end = r.ends ? r.status : -1;
        const std::string& diag = r.message;
        EXPECT_EQ(end, c.end_status) << c.name;
        EXPECT_EQ(boards, c.boards) << c.name;
        if (c.end_status != 1) {
            EXPECT_EQ(t.cpu_map, c.cpu_map) << c.name;
        }
        if (c.opt.display_topology || c.end_status == 1 || !c.diag.empty()) {
            EXPECT_EQ(diag, c.diag) << c.name;
        }
        // For a run that goes on, cpu_map must hold exactly boards × CPUs-per-board entries, with
        // no leftover CPUs from larger boards.
        if (c.end_status == -1) {
            EXPECT_EQ(t.numa_boards, c.boards) << c.name;
            EXPECT_EQ(size_t(t.numa_boards) * size_t(t.numa_cpus_per_board), t.cpu_map.size()) << c.name;
        }
    }
}

// Node 1 has an empty CPU list, so it gets board -1 and node 2 becomes board 1. Asking for the
// distance to node 7, outside the tree, gives 0.
TEST(RinglatBoards, MemoryOnlyNodeHasNoBoard) {
    tsupport::TempDir d;
    write_tree(d.path(), "0-2\n", {{0, "10 254 254\n", "0\n"}, {1, "254 10 254\n", ""}, {2, "254 254 10\n", "1\n"}});
    numa_topology t;
    int boards = 0;
    parse_boards(d.path(), {}, t, boards);
    ASSERT_EQ(boards, 2);
    EXPECT_EQ(t.numa_node_board, (std::vector<int>{0, -1, 1}));
    EXPECT_EQ(numa_distance(t, 0, 2), 254);
    EXPECT_EQ(numa_distance(t, 0, 7), 0);
    EXPECT_EQ(numa_max_node(t), 2);
    EXPECT_EQ(numa_max_cpu(t), 63);
}

// The error message must carry the full path of the bad list: the node directory that write_tree
// returns, plus the file below it. CPU 1's sibling list is malformed only in the second case. That
// case's options match the ones OneThreadPerCore uses to read sibling lists.
TEST(RinglatBoards, MalformedListNamesTheFile) {
    struct Case {
        std::string cpulist0, siblings1;  // node 0's CPU list, CPU 1's sibling list
        topology_options opt;
        std::string file;  // below the node directory
    } cases[] = {
        {"0--1\n", "1\n", {0, 0, 0}, "/node0/cpulist"},
        {"0\n", "1-2-3\n", {0, 1, 0}, "/../cpu/cpu1/topology/thread_siblings_list"},
    };
    for (const Case& c : cases) {
        tsupport::TempDir d;
        std::string dir = write_tree(d.path(), "0-1\n", {{0, "10 254\n", c.cpulist0}, {1, "254 10\n", "1\n"}});
        for (int cpu : {0, 1}) {
            std::string top = d.path() + "/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology";
            std::filesystem::create_directories(top);
            // CPU 0's sibling list is always valid, so only the case's own bad file can cause the
            // error.
            tsupport::write_file(top + "/thread_siblings_list", cpu == 1 ? c.siblings1 : "0\n");
        }
        numa_topology t;
        int boards = 0;
        step_result r = parse_boards(d.path(), c.opt, t, boards);
        EXPECT_EQ(r.ends ? r.status : -1, 1) << c.file;
        EXPECT_EQ(r.message, "ERROR: error parsing range in list in " + dir + c.file + "\n");
    }
}

namespace {

// Bytes of address space the process holds now.
size_t address_space_in_use() {
    size_t pages = 0;
    // The first field of /proc/self/statm is the total size of the process in pages.
    std::ifstream("/proc/self/statm") >> pages;
    return pages * size_t(sysconf(_SC_PAGESIZE));
}

// Groups the boards of the tree at root with only headroom bytes of address space to spare; exits with
// the run's status after printing its messages.
[[noreturn]] void group_with_headroom(const std::string& root, size_t headroom) {
    // The soft limit sits headroom bytes above current use, so any larger allocation in
    // parse_boards fails. The hard limit is left unlimited.
    rlimit lim{address_space_in_use() + headroom, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &lim);
    numa_topology t;
    int boards = 0;
    step_result r = parse_boards(root, {}, t, boards);
    // The message goes to stderr for EXPECT_EXIT's pattern, and _exit hands the status straight to
    // the death test without running exit handlers.
    fputs(r.message.c_str(), stderr);
    _exit(r.status);
}

}  // namespace

// A list of 1,048,576 CPUs with 1 MiB to spare must fail in the topology allocation. 1,048,576
// online nodes with 16 MiB to spare must fail in the NUMA structures. The anchored pattern
// requires that message and nothing else on stderr.
TEST(RinglatBoards, FailedAllocationsEndTheRun) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer holds more address space than a limit can leave";
#endif
    struct Case {
        std::string online, cpulist0;
        size_t headroom;  // address space left to the reader
        std::string err;
    } cases[] = {
        {"0-1\n", "0-1048575\n", 1u << 20, "ERROR: unable to allocate memory for topology.\n"},
        {"0-1048575\n", "0\n", 16u << 20, "ERROR: unable to allocate numa data structures.\n"},
    };
    for (const Case& c : cases) {
        tsupport::TempDir d;
        write_tree(d.path(), c.online, {{0, "10 254\n", c.cpulist0}, {1, "254 10\n", "1\n"}});
        EXPECT_EXIT(group_with_headroom(d.path(), c.headroom), testing::ExitedWithCode(1), "^" + c.err + "$")
            << c.online;
    }
}

// CPU c and CPU c+16 are siblings of one core, for c from 0 to 3. With the one-thread-per-core
// option, each board keeps one CPU per core, here the higher sibling. So board 0 (0, 1, 16, 17)
// gives 16 and 17, board 1 gives 18 and 19, and each board counts 2 CPUs.
TEST(RinglatBoards, OneThreadPerCore) {
    tsupport::TempDir d;
    write_tree(d.path(), "0-1\n", {{0, "10 254\n", "0-1,16-17\n"}, {1, "254 10\n", "2-3,18-19\n"}}, "0-31\n");
    auto siblings = [&](int cpu, const std::string& list) {
        std::string dir = d.path() + "/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology";
        std::filesystem::create_directories(dir);
        tsupport::write_file(dir + "/thread_siblings_list", list);
    };
    for (int c = 0; c < 4; ++c) {
        siblings(c, std::to_string(c) + "," + std::to_string(c + 16) + "\n");
        siblings(c + 16, std::to_string(c) + "," + std::to_string(c + 16) + "\n");
    }
    numa_topology t;
    int boards = 0;
    parse_boards(d.path(), {0, 1, 0}, t, boards);
    ASSERT_EQ(boards, 2);
    EXPECT_EQ(t.cpu_map, (std::vector<int>{16, 17, 18, 19}));
    EXPECT_EQ(t.numa_cpus_per_board, 2);
}

// With 8 CPUs per board, the expected values fit slot s on board b landing at b*8+7-s by default,
// and at b*8+s when the last argument is 1. For example, slot 0 on board 1 gives 15, or 8 with the
// last argument set, and slot 2 on board 0 gives 5.
TEST(RinglatPlacement, SlotsCountFromTopUnlessSpecified) {
    EXPECT_EQ(cpu_map_index(0, 1, 8, 0), 15);
    EXPECT_EQ(cpu_map_index(0, 1, 8, 1), 8);
    EXPECT_EQ(cpu_map_index(2, 0, 8, 0), 5);
}

// From leaf 0x16 up, the MHz value comes from the low 16 bits of leaf 0x16's EAX, so 0xabcd0834
// still gives 2100. A zero there, or a highest leaf below 0x16, returns 0, which means the clock
// must be measured.
TEST(RinglatClock, FrequencyIsLeaf16BaseWhenTheHighestLeafIsAbove15) {
    struct Case {
        unsigned max_leaf, leaf16_eax;
        double want;  // 0: measure
    } cases[] = {
        // clang-format off
        {0x16, 2100, 2100.0},
        {0x20, 3000, 3000.0},
        {0x16, 0xabcd0834, 2100.0},  // bits 16-31 are reserved
        {0x16, 0, 0.0},
        {0x15, 2100, 0.0},  // leaf 0x16 absent, whatever leaf 0x15 says
        {0x0d, 2100, 0.0},
        // clang-format on
    };
    for (const Case& c : cases)
        EXPECT_EQ(tsc_mhz_from_cpuid(c.max_leaf, c.leaf16_eax), c.want)
            << std::hex << c.max_leaf << " " << c.leaf16_eax;
    // On the machine running the test, measuring or reading must give a positive frequency.
    EXPECT_GT(get_cpu_mhz(), 0.0);
}
