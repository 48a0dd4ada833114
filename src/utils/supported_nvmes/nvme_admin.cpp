/*
 * Prepares an NVMe namespace opened as a block device. nvme_dev_init checks that fd is a whole
 * block device, gets the namespace id, and identifies the controller and namespace into the global
 * buffers. It then fills nvme_dev from sysfs and picks nvme_cur_class for it. The globals are set
 * in that order, so after a failure the earlier ones may already hold new data.
 * nvme_build_admin_cmd fills admin commands by opcode, calling the class's log_page, set_features
 * and vendor_cmd hooks, and the send functions pass the commands to the driver by ioctl.
 */
#include "nvme_admin.h"

#include "global_utils.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::int32_t nvme_nsid;
std::uint8_t nvme_ctrl_data[NVME_IDENTIFY_DATA_SIZE];
std::uint8_t nvme_ns_data[NVME_IDENTIFY_DATA_SIZE];
vpci_dev nvme_dev;
const nvme_class* nvme_cur_class;

namespace {

constexpr std::size_t PATH_BUF = 4096;

// snprintf that reports truncation as failure.
template <typename... Args>
bool format_path(char* buf, std::size_t size, const char* fmt, Args... args) {
    int n = std::snprintf(buf, size, fmt, args...);
    // Example: a size of 10 with 10 characters wanted gives n 10, which is not below 10, so the
    // truncated path fails.
    return n >= 0 && static_cast<std::size_t>(n) < size;
}

bool block_dev_of(int fd, unsigned* major_no, unsigned* minor_no) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    *major_no = major(st.st_rdev);
    *minor_no = minor(st.st_rdev);
    return true;
}

// 0 when fd is a whole block device (not a partition); -1 after a message otherwise.
int nvme_dev_check(int fd) {
    unsigned maj, min;
    if (!block_dev_of(fd, &maj, &min)) {
        std::fprintf(stderr, "error: device is not a block device\n");
        return -1;
    }
    char path[PATH_BUF];
    struct stat st;
    // A partition's directory has a "partition" attribute, and a path that cannot be formed is
    // refused as well.
    if (!format_path(path, sizeof path, "/sys/dev/block/%u:%u/partition", maj, min) || stat(path, &st) == 0) {
        std::fprintf(stderr, "error: device is a partition, not a whole namespace\n");
        return -1;
    }
    return 0;
}

}  // namespace

void nvme_build_admin_cmd(nvme_admin_cmd* cmd, std::uint8_t opcode, std::uint32_t cdw10, std::uint64_t arg, void* data,
                          std::uint32_t data_len, const nvme_class* cls) {
    std::memset(cmd, 0, sizeof *cmd);
    cmd->opcode = opcode;
    cmd->cdw10 = cdw10;
    // Delete SQ/CQ replace cdw10 with arg, and identify puts arg in nsid. Log page and set
    // features are filled by the class's hooks when cls is given. An opcode that is neither listed
    // nor the class's vendor_opcode is blanked to all zeros.
    switch (opcode) {
    case NVME_ADMIN_DELETE_SQ:
    case NVME_ADMIN_DELETE_CQ:
        cmd->cdw10 = static_cast<std::uint32_t>(arg);
        break;
    case NVME_ADMIN_GET_LOG_PAGE:
        if (cls) cls->log_page(data, &cmd->cdw10, &cmd->nsid);
        break;
    case NVME_ADMIN_IDENTIFY:
        cmd->nsid = static_cast<std::uint32_t>(arg);
        break;
    case NVME_ADMIN_SET_FEATURES:
        if (cls) cls->set_features(arg, data, cmd->cdw10, &cmd->cdw11, &cmd->cdw12, &cmd->cdw13);
        break;
    case NVME_ADMIN_GET_FEATURES:
        break;
    default:
        if (cls && opcode == cls->vendor_opcode) {
            cls->vendor_cmd(data, cmd->cdw10, &cmd->cdw12);
        } else {
            std::fprintf(stderr, "invalid opcode 0x%x, blanking cmd\n", opcode);
            std::memset(cmd, 0, sizeof *cmd);
        }
        break;
    }
    // The buffer address goes as an integer; with data_len 0, addr stays 0.
    if (data_len != 0) {
        cmd->addr = reinterpret_cast<std::uintptr_t>(data);
        cmd->data_len = data_len;
    }
}

