/*
 * Reads the Linux sysfs tree under a given root to find the machine's NUMA layout and turn it into
 * boards. parse_list_text parses lists written in the kernel's range text. parse_numa fills the
 * per-node tables, remove_threads keeps one CPU per sibling group, and parse_boards groups nodes
 * by distance into boards and builds cpu_map board by board. Each public step returns a
 * step_result carrying its messages and whether the run ends, and an allocation failure inside a
 * step becomes that step's failure. parse_boards runs the other two itself when the tables are not
 * yet parsed or sibling removal is requested.
 */
#include "topology.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>

#include "hwi_ids.h"

namespace {

// The node directory; the CPU files are reached from it through ../cpu.
std::string node_dir(const std::string& root) { return root + "/devices/system/node"; }

template <typename... A>
void appendf(std::string& s, const char* fmt, A... args) {
    // Output longer than 159 characters is cut off by snprintf.
    char buf[160];
    snprintf(buf, sizeof buf, fmt, args...);
    s += buf;
}

}  // namespace

int is_tulm_marrowvale(const std::string& sys_root) {
    std::string dir = sys_root + "/bus/pci/devices/";
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    // The vendor file's whole text, as sysfs writes it.
    char want[16];
    const int want_len = snprintf(want, sizeof want, "0x%04x\n", unsigned(HWI_VENDOR_ID));
    int found = 0;
    // Checks every PCI device's vendor file. A file that cannot be opened is skipped, and a
    // directory that cannot be opened gives 0.
    while (struct dirent* e = readdir(d)) {
        std::string path = dir + e->d_name + "/vendor";
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[256];
        ssize_t n = read(fd, buf, 255);
        close(fd);
        // Both the length and the bytes must match, newline included, so a longer value with the
        // same prefix is not taken.
        if (n == want_len && std::string_view(buf, size_t(n)) == std::string_view(want, size_t(want_len))) {
            found = 1;
            break;
        }
    }
    closedir(d);
    return found;
}

// Turns text such as "0-2,5\n" into 0 1 2 5. Mode −1 is between entries, 0 is reading the first
// number, and 1 the second number after a dash. An entry is appended when a character other than a
// digit or dash ends it, such as the newline that ends a sysfs list. A NUL stops the scan.
int parse_list_text(std::string_view text, std::vector<int>& out) {
    int mode = -1;
    long first = 0, second = 0;
    for (char ch : text) {
        if (ch == '\0') break;
        if (ch >= '0' && ch <= '9') {
            if (mode == -1) mode = 0;
            long& n = mode == 0 ? first : second;
            n = n * 10 + (ch - '0');
            // Any number above LIST_NUMBER_LIMIT fails the list, which bounds both the value and
            // the length of a range.
            if (n > LIST_NUMBER_LIMIT) return -1;
        } else if (ch == '-') {
            // A dash with no number before it, or a second dash, fails the list.
            if (mode != 0) return -1;
            mode = 1;
        } else if (mode != -1) {
            if (mode == 0)
                out.push_back(int(first));
            else
                for (long v = first; v <= second; ++v) out.push_back(int(v));
            mode = -1;
            first = second = 0;
        }
    }
    return 0;
}

int numa_read_list(const std::string& path, std::vector<int>& out) {
    out.clear();
    std::ifstream f(path, std::ios::binary);
    // A missing file counts as 0 entries, not as an error.
    if (!f) return 0;
    int status;
    try {
        // The whole text is read at once. A failed growth here or while parsing becomes
        // LIST_NO_MEMORY.
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        status = parse_list_text(text, out);
    } catch (const std::bad_alloc&) {
        status = LIST_NO_MEMORY;
    }
    if (status != 0) {
        // On failure, out is emptied and its storage released.
        std::vector<int>().swap(out);
        return status;
    }
    return int(out.size());
}

namespace {

// Reads a list file; on a malformed range or a failed growth makes r end the run and returns < 0.
int read_list_checked(const std::string& path, std::vector<int>& out, step_result& r) {
    // 0 entries (a missing or empty file) is not an error here; each caller decides what that
    // means.
    int n = numa_read_list(path, out);
    if (n == LIST_NO_MEMORY)
        fail_step(r, "ERROR: unable to allocate memory for topology.\n");
    else if (n < 0)
        fail_step(r, "ERROR: error parsing range in list in " + path + "\n");
    return n;
}

// Runs step on r; a table allocation that fails in it makes r end the run with the allocation message.
template <typename F>
void tables_allocated(step_result& r, F step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        fail_step(r, "ERROR: unable to allocate numa data structures.\n");
    }
}

