/*
 * Finds, checks and maps the hwi device and reads its revision, registers, version string and
 * topology. hwi_map_bars, which hwi_init calls, must run first: it fills hwi_bar through
 * hwi_mapping, and until then every register read returns 0 because the bar accessors refuse an
 * unmapped region. State is shared through file-level globals: hwi_bar, one sysfs read buffer that
 * each read overwrites, and the revision and topology caches. A failure to open, read or map the
 * device's files ends the process with a status from hwi_exit.h.
 */
#include "hwi.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fw_protocol.h"
#include "global_utils.h"
#include "hwi_exit.h"

hwi_bar_entry hwi_bar[4] = {
    {"resource0", nullptr, 0, -1},
    {"resource1", nullptr, 0, -1},
    {"resource2", nullptr, 0, -1},
    {"config", nullptr, 0, -1},
};

// snprintf cuts a longer name to 36 characters and always terminates it.
char tulm_product_name[37] = "Tulm Marrowvale";
int hwi_debug = 0;

namespace {

// Bytes read from a sysfs file at most; the read buffer holds a terminating NUL after them.
constexpr size_t SYSFS_READ_MAX = 256;
// A vendor or device file of this many bytes or fewer is refused; one holds "0x", four hexadecimal digits
// and a newline.
constexpr int SYSFS_ID_SHORT_BYTES = 5;
// Offset in the configuration file of the revision id byte; the revision is it and the byte after it,
// read little-endian.
constexpr off_t CONFIG_REVISION_ID = 8;
// Fewest bytes of the configuration file that hold the revision.
constexpr int CONFIG_REVISION_MIN_BYTES = int(CONFIG_REVISION_ID) + 2;
// TULM_CTL bit 6: fault-tolerant mode.
constexpr uint32_t CTL_FAULT_TOLERANT = 0x40;

// Shared by every sysfs_read_file call and overwritten by the next; the extra byte, zeroed before
// each read, keeps even a full 256-byte read terminated.
char sysfs_buf[SYSFS_READ_MAX + 1];
hwi_mapping hwi_map = {hwi_bar, -1, 0, 0};
// 0 means not read yet, so a revision that reads as 0 is read again on every call.
uint16_t revision_cache = 0;
topology_cache topology = {0, 0, 0};

// Regions that must be mapped: the registers, the region the tools leave unused and the data window.
constexpr int HWI_REGIONS_NEEDED = 3;

}  // namespace

void set_product_name(const char* name) { snprintf(tulm_product_name, sizeof tulm_product_name, "%s", name); }

unsigned long str_to_ulong(const char* text) { return strtoul(text, nullptr, 0); }

// One read call only; a read error returns 0, so callers see a too-short file rather than a
// separate failure.
int sysfs_read_file(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "Error open(%s): %m\n", path);
        exit(HWI_EXIT_SYSFS_OPEN);
    }
    memset(sysfs_buf, 0, sizeof sysfs_buf);
    ssize_t n = read(fd, sysfs_buf, SYSFS_READ_MAX);
    close(fd);
    return n < 0 ? 0 : int(n);
}

unsigned long hwi_sysfs_hex(const char* path) {
    if (sysfs_read_file(path) <= SYSFS_ID_SHORT_BYTES) {
        fprintf(stderr, "failed to read hex value from %s", path);
        exit(HWI_EXIT_SYSFS_ID_SHORT);
    }
    // Base-0 parse: "0x1234\n" (7 bytes, above the 5-byte limit) gives 0x1234, stopping at the
    // newline.
    return str_to_ulong(sysfs_buf);
}

unsigned long hwi_sysfs_vendor() { return hwi_sysfs_hex(hwi_device_file("vendor").c_str()); }

unsigned long hwi_sysfs_device() { return hwi_sysfs_hex(hwi_device_file("device").c_str()); }

unsigned hwi_read_config_rev() {
    std::string path = hwi_device_file(hwi_bar[BAR_CONFIG].name);
    if (sysfs_read_file(path.c_str()) < CONFIG_REVISION_MIN_BYTES) {
        fprintf(stderr, "failed to read PCI config from %s", path.c_str());
        exit(HWI_EXIT_CONFIG_SHORT);
    }
    const uint8_t* rev = reinterpret_cast<const uint8_t*>(sysfs_buf) + CONFIG_REVISION_ID;
    // Example: bytes 0x09 and 0x00 give revision 9.
    return unsigned(rev[0]) | unsigned(rev[1]) << 8;
}

uint16_t get_hwi_revision() {
    // The revision is read through the sysfs path, so this works before hwi_map_bars has opened
    // the configuration descriptor.
    if (revision_cache == 0) revision_cache = uint16_t(hwi_read_config_rev());
    return revision_cache;
}

