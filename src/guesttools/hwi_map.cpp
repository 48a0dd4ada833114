/*
 * Maps the hwi device's memory regions and gives bounds-checked access to them. hwi_map_regions
 * reads the device's sysfs resource file line by line and maps each non-empty range through
 * /dev/mem into the caller's hwi_mapping. hwi_open_config separately opens the configuration file
 * into the table's last entry. All state lives in the hwi_mapping and its table, which hwi_unmap
 * tears down at whatever stage setup reached. The bar accessors check a region's bounds, then make
 * one volatile access of their width.
 */
#include "hwi_map.h"

#include <fcntl.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "full_io.h"
#include "global_utils.h"

namespace {

constexpr int HWI_REGIONS = 3;

volatile uint8_t* map_devmem(int fd, uint64_t start, uint64_t size) {
    // Shared read-write mapping at the region's physical start used as the /dev/mem offset, so
    // loads and stores reach the device; on failure null is returned with mmap's errno intact.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(start));
    return p == MAP_FAILED ? nullptr : static_cast<volatile uint8_t*>(p);
}

// Closes the resource stream and gives status, keeping errno of the failure that led here.
hwi_map_status end_scan(FILE* res, hwi_map_status status) {
    // fclose may overwrite errno, so it is saved and restored for the caller's perror.
    int e = errno;
    fclose(res);
    errno = e;
    return status;
}

}  // namespace

std::string hwi_device_file(const char* name) { return std::string(hwi_device_path()) + name; }

hwi_map_status hwi_map_regions(hwi_mapping* m) {
    FILE* res = fopen(hwi_device_file("resource").c_str(), "re");
    if (!res) return HWI_MAP_NO_RESOURCE_FILE;
    m->devmem_fd = above_std(open("/dev/mem", O_RDWR | O_CLOEXEC));
    if (m->devmem_fd < 0) return end_scan(res, HWI_MAP_NO_DEVMEM);
    unsigned long long start, end, flags;
    // Fills from m->count, so the table must arrive with count 0; the scan stops after three
    // regions or at the first line that is not three hexadecimal numbers.
    while (m->count < HWI_REGIONS && fscanf(res, "%llx %llx %llx", &start, &end, &flags) == 3) {
        unsigned long long size = end - start + 1;
        // Ranges with start 0 are skipped without taking a slot, so table index k is the k-th
        // non-empty range, not the k-th line.
        if (start == 0 || size == 0) continue;
        volatile uint8_t* p = map_devmem(m->devmem_fd, start, size);
        if (!p) return end_scan(res, HWI_MAP_MMAP_FAILED);
        // Region 0's physical start is kept so hwi_map_region0_copy can map it again.
        if (m->count == 0) m->bar0_start = start;
        m->bar[m->count].addr = p;
        m->bar[m->count].size = size;
        ++m->count;
    }
    return end_scan(res, HWI_MAP_OK);
}

hwi_config_status hwi_open_config(hwi_mapping* m) {
    hwi_bar_entry& cfg = m->bar[BAR_CONFIG];
    cfg.fd = above_std(open(hwi_device_file(cfg.name).c_str(), O_RDWR | O_CLOEXEC));
    if (cfg.fd < 0) return HWI_CONFIG_NO_OPEN;
    struct stat st;
    // On failure the descriptor stays in the table for hwi_unmap to close.
    if (fstat(cfg.fd, &st) != 0) return HWI_CONFIG_NO_STAT;
    cfg.size = uint64_t(st.st_size);
    return HWI_CONFIG_OK;
}

void hwi_unmap(hwi_mapping* m) {
    // Covers index 3 too, whose descriptor hwi_open_config set; names are kept so the table can be
    // set up again.
    for (int i = 0; i <= BAR_CONFIG; ++i) {
        hwi_bar_entry& e = m->bar[i];
        if (e.addr) munmap(const_cast<uint8_t*>(e.addr), e.size);
        if (e.fd >= 0) close(e.fd);
        e.addr = nullptr;
        e.size = 0;
        e.fd = -1;
    }
    if (m->devmem_fd >= 0) close(m->devmem_fd);
    m->devmem_fd = -1;
    m->count = 0;
}

