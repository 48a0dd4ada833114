// Finding and mapping the hwi device's regions, and checked register access to a mapped region.
#pragma once
#include <cstdint>
#include <string>

// One mapped region of the device (or, for the last entry, its PCI configuration file).
struct hwi_bar_entry {
    const char* name;
    volatile uint8_t* addr;
    uint64_t size;
    int fd;
};

// Index of the firmware data window in a region table.
constexpr int BAR_FW = 2;
// Index of the configuration file in a region table.
constexpr int BAR_CONFIG = 3;

// A four-entry region table and what its mapping holds open.
struct hwi_mapping {
    hwi_bar_entry* bar;   // the table filled: regions 0 to 2, configuration file 3
    int devmem_fd;        // /dev/mem descriptor, -1 when not open
    int count;            // regions mapped (0 to 3)
    uint64_t bar0_start;  // /dev/mem offset of region 0
};

// What hwi_map_regions could not do; errno tells why.
enum hwi_map_status { HWI_MAP_OK, HWI_MAP_NO_RESOURCE_FILE, HWI_MAP_NO_DEVMEM, HWI_MAP_MMAP_FAILED };

// What hwi_open_config could not do; errno tells why.
enum hwi_config_status { HWI_CONFIG_OK, HWI_CONFIG_NO_OPEN, HWI_CONFIG_NO_STAT };

// The device's sysfs file of that name.
std::string hwi_device_file(const char* name);

// Maps the first three non-empty regions of the device's "resource" file, in file order, through
// /dev/mem into m->bar[0..2]; a failed region is not recorded and what was set up stays for hwi_unmap.
hwi_map_status hwi_map_regions(hwi_mapping* m);

// Opens the device's configuration file read-write into m->bar[BAR_CONFIG] with its size.
hwi_config_status hwi_open_config(hwi_mapping* m);

// Unmaps every region, closes every descriptor and empties the table; a second call does nothing.
void hwi_unmap(hwi_mapping* m);

// A second mapping of region 0 of m into copy (null address when it cannot be made).
void hwi_map_region0_copy(const hwi_mapping& m, hwi_bar_entry* copy);

// 1 when width bytes at off lie inside the mapped region r (computed in 64 bits).
bool bar_in_range(const hwi_bar_entry& r, uint64_t off, uint64_t width);

// Checked single loads at a region offset: 0 outside the mapped region.
uint8_t bar_read8(const hwi_bar_entry& r, uint64_t off);
uint16_t bar_read16(const hwi_bar_entry& r, uint64_t off);
uint32_t bar_read32(const hwi_bar_entry& r, uint64_t off);
uint64_t bar_read64(const hwi_bar_entry& r, uint64_t off);
// One 16-byte load; half[0] is the lower-addressed half (both 0 outside).
void bar_read128(const hwi_bar_entry& r, uint64_t off, uint64_t half[2]);

// Checked single stores at a region offset: nothing happens outside the mapped region. Signal-safe.
void bar_write16(const hwi_bar_entry& r, uint64_t off, uint16_t value);
void bar_write32(const hwi_bar_entry& r, uint64_t off, uint32_t value);
void bar_write64(const hwi_bar_entry& r, uint64_t off, uint64_t value);
// One 16-byte store; lo is the lower-addressed half (nothing outside).
void bar_write128(const hwi_bar_entry& r, uint64_t off, uint64_t lo, uint64_t hi);

// Unchecked loads and stores at an address, each one volatile access of its width.
uint16_t READ16(const volatile void* addr);
uint32_t READ32(const volatile void* addr);
uint64_t READ64(const volatile void* addr);
void WRITE16(uint16_t value, volatile void* addr);
void WRITE32(uint32_t value, volatile void* addr);
void WRITE64(uint64_t value, volatile void* addr);