void parse_numa_tables(const std::string& sys_root, const topology_options& opt, numa_topology& t, step_result& r) {
    std::string dir = node_dir(sys_root);
    std::vector<int> online;
    int n = read_list_checked(dir + "/online", online, r);
    if (n < 0) return;
    if (n == 0) {
        fail_step(r, "ERROR: unable to parse NUMA topology.\n");
        return;
    }
    // The highest online node id sizes the id-indexed tables. numa_node_index maps an id to its
    // position, or −1 when it has none, and numa_node_num maps a position back to its id.
    int high = online.back();
    t.numa_node_num.assign(size_t(high) + 1, 0);
    t.numa_node_index.assign(size_t(high) + 1, -1);
    t.numa_node_distances.assign(size_t(high) + 1, {});
    t.numa_node_cpus.assign(size_t(high) + 1, {});
    t.numa_node_count = 0;
    for (int i = 0; i <= high; ++i) {
        std::vector<int> dist;
        std::string node = dir + "/node" + std::to_string(i);
        int k = read_list_checked(node + "/distance", dist, r);
        if (k < 0) return;
        // A node without a readable distance list gets no position and is skipped.
        if (k == 0) continue;
        int p = t.numa_node_count++;
        t.numa_node_index[size_t(i)] = p;
        t.numa_node_num[size_t(p)] = i;
        t.numa_node_distances[size_t(p)] = std::move(dist);
        std::vector<int>& cpus = t.numa_node_cpus[size_t(p)];
        if (read_list_checked(node + "/cpulist", cpus, r) < 0) return;
        if (opt.display_topology) {
            appendf(r.message, "NUMA node %d (%d CPUs):", i, int(cpus.size()));
            for (int c : cpus) appendf(r.message, " %d", c);
            r.message += "\n";
        }
    }
    // Every distance list must reach every node that has a position.
    for (int p = 0; p < t.numa_node_count; ++p) {
        if (int(t.numa_node_distances[size_t(p)].size()) < t.numa_node_count) {
            fail_step(r, "ERROR: unable to parse NUMA topology.\n");
            return;
        }
    }
    // The system's online CPUs.
    if (read_list_checked(dir + "/../cpu/online", t.numa_cpu_num, r) < 0) return;
    // Set only after every table is complete, so a failure partway leaves the topology unparsed.
    t.numa_parsed = 1;
}

void remove_thread_siblings(const std::string& sys_root, numa_topology& t, step_result& r) {
    std::string cpu_dir = node_dir(sys_root) + "/../cpu/cpu";
    std::vector<char> seen;
    for (int p = 0; p < t.numa_node_count; ++p) {
        // The seen marks are cleared for each node but keep their size.
        seen.assign(seen.size(), 0);
        std::vector<int>& cpus = t.numa_node_cpus[size_t(p)];
        size_t kept = 0;
        for (size_t k = 0; k < cpus.size(); ++k) {
            std::vector<int> sib;
            int n = read_list_checked(cpu_dir + std::to_string(cpus[k]) + "/topology/thread_siblings_list", sib, r);
            if (n < 0) return;
            // A CPU without a sibling list is dropped.
            if (n == 0) continue;
            // Each sibling group is keyed by its first CPU and represented by its last. With
            // siblings 2,18, CPU 2 keeps 18, and CPU 18 is skipped when its turn comes.
            size_t first = size_t(sib.front());
            if (first >= seen.size()) seen.resize(first + 1, 0);
            if (seen[first]) continue;
            seen[first] = 1;
            // Kept CPUs are packed to the front of the node's own list.
            cpus[kept++] = sib.back();
        }
        cpus.resize(kept);
    }
}

// Adds what step left to r; true when the run ends there.
bool ends_in(step_result& r, const step_result& step) {
    // Messages accumulate, while the step's end and status replace r's.
    r.message += step.message;
    r.ends = step.ends;
    r.status = step.status;
    return r.ends;
}