int nvme_send_admin_cmd_status(int fd, nvme_admin_cmd* cmd) {
    // A non-negative result is passed on unchanged, and errno is saved across the message so
    // callers see the ioctl's error.
    int r = ioctl(fd, NVME_IOCTL_ADMIN_CMD, cmd);
    if (r < 0) {
        int e = errno;
        std::fprintf(stderr, "failed to send cmd to device (%d): %s\n", e, std::strerror(e));
        errno = e;
        return -1;
    }
    return r;
}

// Folds every non-negative result to 0.
int nvme_send_admin_cmd(int fd, nvme_admin_cmd* cmd) { return nvme_send_admin_cmd_status(fd, cmd) < 0 ? -1 : 0; }

namespace {

int identify(int fd, void* dst, std::uint32_t cns, std::uint32_t nsid, const char* failure) {
    // Zeroed so that bytes the device leaves unwritten copy out as 0. dst gets the data on any
    // non-negative status, which is also returned.
    alignas(8) std::uint8_t buf[NVME_CMD_BUF_SIZE];
    std::memset(buf, 0, sizeof buf);
    nvme_admin_cmd cmd;
    nvme_build_admin_cmd(&cmd, NVME_ADMIN_IDENTIFY, cns, nsid, buf, NVME_IDENTIFY_DATA_SIZE, nullptr);
    const int status = nvme_send_admin_cmd_status(fd, &cmd);
    if (status < 0) {
        std::fprintf(stderr, "%s\n", failure);
        return -1;
    }
    std::memcpy(dst, buf, NVME_IDENTIFY_DATA_SIZE);
    return status;
}

}  // namespace

int nvme_identify_ctrl(int fd, void* dst) {
    // cns travels as cdw10, and the controller form uses nsid 0.
    return identify(fd, dst, NVME_ID_CNS_CTRL, 0, "failed to query device") < 0 ? -1 : 0;
}

int nvme_identify_ns(int fd, void* dst, std::uint32_t nsid) {
    return nvme_identify_ns_status(fd, dst, nsid) < 0 ? -1 : 0;
}

int nvme_identify_ns_status(int fd, void* dst, std::uint32_t nsid) {
    return identify(fd, dst, NVME_ID_CNS_NS, nsid, "failed to identify namespace");
}

int fd_link_name(int fd, char* buf, std::size_t size) {
    char path[64];
    ssize_t n = -1;
    // One byte is kept for the terminator. A link that fills size - 1 bytes counts as truncated,
    // and a size below 2 fails.
    if (size > 1 && format_path(path, sizeof path, "/proc/self/fd/%d", fd)) n = readlink(path, buf, size - 1);
    if (n < 0 || static_cast<std::size_t>(n) >= size - 1) {
        std::fprintf(stderr, "failed to parse fd %d's link name\n", fd);
        return -1;
    }
    buf[n] = '\0';
    return 0;
}

int sysfs_pci_dev_dir(unsigned major_no, unsigned minor_no, char* buf, std::size_t size) {
    if (!format_path(buf, size, "/sys/dev/block/%u:%u/device/device", major_no, minor_no)) return 0;
    return is_directory(buf) ? 1 : 0;
}

long long sysfs_read_hex(const char* dir, const char* name) {
    char path[PATH_BUF - 1];
    std::FILE* f = nullptr;
    if (format_path(path, sizeof path, "%s/%s", dir, name)) f = std::fopen(path, "r");
    if (!f) {
        std::fprintf(stderr, "error opening block file from sysfs, path %s/%s\n", dir, name);
        return -1;
    }
    unsigned value;
    // At most 10 characters are scanned, enough for "0x" and eight digits; an unparsable file
    // gives -1 without a message.
    int got = std::fscanf(f, "%10x", &value);
    std::fclose(f);
    return got == 1 ? static_cast<long long>(value) : -1;
}

