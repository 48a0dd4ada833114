// File identification by sets of byte markers at fixed places.
#include "utils_fileid.h"

#include <cstdio>
#include <cstring>

#include "utils_log.h"

// Read on every marker of identify_file_by_markers to decide whether the per-marker trace lines
// are written.
int utils_debug_level = 0;

namespace {

// Equal to the size of file_id_marker::bytes. A longer marker stops the match.
constexpr uint32_t MARKER_MAX = 256;

}  // namespace

// all becomes true only when the terminating marker is reached after every earlier marker matched.
// Any failure breaks out of the loop and the result is 0.
int identify_file_by_markers(const char* path, const file_id_set* set) {
    if (!set || set->name[0] == '\0' || !set->markers) {
        UTILS_PERROR("in valid file id");
        return 0;
    }
    FILE* f = fopen(path, "rb");
    if (!f) {
        UTILS_PERROR("failed to open %s", path);
        return 0;
    }
    if (fseek(f, 0, SEEK_SET) != 0) {
        UTILS_PERROR("seek failed");
        fclose(f);
        return 0;
    }
    UTILS_TRACE("attempting to id %s using id set %.64s", path, set->name);
    uint32_t prev_len = 0;
    bool all = false;
    for (int i = 0;; i++) {
        const file_id_marker& m = set->markers[i];
        if (m.length == 0) {
            all = true;
            break;
        }
        if (m.length > MARKER_MAX) {
            UTILS_PERROR("in valid file id");
            break;
        }
        if (utils_debug_level > 0)
            UTILS_TRACE("i = %d, rel_offset = 0x%x, curr rel_offset = 0x%x", i, m.rel_offset,
                        static_cast<unsigned>(ftell(f)));
        // Each offset counts from the previous marker's start, and reading that marker advanced
        // the position by its length. Example: marker 0 at 0 with length 4, then marker 1 at
        // relative 16, gives move 12 and position 16.
        uint32_t move = m.rel_offset - prev_len;
        if (fseek(f, static_cast<long>(move), SEEK_CUR) != 0) {
            UTILS_PERROR("seek failed");
            break;
        }
        if (utils_debug_level > 0) UTILS_TRACE("new rel_offset = 0x%x", static_cast<unsigned>(ftell(f)));
        uint8_t buf[MARKER_MAX + 1];
        memset(buf, 0, sizeof buf);
        // A partial read leaves zeros in the rest of buf, and those zeros take part in the
        // compare.
        if (fread(buf, 1, m.length, f) == 0) {
            UTILS_PERROR("read failed");
            break;
        }
        if (memcmp(buf, m.bytes, m.length) != 0) {
            UTILS_TRACE("match failed, %s is not %.64s", path, set->name);
            break;
        }
        if (utils_debug_level > 0) UTILS_TRACE("marker %d matched.", i);
        prev_len = m.length;
    }
    fclose(f);
    if (!all) return 0;
    UTILS_TRACE("file %s was ided as %.64s", path, set->name);
    return 1;
}