int hwi_revision_refused() {
    unsigned rev = get_hwi_revision();
    if (rev <= unsigned(HWI_MAX_REVISION)) return 0;
    fprintf(stderr, "Current Hardware Interface version %d\n", rev);
    fprintf(stderr, "This version can only work with version %d or lower\n", HWI_MAX_REVISION);
    return 1;
}

int config_revision_id(int fd, uint8_t* id) {
    // Short-circuits: a closed descriptor (-1) returns 0 without seeking, and a failed seek or
    // short read also returns 0.
    return fd >= 0 && lseek(fd, CONFIG_REVISION_ID, SEEK_SET) == CONFIG_REVISION_ID && read(fd, id, 1) == 1;
}

int hwi_rev_ge(int n) {
    uint8_t id = 0;
    // Uses the descriptor hwi_open_config opened, so it returns 0 before hwi_map_bars. Only byte 8
    // is read, as a signed value: 0x85 becomes -123 and fails any n from 0 up.
    return config_revision_id(hwi_bar[BAR_CONFIG].fd, &id) && int8_t(id) >= n;
}

void hwi_map_bars() {
    // The vendor and device checks run before any mapping, so a wrong device exits with nothing
    // mapped.
    find_hwi_device();
    unsigned long vendor = hwi_sysfs_vendor();
    if (vendor != HWI_VENDOR_ID) {
        fprintf(stderr, "invalid vendor id: %lx\n", vendor);
        exit(HWI_EXIT_BAD_VENDOR);
    }
    unsigned long device = hwi_sysfs_device();
    if (device != HWI_DEVICE_ID && device != HWI_DEVICE_ID_ALT) {
        fprintf(stderr, "invalid device id: %lx\n", device);
        exit(HWI_EXIT_BAD_DEVICE);
    }
    switch (hwi_map_regions(&hwi_map)) {
    case HWI_MAP_OK:
        break;
    case HWI_MAP_NO_RESOURCE_FILE:
        // errno is still that of the failed fopen, open or mmap, since end_scan keeps it across
        // fclose, so perror reports the real cause.
        perror(hwi_device_file("resource").c_str());
        exit(HWI_EXIT_NO_RESOURCE_FILE);
    case HWI_MAP_NO_DEVMEM:
        perror("open(/dev/mem)");
        exit(HWI_EXIT_NO_DEVMEM);
    case HWI_MAP_MMAP_FAILED:
        perror("mmap");
        exit(HWI_EXIT_MMAP_FAILED);
    }
    // HWI_MAP_OK only means the scan ended; a resource file with fewer than three non-empty ranges
    // still returns it, hence this count check.
    if (hwi_map.count < HWI_REGIONS_NEEDED) {
        fprintf(stderr, "hwi device has %d memory regions, %d are needed\n", hwi_map.count, HWI_REGIONS_NEEDED);
        exit(HWI_EXIT_TOO_FEW_REGIONS);
    }
    if (hwi_bar[0].size < HWI_REGS_MIN_SIZE) {
        fprintf(stderr, "hwi register region too small: 0x%llx bytes\n", (unsigned long long)hwi_bar[0].size);
        exit(HWI_EXIT_REGS_TOO_SMALL);
    }
    // Built before the open so both messages name the file; %m prints the errno left by the failed
    // open or fstat.
    std::string cfg = hwi_device_file(hwi_bar[BAR_CONFIG].name);
    switch (hwi_open_config(&hwi_map)) {
    case HWI_CONFIG_OK:
        break;
    case HWI_CONFIG_NO_OPEN:
        fprintf(stderr, "Error open(%s): %m\n", cfg.c_str());
        exit(HWI_EXIT_CONFIG_OPEN);
    case HWI_CONFIG_NO_STAT:
        fprintf(stderr, "Error fstat(%s): %m\n", cfg.c_str());
        exit(HWI_EXIT_CONFIG_STAT);
    }
}

void hwi_unmap_bars() { hwi_unmap(&hwi_map); }

void hwi_map_regs_copy(hwi_bar_entry* copy) { hwi_map_region0_copy(hwi_map, copy); }

int hwi_init() {
    hwi_map_bars();
    return 0;
}

int hwi_cleanup() {
    hwi_unmap_bars();
    return 0;
}

uint16_t hwi_read16(uint32_t off) { return bar_read16(hwi_bar[0], off); }

uint32_t hwi_read32(uint32_t off) { return bar_read32(hwi_bar[0], off); }

void hwi_write32(uint32_t off, uint32_t value) { bar_write32(hwi_bar[0], off, value); }

uint32_t get_version_word() { return hwi_read32(TULM_VERSION); }