int sysfs_pci_address(const char* dir, vpci_dev* dev) {
    char target[PATH_BUF];
    // The link's last component is the PCI address: "../../0000:01:00.0" gives bus 1, device 0,
    // function 0, and the domain is read but dropped.
    ssize_t n = readlink(dir, target, sizeof target - 1);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof target - 1) {
        std::fprintf(stderr, "failed to parse %s's link name\n", dir);
        return -1;
    }
    target[n] = '\0';
    const char* last = std::strrchr(target, '/');
    last = last ? last + 1 : target;
    unsigned domain;
    unsigned short bus;
    unsigned char device, function;
    if (std::sscanf(last, "%05x:%02hx:%02hhx.%1hhx", &domain, &bus, &device, &function) != 4) return -1;
    dev->bus = bus;
    dev->device = device;
    dev->function = function;
    return 0;
}

int sysfs_pci_ids(int fd, vpci_dev* dev) {
    char link[PATH_BUF];
    if (fd_link_name(fd, link, sizeof link) != 0) {
        std::fprintf(stderr, "failed to parse fd %d's link name\n", fd);
        return -1;
    }
    unsigned maj, min;
    char dir[PATH_BUF - 1];
    if (!block_dev_of(fd, &maj, &min) || !sysfs_pci_dev_dir(maj, min, dir, sizeof dir)) return -1;

    static const struct {
        const char* name;
        std::size_t off;
    } ids[] = {{"vendor", PCI_CFG_VENDOR_ID},
               {"device", PCI_CFG_DEVICE_ID},
               {"subsystem_vendor", PCI_CFG_SUBSYS_VENDOR_ID},
               {"subsystem_device", PCI_CFG_SUBSYS_ID}};
    // The ids land little-endian at their header offsets, so vpci_vendor_id and the other readers
    // see them as the config space would hold them.
    for (const auto& id : ids) vpci_cfg_write16(dev, id.off, static_cast<std::uint16_t>(sysfs_read_hex(dir, id.name)));
    // A missing attribute reads as -1, which lands in the image as all ones.
    auto class_bits = [&](int shift) {
        return static_cast<std::uint8_t>(static_cast<std::uint32_t>(sysfs_read_hex(dir, "class")) >> shift);
    };
    dev->config[PCI_CFG_BASE_CLASS] = class_bits(16);
    dev->config[PCI_CFG_SUBCLASS] = class_bits(8);
    dev->config[PCI_CFG_PROG_IF] = class_bits(0);
    // The address is parsed last, so the ids and class are written even when it fails.
    return sysfs_pci_address(dir, dev);
}

int nvme_dev_init(int fd) {
    if (nvme_dev_check(fd) != 0) return -1;
    // NVME_IOCTL_ID gives the namespace id, and 0 or a negative result is failure.
    int nsid = ioctl(fd, NVME_IOCTL_ID);
    if (nsid <= 0) {
        std::fprintf(stderr, "failed to retrieve namespace id");
        return -1;
    }
    nvme_nsid = nsid;
    if (nvme_identify_ctrl(fd, nvme_ctrl_data) != 0) {
        std::fprintf(stderr, "failed to retrieve ctrl data");
        return -1;
    }
    if (nvme_identify_ns(fd, nvme_ns_data, static_cast<std::uint32_t>(nvme_nsid)) != 0) {
        std::fprintf(stderr, "failed to retrieve namespace data");
        return -1;
    }
    char scratch[PATH_BUF];
    if (fd_link_name(fd, scratch, sizeof scratch) != 0) {
        std::fprintf(stderr, "failed to parse fd %d's link name", fd);
        return -1;
    }
    if (sysfs_pci_ids(fd, &nvme_dev) != 0) {
        std::fprintf(stderr, "failed to gather unique pci id from fd %d", fd);
        return -1;
    }
    // The selection reads the ids and class just filled into nvme_dev.
    nvme_cur_class = nvme_class_select(&nvme_classes, &nvme_dev);
    return 0;
}
