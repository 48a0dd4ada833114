/*
 * Carries out flashprep's read-only device actions. Each do_ action takes the open descriptor,
 * reads the shared nvme_dev, nvme_ctrl_data or nvme_ns_data, and prints one answer on standard
 * output. main turns the return value into the exit status.
 */
#include "flashprep_actions.h"

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "boot_image.h"
#include "nvme_admin.h"
#include "nvme_capacity.h"
#include "pci_ids.h"
#include "vpci_dev_list.h"

// main fills this from the -D argument with snprintf, so a longer argument is cut to 4095
// characters; only do_device_class reads it.
char device_class_name[DEVICE_CLASS_NAME_SIZE];

namespace {

// Length of a fixed-size ASCII field up to its first NUL.
int field_length(const std::uint8_t* field, std::size_t size) {
    // A field that fills its whole size with no NUL counts as full length, so the %.* printers
    // never read past it.
    const void* nul = std::memchr(field, 0, size);
    return static_cast<int>(nul ? static_cast<const std::uint8_t*>(nul) - field : size);
}

}  // namespace

int dev_path_exists(const char* path) { return path != nullptr && access(path, F_OK) == 0; }

int vendor_word_length(const char* name) {
    if (name == nullptr || name[0] == '\0') return 0;
    const char* blank = std::strchr(name, ' ');
    // For "ABC, Inc" the blank is at 4, end starts on ',' at 3, steps back to 'C' at 2, and 3 is
    // returned. A name with no blank, or one that starts with a blank, is measured from its last
    // character.
    std::size_t end = (blank && blank != name) ? static_cast<std::size_t>(blank - name) - 1 : std::strlen(name) - 1;
    while (end > 0 && !std::isalnum(static_cast<unsigned char>(name[end]))) --end;
    return static_cast<int>(end + 1);
}

int do_device_class(int) {
    const bool yes = device_class_by_name(&nvme_dev, device_class_name) != 0;
    // Unlike the other actions, a failed print or flush returns -1 here.
    return std::printf("%s\n", yes ? "yes" : "no") < 0 || std::fflush(stdout) != 0 ? -1 : 0;
}

int do_is_nvme(int) {
    std::printf("%d\n", device_is_nvme_class(&nvme_dev) ? 1 : 0);
    return 0;
}

int do_print_eui64(int) {
    const std::uint8_t* e = nvme_ns_data + NVME_ID_NS_EUI64;
    std::printf("%02X %02X %02X %02X %02X %02X %02X %02X\n", e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7]);
    return 0;
}

int do_query_info(int fd) {
    const char* vendor = pci_vendor_name(&nvme_dev);
    std::printf("Vendor: %.*s\n", vendor_word_length(vendor), vendor ? vendor : "");
    std::printf("VID: %04X\n", vpci_vendor_id(&nvme_dev));
    std::printf("DID: %04X\n", vpci_device_id(&nvme_dev));
    std::printf("Sub VID: %04X\n", vpci_subsys_vendor_id(&nvme_dev));
    std::printf("Sub DID: %04X\n", vpci_subsys_id(&nvme_dev));
    const std::uint8_t* mn = nvme_ctrl_data + NVME_ID_CTRL_MN;
    const std::uint8_t* sn = nvme_ctrl_data + NVME_ID_CTRL_SN;
    std::printf("Model: %.*s\n", field_length(mn, NVME_ID_CTRL_MN_LEN), reinterpret_cast<const char*>(mn));
    std::printf("Serial: %.*s\n", field_length(sn, NVME_ID_CTRL_SN_LEN), reinterpret_cast<const char*>(sn));
    std::printf("Control_ID: %04X\n", nvme_le16(nvme_ctrl_data, NVME_ID_CTRL_CNTLID));
    // Whole decimal gigabytes, rounded down: 512110190592 bytes prints 512GB.
    std::printf("Capacity: %lluGB\n", static_cast<unsigned long long>(nvme_capacity_bytes(fd) / 1000000000ull));
    return 0;
}

int read_image_config(std::FILE* image, void* buf, std::size_t n) {
    // buf is zeroed first, so a short read leaves the rest zero; only a read of no bytes counts as
    // failure.
    std::memset(buf, 0, n);
    if (std::fseek(image, static_cast<long>(CONFIG_SECTION_OFFSET), SEEK_SET) != 0) return 1;
    return std::fread(buf, 1, n, image) == 0 ? 1 : 0;
}