void hwi_map_region0_copy(const hwi_mapping& m, hwi_bar_entry* copy) {
    *copy = {m.bar[0].name, nullptr, 0, -1};
    // The copy maps the same physical range at another address; it is not in m's table, so
    // hwi_unmap leaves it mapped.
    if (m.devmem_fd < 0 || !m.bar[0].addr) return;
    copy->addr = map_devmem(m.devmem_fd, m.bar0_start, m.bar[0].size);
    if (copy->addr) copy->size = m.bar[0].size;
}

bool bar_in_range(const hwi_bar_entry& r, uint64_t off, uint64_t width) {
    // A null address fails. Compares off <= size, then width <= size - off, so no sum can wrap:
    // with size 0x1000, off 0xFFC width 4 passes, off 0xFFD fails, and off near 2^64 fails the
    // first test.
    return r.addr && off <= r.size && width <= r.size - off;
}

uint8_t bar_read8(const hwi_bar_entry& r, uint64_t off) {
    return bar_in_range(r, off, 1) ? *static_cast<const volatile uint8_t*>(r.addr + off) : 0;
}

uint16_t bar_read16(const hwi_bar_entry& r, uint64_t off) { return bar_in_range(r, off, 2) ? READ16(r.addr + off) : 0; }

uint32_t bar_read32(const hwi_bar_entry& r, uint64_t off) { return bar_in_range(r, off, 4) ? READ32(r.addr + off) : 0; }

uint64_t bar_read64(const hwi_bar_entry& r, uint64_t off) { return bar_in_range(r, off, 8) ? READ64(r.addr + off) : 0; }

void bar_read128(const hwi_bar_entry& r, uint64_t off, uint64_t half[2]) {
    half[0] = half[1] = 0;
    if (!bar_in_range(r, off, 16)) return;
    __m128i v;
    // The asm keeps this a single 16-byte load that the compiler cannot drop or split.
    asm volatile("movdqu %1, %0" : "=x"(v) : "m"(*(const volatile __m128i*)(r.addr + off)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(half), v);
}

void bar_write16(const hwi_bar_entry& r, uint64_t off, uint16_t value) {
    if (bar_in_range(r, off, 2)) WRITE16(value, r.addr + off);
}

void bar_write32(const hwi_bar_entry& r, uint64_t off, uint32_t value) {
    if (bar_in_range(r, off, 4)) WRITE32(value, r.addr + off);
}

void bar_write64(const hwi_bar_entry& r, uint64_t off, uint64_t value) {
    if (bar_in_range(r, off, 8)) WRITE64(value, r.addr + off);
}

void bar_write128(const hwi_bar_entry& r, uint64_t off, uint64_t lo, uint64_t hi) {
    if (!bar_in_range(r, off, 16)) return;
    // lo goes in the low lane, which movdqu stores at the lower address.
    __m128i v = _mm_set_epi64x(int64_t(hi), int64_t(lo));
    asm volatile("movdqu %1, %0" : "=m"(*(volatile __m128i*)(r.addr + off)) : "x"(v));
}

uint16_t READ16(const volatile void* addr) { return *static_cast<const volatile uint16_t*>(addr); }

uint32_t READ32(const volatile void* addr) { return *static_cast<const volatile uint32_t*>(addr); }

uint64_t READ64(const volatile void* addr) { return *static_cast<const volatile uint64_t*>(addr); }

void WRITE16(uint16_t value, volatile void* addr) { *static_cast<volatile uint16_t*>(addr) = value; }

void WRITE32(uint32_t value, volatile void* addr) { *static_cast<volatile uint32_t*>(addr) = value; }

void WRITE64(uint64_t value, volatile void* addr) { *static_cast<volatile uint64_t*>(addr) = value; }
