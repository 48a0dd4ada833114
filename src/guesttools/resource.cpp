/*
 * Maps the hwi device's regions into resource_bar through a mapping private to this file, then
 * offers register accessors on row 0 of that table. resource_map_all must succeed before
 * map_hwi_resources opens the configuration row, because the opening works on the same mapping.
 * resource_rev_ge reads the revision byte through that row's descriptor, and the board-status
 * accessors choose their access width from it on every call. Failures are reported with perror or
 * fprintf and turned into return codes: 1 success and 0 failure for resource_map_all, but 0
 * success and 1 failure for map_hwi_resources.
 */
#include "resource.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "global_utils.h"

// Each row starts with its name and an unmapped state, with -1 as its last field;
// resource_bar[BAR_CONFIG] is the "config" row that resource_rev_ge reads.
hwi_bar_entry resource_bar[4] = {
    {"resource0", nullptr, 0, -1},
    {"resource1", nullptr, 0, -1},
    {"resource2", nullptr, 0, -1},
    {"config", nullptr, 0, -1},
};

namespace {

// Only this file's functions and the resource_bar_count reference reach this mapping.
hwi_mapping resource_map = {resource_bar, -1, 0, 0};

}  // namespace

// A reference, not a copy, so it always shows the mapping's current count.
int& resource_bar_count = resource_map.count;

int resource_find_device() { return find_hwi_device(); }

int resource_map_all() {
    if (!resource_find_device()) return 0;
    switch (hwi_map_regions(&resource_map)) {
    case HWI_MAP_OK:
        return 1;
    case HWI_MAP_NO_RESOURCE_FILE:
        perror(hwi_device_file("resource").c_str());
        return 0;
    case HWI_MAP_NO_DEVMEM:
        perror("/dev/mem");
        return 0;
    case HWI_MAP_MMAP_FAILED:
        perror("mmap");
        // Only this case unmaps, releasing any rows mapped before the failing mmap.
        resource_unmap_all();
        return 0;
    }
    // A result outside the listed cases also counts as failure.
    return 0;
}

void resource_unmap_all() { hwi_unmap(&resource_map); }

int map_hwi_resources() {
    if (!resource_map_all()) return 1;
    // The path is built first so that both error messages can name the configuration file.
    std::string cfg = hwi_device_file(resource_bar[BAR_CONFIG].name);
    switch (hwi_open_config(&resource_map)) {
    case HWI_CONFIG_OK:
        return 0;
    case HWI_CONFIG_NO_OPEN:
        fprintf(stderr, "Error open(%s): %m\n", cfg.c_str());
        return 1;
    case HWI_CONFIG_NO_STAT:
        fprintf(stderr, "Error fstat(%s): %m\n", cfg.c_str());
        return 1;
    }
    return 1;
}

void unmap_hwi_resources() { resource_unmap_all(); }

int resource_rev_ge(int n) {
    uint8_t id = 0;
    // A failed read leaves the result 0 whatever n is, so an unreadable configuration is treated
    // as an old revision.
    return config_revision_id(resource_bar[BAR_CONFIG].fd, &id) && id >= n;
}

void READ128(uint32_t off, uint64_t half[2]) { bar_read128(resource_bar[0], off, half); }

void WRITE128(uint32_t off, uint64_t lo, uint64_t hi) { bar_write128(resource_bar[0], off, lo, hi); }

uint64_t READ_BOARD_STATUS(uint32_t off) {
    uint64_t v = 0;
    if (resource_rev_ge(10)) {
        v = bar_read64(resource_bar[0], off);
        if (hwi_debug)
            printf("%s:%d:%s READ64(0x%llx) = 0x%llx\n", __FILE_NAME__, __LINE__, "READ_BOARD_STATUS",
                   (unsigned long long)off, (unsigned long long)v);
    } else {
        // Before revision 10 the 16-bit value is widened to 64 bits, so the upper 48 bits are 0.
        v = bar_read16(resource_bar[0], off);
        if (hwi_debug)
            printf("%s:%d:%s READ16(0x%llx) = 0x%llx\n", __FILE_NAME__, __LINE__, "READ_BOARD_STATUS",
                   (unsigned long long)off, (unsigned long long)v);
    }
    return v;
}

void WRITE_BOARD_STATUS(uint32_t off, uint64_t value) {
    if (resource_rev_ge(10)) {
        if (hwi_debug)
            printf("%s:%d:%s WRITE64(0x%llx, 0x%llx)\n", __FILE_NAME__, __LINE__, "WRITE_BOARD_STATUS",
                   (unsigned long long)off, (unsigned long long)value);
        bar_write64(resource_bar[0], off, value);
    } else {
        // Only the low 16 bits are stored, so 0x12345 becomes 0x2345.
        uint16_t low = uint16_t(value);
        if (hwi_debug)
            printf("%s:%d:%s WRITE16(0x%llx, 0x%llx)\n", __FILE_NAME__, __LINE__, "WRITE_BOARD_STATUS",
                   (unsigned long long)off, (unsigned long long)low);
        bar_write16(resource_bar[0], off, low);
    }
}

void get_tulm_numeric_version(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) {
    // Fields are bits 31..26, 25..20, 19..8 and 7..0; for example, 0x04100A05 gives 1.1.10.5.
    uint32_t v = bar_read32(resource_bar[0], TULM_VERSION);
    if (hwi_debug)
        printf("%s:%d:%s READ32(0x%llx) = 0x%llx\n", __FILE_NAME__, __LINE__, "get_tulm_numeric_version",
               (unsigned long long)TULM_VERSION, (unsigned long long)v);
    *a = v >> 26;
    *b = (v >> 20) & 0x3F;
    *c = (v >> 8) & 0xFFF;
    *d = v & 0xFF;
}
