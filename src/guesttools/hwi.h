// The hwi device: mapping of its regions, revision, register access, version and topology.
#pragma once
#include <cstddef>
#include <cstdint>

#include "hwi_map.h"
#include "hwi_regs.h"

// Registers (0), unused region (1), data window (2), configuration file (3).
extern hwi_bar_entry hwi_bar[4];

// Process-wide product name used in messages (at most 36 characters).
extern char tulm_product_name[37];

// Process-wide debug switch of the firmware tools.
extern int hwi_debug;

// Sets the product name used in messages.
void set_product_name(const char* name);

// Value of a text by its prefix: "0x" hexadecimal, "0" octal, else decimal.
unsigned long str_to_ulong(const char* text);

// Reads at most 256 bytes of a sysfs file into the read buffer; exits HWI_EXIT_SYSFS_OPEN when it cannot be
// opened.
int sysfs_read_file(const char* path);

// Numeric value of a sysfs file; exits HWI_EXIT_SYSFS_ID_SHORT when it gives 5 bytes or fewer.
unsigned long hwi_sysfs_hex(const char* path);

// Vendor id from the device's "vendor" file.
unsigned long hwi_sysfs_vendor();

// Device id from the device's "device" file.
unsigned long hwi_sysfs_device();

// Revision from configuration bytes 8 and 9, read afresh; exits HWI_EXIT_CONFIG_SHORT when the file is too short.
unsigned hwi_read_config_rev();

// The hwi revision, read once and cached.
uint16_t get_hwi_revision();

// 1 (with the two messages on standard error) when the hwi revision is above HWI_MAX_REVISION, else 0.
int hwi_revision_refused();

// Reads the revision id byte (configuration byte 8) through a configuration descriptor: 1 when read, else 0.
int config_revision_id(int fd, uint8_t* id);

// 1 when the revision id byte (signed) is at least n, else 0.
int hwi_rev_ge(int n);

// Maps the device's regions and opens its configuration file, or ends the process (hwi_exit.h).
void hwi_map_bars();

// Unmaps every region and closes every descriptor.
void hwi_unmap_bars();

// A second mapping of the register region into copy, apart from hwi_bar (null address when it cannot be made).
void hwi_map_regs_copy(hwi_bar_entry* copy);

// hwi_map_bars; returns 0.
int hwi_init();

// hwi_unmap_bars; returns 0.
int hwi_cleanup();

// Checked register reads and write at a BAR0 offset (see bar_read16).
uint16_t hwi_read16(uint32_t off);
uint32_t hwi_read32(uint32_t off);
void hwi_write32(uint32_t off, uint32_t value);

// TULM_VERSION.
uint32_t get_version_word();

// Copies the long version string into a 10240-byte buffer (nothing when buf is null).
void get_long_version(char* buf);

// Size of the buffer get_long_version fills.
constexpr size_t LONG_VERSION_SIZE = 10240;

// 1 in fault-tolerant mode (TULM_CTL bit 6), else 0.
int is_fault_tolerant();

// 0 and the value when the media type register holds 0x8054 or 0x8055; else 1.
int get_media_type(uint32_t* type);

// Field width of the CPU count in a topology word.
unsigned topology_shift(uint32_t word, int r9);
// CPU count of a topology word.
unsigned topology_ncpus(uint32_t word, int r4, int r9);
// Board count of a topology word.
unsigned topology_nodes(uint32_t word, int r4, int r9);

// Reads and decodes the topology word; either place may be null; returns 0.
int get_topology(uint32_t* ncpus, uint32_t* nodes);

// 1 when the memory-only-boards bit of the topology word is set.
int has_mem_only_boards();

// Topology read once per process.
struct topology_cache {
    int cached;
    uint32_t ncpus;
    uint32_t nodes;
};

// The topology, read on the first call only.
const topology_cache& get_topology_cached();

// Binds the process to CPUs 0 .. ncpus/2 - 1 of the topology (at least CPU 0), or exits HWI_EXIT_PIN_FAILED.
void pin_to_first_cpus(const topology_cache& topo);