// Groups the nodes (reading them first when needed) and returns the board count; r receives the display, the
// warning, and the end of the run for errors and after the display.
int group_boards(const std::string& sys_root, const topology_options& opt, numa_topology& t, step_result& r) {
    if (!t.numa_parsed && ends_in(r, parse_numa(sys_root, opt, t))) return 0;
    if (opt.ignore_threads && ends_in(r, remove_threads(sys_root, t))) return 0;
    if (t.numa_node_count == 0) {
        fail_step(r, "ERROR: No NUMA topology.\n");
        return 0;
    }
    // The highest id that has a position bounds the board table, which is indexed by node id.
    int last = t.numa_node_num[size_t(t.numa_node_count) - 1];
    t.numa_node_board.assign(size_t(last) + 1, -1);
    auto cpu_count = [&](int id) { return int(t.numa_node_cpus[size_t(t.numa_node_index[size_t(id)])].size()); };
    // A node is free while it has a position, no board yet and at least one CPU.
    auto free_node = [&](int id) {
        return t.numa_node_index[size_t(id)] >= 0 && t.numa_node_board[size_t(id)] < 0 && cpu_count(id) > 0;
    };
    int boards = 0, smallest = INT_MAX, largest = 0;
    // Works greedily: each free node, in id order, starts a board and claims every later free node
    // within BOARD_DISTANCE_LIMIT of the starting node. Distances are measured from the starting
    // node only. Once use_boards boards are open, no more are started, and the remaining nodes
    // stay without a board.
    for (int i = 0; i <= last; ++i) {
        if (!free_node(i)) continue;
        if (opt.use_boards > 0 && boards >= opt.use_boards) break;
        int b = boards++, count = 0;
        for (int j = i; j <= last; ++j) {
            if (free_node(j) && (j == i || numa_distance(t, i, j) <= BOARD_DISTANCE_LIMIT)) {
                t.numa_node_board[size_t(j)] = b;
                count += cpu_count(j);
            }
        }
        if (count < smallest) smallest = count;
        if (count > largest) largest = count;
    }
    // With no board at all, smallest would still hold INT_MAX.
    if (boards == 0) smallest = 0;
    if (opt.display_topology) {
        appendf(r.message, "%d board%s with %d CPUs", boards, boards > 1 ? "s" : "", smallest);
        if (boards > 1) r.message += " each";
        if (smallest != largest) appendf(r.message, " (max %d)", largest);
        r.message += "\n";
    }
    if (boards < 2) {
        fail_step(r, "ERROR: Insufficient number of boards - at least two are required.\n");
        return boards;
    }
    if (smallest != largest)
        r.message += "WARNING: Non uniform topology. Using CPUs per board based on board with least CPUs.\n";
    // cpu_map holds smallest CPUs per board, taken from the board's nodes in id order. Boards of
    // 10 and 8 CPUs give 16 entries, the first 8 CPUs of each, with board 1's slot k at 8 + k.
    t.cpu_map.assign(size_t(boards) * size_t(smallest), -1);
    for (int b = 0; b < boards; ++b) {
        int k = 0;
        for (int id = 0; id <= last && k < smallest; ++id) {
            if (t.numa_node_board[size_t(id)] != b) continue;
            for (int c : t.numa_node_cpus[size_t(t.numa_node_index[size_t(id)])]) {
                if (k == smallest) break;
                t.cpu_map[size_t(b) * size_t(smallest) + size_t(k++)] = c;
            }
        }
    }
    if (opt.display_topology) {
        for (int b = 0; b < boards; ++b) {
            appendf(r.message, "Board %d (nodes", b);
            for (int id = 0; id <= last; ++id)
                if (t.numa_node_board[size_t(id)] == b) appendf(r.message, " %d", id);
            r.message += ") :";
            for (int k = 0; k < smallest; ++k)
                appendf(r.message, " %d", t.cpu_map[size_t(b) * size_t(smallest) + size_t(k)]);
            r.message += "\n";
        }
        // After the display the run ends with success, and numa_boards is left unset.
        r.ends = true;
        r.status = RINGLAT_EXIT_OK;
        return boards;
    }
    t.numa_boards = boards;
    t.numa_cpus_per_board = smallest;
    return boards;
}

}  // namespace

// The highest node id the tables cover, or −1 before parsing.
int numa_max_node(const numa_topology& t) { return t.numa_parsed ? int(t.numa_node_index.size()) - 1 : -1; }

int numa_max_cpu(const numa_topology& t) {
    return t.numa_parsed && !t.numa_cpu_num.empty() ? t.numa_cpu_num.back() : -1;
}

int numa_distance(const numa_topology& t, int a, int b) {
    auto pos = [&](int id) {
        return id >= 0 && size_t(id) < t.numa_node_index.size() ? t.numa_node_index[size_t(id)] : -1;
    };
    int pa = pos(a), pb = pos(b);
    // An unknown id, or a position past the distance list, gives 0.
    if (pa < 0 || pb < 0) return 0;
    const std::vector<int>& d = t.numa_node_distances[size_t(pa)];
    return size_t(pb) < d.size() ? d[size_t(pb)] : 0;
}

step_result parse_numa(const std::string& sys_root, const topology_options& opt, numa_topology& t) {
    step_result r;
    tables_allocated(r, [&] { parse_numa_tables(sys_root, opt, t, r); });
    return r;
}

step_result remove_threads(const std::string& sys_root, numa_topology& t) {
    step_result r;
    tables_allocated(r, [&] { remove_thread_siblings(sys_root, t, r); });
    return r;
}

step_result parse_boards(const std::string& sys_root, const topology_options& opt, numa_topology& t, int& boards) {
    step_result r;
    // boards stays 0 unless grouping returns a count.
    boards = 0;
    tables_allocated(r, [&] { boards = group_boards(sys_root, opt, t, r); });
    return r;
}

int cpu_map_index(int cpu, int board, int cpus_per_board, int cpu_specified) {
    // With cpu_specified the slot is cpu itself. Otherwise cpu counts down from the board's last
    // slot: with cpus_per_board 8, cpu 0 on board 2 gives 16 + 7 = 23.
    int slot = cpu_specified ? cpu : cpus_per_board - 1 - cpu;
    return cpus_per_board * board + slot;
}
