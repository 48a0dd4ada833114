// markprobe: tells by its exit status whether a device's first sector holds a boot partition layout and marker.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot_image.h"
#include "mbr.h"
#include "output_check.h"

namespace {

// Accepted partition tables (bytes 446 to 509), two hexadecimal digits per byte.
const char* const mbr_layout_a =
    "80001400ef001400080000002000000080000a00ef000a00400000000001000000000000000000000000000000000000000000000000000000"
    "00000000000000";
const char* const mbr_layout_b =
    "80000a00ef000a00400000000001000000001400ef001400080000002000000000000000000000000000000000000000000000000000000000"
    "00000000000000";

// Exit statuses: 0 only when both the layout and a marker match.
enum { MATCH = 0, NO_MATCH = 1, USAGE = 2, OPEN_FAILED = 3, READ_FAILED = 4 };

// 0 when mem starts with the bytes the hexadecimal text spells, 1 at the first difference.
int hex_compare(const unsigned char* mem, const char* hex) {
    // Each pair of digits becomes one byte; an odd trailing digit is ignored, and an empty text
    // compares 0 bytes and so matches.
    size_t n = strlen(hex) / 2;
    unsigned char* want = static_cast<unsigned char*>(malloc(n ? n : 1));
    if (!want) return 1;
    for (size_t i = 0; i < n; ++i) {
        char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
        want[i] = static_cast<unsigned char>(strtol(pair, nullptr, 16));
    }
    int result = memcmp(mem, want, n) == 0 ? 0 : 1;
    free(want);
    return result;
}

// Decision over one first sector.
int probe_sector(const unsigned char* sector, bool log_only) {
    const unsigned char* table = sector + MBR_TABLE_OFFSET;
    // The table must equal one of the two layouts byte for byte before any marker is looked at.
    if (hex_compare(table, mbr_layout_a) != 0 && hex_compare(table, mbr_layout_b) != 0) return NO_MATCH;
    const unsigned char* marker = sector + IMG_MARKER_OFFSET;
    if (memcmp(marker, IMG_MARKER_LOG, IMG_MARKER_LEN) == 0) return MATCH;
    // The boot marker counts only without the extra argument; the log marker counts either way.
    if (!log_only && memcmp(marker, IMG_MARKER_BOOT, IMG_MARKER_LEN) == 0) return MATCH;
    return NO_MATCH;
}

}  // namespace

int main(int argc, char** argv) {
    hold_std_descriptors();
    // Any count other than one or two arguments is a usage error.
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s <path to device>\n\n", argv[0] ? argv[0] : "markprobe");
        return USAGE;
    }
    const char* path = argv[1];
    FILE* dev = fopen(path, "rb");
    if (!dev) {
        fprintf(stderr, "failed to open %s: %s\n\n", path, strerror(errno));
        return OPEN_FAILED;
    }
    if (fseek(dev, 0, SEEK_SET) != 0) {
        int e = errno;
        fclose(dev);
        fprintf(stderr, "failed to set position to offset %u on %s: %s\n\n", 0u, path, strerror(e));
        return READ_FAILED;
    }
    unsigned char sector[SECTOR_LEN];
    // Cleared so that a short read at end of file, which sets no errno, reports the text for 0
    // rather than a stale error.
    errno = 0;
    if (fread(sector, 1, sizeof sector, dev) != sizeof sector) {
        int e = errno;
        fclose(dev);
        fprintf(stderr, "failed to read %d bytes from the start of %s: %s\n\n", int(SECTOR_LEN), path, strerror(e));
        return READ_FAILED;
    }
    // A second argument, whatever its text, switches to log-only matching.
    int result = probe_sector(sector, argc == 3);
    fclose(dev);
    return result;
}
