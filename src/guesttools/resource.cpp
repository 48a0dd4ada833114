#include "resource.h"

#include <fcntl.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "global_utils.h"

hwi_bar_entry resource_bar[4] = {
    {"resource0", nullptr, 0, -1},
    {"resource1", nullptr, 0, -1},
    {"resource2", nullptr, 0, -1},
    {"config", nullptr, 0, -1},
};

int resource_bar_count = 0;

namespace {

constexpr int RESOURCE_REGIONS = 3;
int resource_mem_fd = -1;

std::string device_file(const char* name) { return std::string(hwi_device_path()) + name; }

}  // namespace

int resource_find_device() { return find_hwi_device(); }

int resource_map_all() {
    if (!resource_find_device()) return 0;
    std::string path = device_file("resource");
    FILE* res = fopen(path.c_str(), "re");
    if (!res) {
        perror(path.c_str());
        return 0;
    }
    resource_mem_fd = open("/dev/mem", O_RDWR | O_CLOEXEC);
    if (resource_mem_fd < 0) {
        perror("/dev/mem");
        fclose(res);
        return 0;
    }
    unsigned long long start, end, flags;
    while (fscanf(res, "%llx %llx %llx", &start, &end, &flags) == 3) {
        unsigned long long size = end - start + 1;
        if (start == 0 || size == 0 || resource_bar_count >= RESOURCE_REGIONS) continue;
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, resource_mem_fd, off_t(start));
        if (p == MAP_FAILED) {
            perror("mmap");
            resource_unmap_all();
            fclose(res);
            return 0;
        }
        resource_bar[resource_bar_count].addr = static_cast<volatile uint8_t*>(p);
        resource_bar[resource_bar_count].size = size;
        ++resource_bar_count;
    }
    fclose(res);
    return 1;
}

void resource_unmap_all() {
    for (auto& e : resource_bar) {
        if (e.addr) munmap(const_cast<uint8_t*>(e.addr), e.size);
        if (e.fd >= 0) close(e.fd);
        e.addr = nullptr;
        e.size = 0;
        e.fd = -1;
    }
    if (resource_mem_fd >= 0) close(resource_mem_fd);
    resource_mem_fd = -1;
    resource_bar_count = 0;
}

int map_hwi_resources() {
    if (!resource_map_all()) return 1;
    hwi_bar_entry& cfg_row = resource_bar[BAR_CONFIG];
    std::string cfg = device_file(cfg_row.name);
    cfg_row.fd = open(cfg.c_str(), O_RDWR | O_CLOEXEC);
    if (cfg_row.fd < 0) {
        fprintf(stderr, "Error open(%s): %m\n", cfg.c_str());
        return 1;
    }
    struct stat st;
    if (fstat(cfg_row.fd, &st) != 0) {
        fprintf(stderr, "Error fstat(%s): %m\n", cfg.c_str());
        return 1;
    }
    cfg_row.size = uint64_t(st.st_size);
    return 0;
}

void unmap_hwi_resources() { resource_unmap_all(); }

int resource_rev_ge(int n) {
    uint8_t id = 0;
    return config_revision_id(resource_bar[BAR_CONFIG].fd, &id) && id >= n;
}

bool resource_reg_in_range(uint64_t off, uint64_t width) {
    const hwi_bar_entry& r = resource_bar[0];
    return r.addr && off <= r.size && width <= r.size - off;
}

uint64_t READ64(const volatile void* addr) { return *static_cast<const volatile uint64_t*>(addr); }

void WRITE16(uint16_t value, volatile void* addr) { *static_cast<volatile uint16_t*>(addr) = value; }

void WRITE64(uint64_t value, volatile void* addr) { *static_cast<volatile uint64_t*>(addr) = value; }

void READ128(uint32_t off, uint64_t half[2]) {
    half[0] = half[1] = 0;
    if (!resource_reg_in_range(off, 16)) return;
    __m128i v;
    asm volatile("movdqu %1, %0" : "=x"(v) : "m"(*(const volatile __m128i*)(resource_bar[0].addr + off)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(half), v);
}

void WRITE128(uint32_t off, uint64_t lo, uint64_t hi) {
    if (!resource_reg_in_range(off, 16)) return;
    __m128i v = _mm_set_epi64x(int64_t(hi), int64_t(lo));
    asm volatile("movdqu %1, %0" : "=m"(*(volatile __m128i*)(resource_bar[0].addr + off)) : "x"(v));
}

uint64_t READ_BOARD_STATUS(uint32_t off) {
    uint64_t v = 0;
    if (resource_rev_ge(10)) {
        if (resource_reg_in_range(off, 8)) v = READ64(resource_bar[0].addr + off);
        if (hwi_debug)
            printf("%s:%d:%s READ64(0x%llx) = 0x%llx\n", __FILE_NAME__, __LINE__, "READ_BOARD_STATUS",
                   (unsigned long long)off, (unsigned long long)v);
    } else {
        if (resource_reg_in_range(off, 2)) v = READ16(resource_bar[0].addr + off);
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
        if (resource_reg_in_range(off, 8)) WRITE64(value, resource_bar[0].addr + off);
    } else {
        uint16_t low = uint16_t(value);
        if (hwi_debug)
            printf("%s:%d:%s WRITE16(0x%llx, 0x%llx)\n", __FILE_NAME__, __LINE__, "WRITE_BOARD_STATUS",
                   (unsigned long long)off, (unsigned long long)low);
        if (resource_reg_in_range(off, 2)) WRITE16(low, resource_bar[0].addr + off);
    }
}

void get_tulm_numeric_version(uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) {
    uint32_t v = resource_reg_in_range(TULM_VERSION, 4) ? READ32(resource_bar[0].addr + TULM_VERSION) : 0;
    if (hwi_debug)
        printf("%s:%d:%s READ32(0x%llx) = 0x%llx\n", __FILE_NAME__, __LINE__, "get_tulm_numeric_version",
               (unsigned long long)TULM_VERSION, (unsigned long long)v);
    *a = v >> 26;
    *b = (v >> 20) & 0x3F;
    *c = (v >> 8) & 0xFFF;
    *d = v & 0xFF;
}
