// Converters between EFI paths (backslashes, partition root) and Linux paths under /boot.
#include "utils_efi.h"

#include <strings.h>
#include <cstdio>
#include <cstring>

#include "utils_log.h"

// Only the five letters are written, with no NUL. The caller writes the rest of the path at the
// returned pointer.
char* add_boot_prefix_to_efi_unix_path(char* buf) {
    if (!buf) {
        UTILS_FATAL(-1, "invalid parameter");
    }
    memcpy(buf, "/boot", 5);
    UTILS_TRACE("after adding '/boot': '%.5s'", buf);
    return buf + 5;
}

const char* remove_boot_prefix_from_efi_unix_path(const char* path) {
    if (!path) {
        UTILS_FATAL(-1, "invalid parameter");
    }
    const char* rest = path;
    // Only five characters are compared, case-insensitively. For example, "/BOOT/efi" returns
    // "/efi".
    if (strncasecmp(path, "/boot", 5) == 0 || strncasecmp(path, "\\boot", 5) == 0) rest = path + 5;
    UTILS_TRACE("after skipping the leading '/boot': '%s'", rest);
    return rest;
}

// A '/' is added when the path starts with no separator, and up to unix_max_len - 1 characters are
// copied with '\' turned into '/'. Example: "EFI\x" gives "/EFI/x".
int dos_2_unix_path_convert(char* unix_path, const char* dos_path, uint32_t unix_max_len) {
    if (dos_path) {
        UTILS_TRACE("dos_path='%s' len=%ld, unix_max_len=%d", dos_path, static_cast<long>(strlen(dos_path)),
                    static_cast<int>(unix_max_len));
        // A null dos_path skips this fatal check and fails with 1 at the next check instead.
        if (unix_max_len == 0 || strlen(dos_path) > unix_max_len) {
            UTILS_FATAL(-1, "invalid parameters");
        }
    }
    if (!unix_path || !dos_path) {
        printf("invalid parameters\n");
        return 1;
    }
    char* out = unix_path;
    if (dos_path[0] != '\\' && dos_path[0] != '/') *out++ = '/';
    for (uint32_t i = 0; i + 1 < unix_max_len && dos_path[i]; i++) *out++ = dos_path[i] == '\\' ? '/' : dos_path[i];
    *out = '\0';
    UTILS_TRACE("unix_path='%s' len=%ld", unix_path, static_cast<long>(strlen(unix_path)));
    return 0;
}

// No separator is added or removed, and at most dos_max_len - 1 characters are copied. Example:
// "/efi/x" gives "\efi\x".
int unix_2_dos_path_convert(char* dos_path, const char* unix_path, uint32_t dos_max_len) {
    if (unix_path) {
        UTILS_TRACE("unix_path='%s' len=%ld, dos_max_len=%d", unix_path, static_cast<long>(strlen(unix_path)),
                    static_cast<int>(dos_max_len));
    }
    if (!unix_path || !dos_path || dos_max_len == 0 || strlen(unix_path) > dos_max_len) {
        UTILS_FATAL(-1, "invalid parameters");
    }
    uint32_t i = 0;
    for (; i + 1 < dos_max_len && unix_path[i]; i++) dos_path[i] = unix_path[i] == '/' ? '\\' : unix_path[i];
    dos_path[i] = '\0';
    UTILS_TRACE("dos_path='%s' len=%ld", dos_path, static_cast<long>(strlen(dos_path)));
    return 0;
}

// "/boot" goes first and the converted path is written right after it. Example: "\EFI\x" gives
// "/boot/EFI/x". The conversion's result code is discarded.
void dos_2_boot_unix_path_convert(char* unix_path, const char* dos_path, uint32_t max_len) {
    dos_2_unix_path_convert(add_boot_prefix_to_efi_unix_path(unix_path), dos_path, max_len);
}

// Example: "/boot/EFI/x" loses its prefix and becomes "\EFI\x".
void boot_unix_2_dos_path_convert(char* dos_path, const char* unix_path, uint32_t max_len) {
    unix_2_dos_path_convert(dos_path, remove_boot_prefix_from_efi_unix_path(unix_path), max_len);
}