void get_long_version(char* buf) {
    if (!buf) return;
    memset(buf, 0, LONG_VERSION_SIZE);
    // The register gives a byte offset into region 0; read as signed, a value with the top bit set
    // means no string and leaves buf all zeros.
    int32_t off = int32_t(hwi_read32(TULM_FULL_VERSION_OFF));
    if (off < 0) return;
    // Stops at a NUL, after 10239 characters or at the end of region 0; the memset above supplies
    // the terminator. Offset 0xFFC in a 0x1000-byte region copies at most 4 characters.
    for (uint64_t i = 0; i < LONG_VERSION_SIZE - 1 && bar_in_range(hwi_bar[0], uint64_t(off) + i, 1); ++i) {
        char c = char(bar_read8(hwi_bar[0], uint64_t(off) + i));
        if (!c) break;
        buf[i] = c;
    }
}

int is_fault_tolerant() { return (hwi_read32(TULM_CTL) & CTL_FAULT_TOLERANT) ? 1 : 0; }

int get_media_type(uint32_t* type) {
    uint32_t v = hwi_read32(TULM_FIRMWARE_LENGTH);
    // *type is written only when 0 is returned.
    if (v != FW_ERR_NET_DEPLOYMENT && v != FW_ERR_VFD_UNSUPPORTED) return 1;
    *type = v;
    return 0;
}

unsigned topology_shift(uint32_t word, int r9) {
    // Before revision 9 the CPU field is always 4 bits wide.
    if (!r9) return 4;
    unsigned s = (word >> 16) & 0xF;
    // Bits 16 to 19 give the width, 0 there meaning 8: word 0x00030025 with r9 gives 3.
    return s ? s : 8;
}

unsigned topology_ncpus(uint32_t word, int r4, int r9) {
    unsigned shift = topology_shift(word, r9);
    unsigned n = unsigned(r4);
    // The low shift bits count only when bit 31 is set; r4 (0 or 1) adds one. Word 0x80000025, r4
    // 1, r9 0: shift 4, so 1 + 5 = 6.
    if (word & 0x80000000u) n += word & ((1u << shift) - 1);
    return n & 0xFFFF;
}

unsigned topology_nodes(uint32_t word, int r4, int r9) {
    unsigned shift = topology_shift(word, r9);
    // Before revision 9 only the low 8 bits hold the field. Same example: 0x25 >> 4 is 2, plus r4
    // gives 3 boards.
    uint32_t field = r9 ? (word & 0xFFFF) : (word & 0xFF);
    return (unsigned(r4) + (field >> shift)) & 0xFFFF;
}

namespace {

uint32_t read_topology_word(unsigned* mem_only_bit) {
    // Read afresh rather than through get_hwi_revision's cache, so each call rereads sysfs and can
    // end the process.
    unsigned rev = hwi_read_config_rev();
    if (rev > 8) {
        *mem_only_bit = 31;
        return hwi_read32(TULM_TOPOLOGY);
    }
    *mem_only_bit = 15;
    return rev == 8 ? hwi_read16(TULM_TOPOLOGY) : hwi_read16(TULM_TOPOLOGY_V7);
}

}  // namespace

int get_topology(uint32_t* ncpus, uint32_t* nodes) {
    unsigned bit;
    uint32_t word = read_topology_word(&bit);
    // r9 and r4 come from configuration byte 8 through the open descriptor, a separate read from
    // the revision that chose the word's width.
    int r9 = hwi_rev_ge(9);
    int r4 = hwi_rev_ge(4);
    unsigned c = topology_ncpus(word, r4, r9);
    unsigned n = topology_nodes(word, r4, r9);
    if (hwi_debug) fprintf(stderr, "topology: %x, ncpus=%d nodes=%d\n", word, c, n);
    if (ncpus) *ncpus = c;
    if (nodes) *nodes = n;
    return 0;
}

int has_mem_only_boards() {
    unsigned bit;
    uint32_t word = read_topology_word(&bit);
    // Only the flag bit chosen with the word is tested; the CPU and board fields are ignored.
    return (word >> bit) & 1;
}

const topology_cache& get_topology_cached() {
    // The first call fills the cache and sets the flag, so later calls return the same counts
    // without touching the device.
    if (!topology.cached) {
        get_topology(&topology.ncpus, &topology.nodes);
        topology.cached = 1;
    }
    return topology;
}

void pin_to_first_cpus(const topology_cache& topo) {
    // Half the reported CPUs, at least one: ncpus 6 gives CPUs 0 to 2, and ncpus 0 or 1 gives CPU
    // 0; the CPU_SETSIZE bound keeps CPU_SET inside the set.
    unsigned n = topo.ncpus / 2;
    if (n < 1) n = 1;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned cpu = 0; cpu < n && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        fprintf(stderr, "sched_setaffinity failed: %m\n");
        exit(HWI_EXIT_PIN_FAILED);
    }
    sleep(0);
}
