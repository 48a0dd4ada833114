/*
 * Finds the hwi device once per process: find_hwi_device scans PCI_DEVICES_DIR for symlinks whose
 * vendor and device files match. It caches the outcome in discovery_state, where -1 means not yet
 * searched, and the path in device_path.
 */
#include "global_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The "%.12s" below keeps the name to a 12-character domain:bus:device.function address, so the
// path and its slash fit in 36 bytes.
char device_path[36] = "/sys/bus/pci/devices/0000:xx:xx.x/";
int discovery_state = -1;

int scan_hex_file(const char* dir, const char* entry, const char* name, unsigned* value) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s/%s", dir, entry, name);
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    // %x also accepts the "0x" prefix that sysfs writes.
    int n = fscanf(f, "%x", value);
    fclose(f);
    return n == 1;
}

}  // namespace

int is_directory(const char* path) {
    DIR* d = opendir(path);
    if (!d) return 0;
    closedir(d);
    return 1;
}

int is_existing_file(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    return !is_directory(path);
}

int is_hwi_device(const char* dir, const char* entry) {
    unsigned vendor = 0, device = 0;
    if (!scan_hex_file(dir, entry, "vendor", &vendor) || vendor != HWI_VENDOR_ID) return 0;
    if (!scan_hex_file(dir, entry, "device", &device)) return 0;
    return device == HWI_DEVICE_ID || device == HWI_DEVICE_ID_ALT;
}

int find_hwi_device() {
    if (discovery_state != -1) return discovery_state;
    // This is set before the scan, so a directory that cannot be opened is not retried either.
    discovery_state = 0;
    DIR* d = opendir(PCI_DEVICES_DIR);
    if (!d) {
        perror(PCI_DEVICES_DIR);
        return 0;
    }
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        bool link = e->d_type == DT_LNK;
        // File systems that report no type need an fstatat that does not follow the link.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            link = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        }
        if (!link || !is_hwi_device(PCI_DEVICES_DIR, e->d_name)) continue;
        snprintf(device_path, sizeof device_path, "%s/%.12s/", PCI_DEVICES_DIR, e->d_name);
        discovery_state = 1;
        break;
    }
    closedir(d);
    return discovery_state;
}

const char* hwi_device_path() { return device_path; }
