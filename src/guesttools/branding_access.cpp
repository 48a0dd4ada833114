/*
 * Reads the running system's branding record out of the hwi register mapping and checks a branding
 * section file against it. Each device routine maps the hwi resources, takes the record's offset
 * from the TULM_BRANDING_OFF register of resource_bar[0], copies the record only after a range
 * check, and unmaps on every path. branding_section_match then reads the file, unscrambles it,
 * verifies its checksum and compares its vendor id with the record's. branding_record_name cuts
 * one name out of a copied record through branding_area_string.
 */
#include "branding_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "branding_layout.h"
#include "full_io.h"
#include "fw_enc.h"
#include "global_utils.h"
#include "resource.h"

namespace {

// Reads TULM_BRANDING_OFF from the second mapping (0 when the registers are not mapped).
uint32_t read_branding_off(const char* who, int line) {
    uint32_t off = bar_read32(resource_bar[0], TULM_BRANDING_OFF);
    if (hwi_debug)
        printf("%s:%d:%s READ32(0x%llx) = 0x%llx\n", __FILE_NAME__, line, who, (unsigned long long)TULM_BRANDING_OFF,
               (unsigned long long)off);
    return off;
}

// Copies the record at off byte by byte; false when it does not lie wholly inside the register region.
bool copy_record(uint32_t off, branding_record* rec) {
    // Any offset whose record would not fit wholly inside the region is refused here, before a
    // single byte is read.
    if (!bar_in_range(resource_bar[0], uint64_t(off), sizeof *rec)) return false;
    auto* dst = reinterpret_cast<uint8_t*>(rec);
    for (size_t i = 0; i < sizeof *rec; ++i) dst[i] = bar_read8(resource_bar[0], uint64_t(off) + i);
    return true;
}

}  // namespace

int get_branding_str(branding_record* rec) {
    if (map_hwi_resources() != 0) {
        unmap_hwi_resources();
        printf("Unable to communicate with %s.", tulm_product_name);
        return 1;
    }
    uint32_t off = read_branding_off("get_branding_str", __LINE__);
    bool ok = copy_record(off, rec);
    unmap_hwi_resources();
    return ok ? 0 : 1;
}

uint32_t read_whole_file(const char* path, uint8_t* buf) {
    if (!path) {
        printf("image name is null.");
        return 0;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        printf("unable to open %s, %s (%d)\n", path, strerror(e), e);
        return 0;
    }
    // Only files and block devices hold data that ends: a FIFO, socket or terminal could block the read.
    struct stat st;
    off_t end = -1;
    // st_size is 0 for a block device, so the size comes from seeking to the end, which works for
    // both kinds.
    if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) end = lseek(fd, 0, SEEK_END);
    if (end < 0) {
        printf("%s is not a regular file\n", path);
        close(fd);
        return 0;
    }
    uint64_t want = uint64_t(end) < BRANDING_SECTION_SIZE ? uint64_t(end) : BRANDING_SECTION_SIZE;
    // Reading at offset 0 is needed because the lseek above left the file position at the end.
    long long got = read_full_at(fd, buf, size_t(want), 0);
    close(fd);
    // A short file gives fewer bytes; an empty one gives 0, which callers see as failure.
    return got < 0 ? 0 : uint32_t(got);
}

int branding_section_match(const char* path) {
    uint16_t expected = HWI_VENDOR_ID;  // what a vendor id of 0 in the running record stands for
    if (map_hwi_resources() != 0) {
        unmap_hwi_resources();
        printf("Unable to communicate with %s.", tulm_product_name);
        return -1;
    }
    uint32_t off = read_branding_off("branding_section_match", __LINE__);
    branding_record rec;
    if (!copy_record(off, &rec)) {
        unmap_hwi_resources();
        return -2;
    }
    unmap_hwi_resources();
    // The file is looked at only after the record, so -1 and -2 take precedence over -3.
    if (rec.vendor_id != 0) expected = rec.vendor_id;
    if (!path || !is_existing_file(path)) return -3;
    std::vector<uint8_t> section(BRANDING_SECTION_SIZE);
    uint32_t n = read_whole_file(path, section.data());
    if (n == 0) return -4;
    if (n < BRANDING_FIXED_FIELDS) {
        fprintf(stderr, "%s: %u bytes, too short for a branding section\n", path, n);
        return -4;
    }
    fw_enc_scramble(section.data(), BRANDING_SCRAMBLE_BASE, n);
    if (!branding_checksum_ok(section.data(), n)) return -5;
    // Little-endian: bytes 0x34 then 0x12 give 0x1234.
    uint16_t vendor = uint16_t(section[BRANDING_VENDOR_ID_OFF] | section[BRANDING_VENDOR_ID_OFF + 1] << 8);
    printf("%d", vendor);
    return vendor == expected ? 0 : 1;
}

void branding_record_name(const branding_record& rec, int k, char* out) {
    std::string_view name =
        branding_area_string(reinterpret_cast<const uint8_t*>(&rec), sizeof rec, BRANDING_NAMES_OFF, k);
    // The cap leaves room for the NUL in out: a 50-character name gives its first 36 characters.
    size_t len = name.size() < BRANDING_NAME_MAX ? name.size() : BRANDING_NAME_MAX;
    if (len > 0) memcpy(out, name.data(), len);
    out[len] = '\0';
}
