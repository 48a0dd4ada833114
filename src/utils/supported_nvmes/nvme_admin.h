// NVMe admin commands over the kernel's pass-through ioctl, Identify, and the namespace's PCI function.
#pragma once
#include <cstddef>
#include <cstdint>

#include "nvme_class.h"
#include "nvme_common_defs.h"
#include "vpci_structs.h"

// Namespace id of the opened device (positive once initialised).
extern std::int32_t nvme_nsid;
// Identify Controller data of the device.
extern std::uint8_t nvme_ctrl_data[NVME_IDENTIFY_DATA_SIZE];
// Identify Namespace data of nvme_nsid.
extern std::uint8_t nvme_ns_data[NVME_IDENTIFY_DATA_SIZE];
// PCI function of the device: ids, class code and bus address.
extern vpci_dev nvme_dev;
// Capacity class selected for the device.
extern const nvme_class* nvme_cur_class;

// Fills an admin command; the class's encoders add the vendor-specific parts (cls may be nullptr for Identify).
void nvme_build_admin_cmd(nvme_admin_cmd* cmd, std::uint8_t opcode, std::uint32_t cdw10, std::uint64_t arg, void* data,
                          std::uint32_t data_len, const nvme_class* cls);
// Sends the command: the ioctl result (>0 is the controller's error status), or -1 after a message.
int nvme_send_admin_cmd_status(int fd, nvme_admin_cmd* cmd);
// Sends the command: 0 unless the ioctl failed (-1 after a message).
int nvme_send_admin_cmd(int fd, nvme_admin_cmd* cmd);
// Identify Controller into 4096 bytes at dst; 0, or -1 with dst untouched.
int nvme_identify_ctrl(int fd, void* dst);
// Identify Namespace nsid into 4096 bytes at dst; 0, or -1 with dst untouched.
int nvme_identify_ns(int fd, void* dst, std::uint32_t nsid);
// Identify Namespace nsid into 4096 bytes at dst: the controller's status (>0 a rejection, dst holding what
// the controller left), or -1 with dst untouched after a message.
int nvme_identify_ns_status(int fd, void* dst, std::uint32_t nsid);
// Target of /proc/self/fd/FD, NUL-terminated; 0, or -1 after a message.
int fd_link_name(int fd, char* buf, std::size_t size);
// Writes "/sys/dev/block/MAJ:MIN/device/device" of the block device; 1 when it is a directory, else 0.
int sysfs_pci_dev_dir(unsigned major, unsigned minor, char* buf, std::size_t size);
// Hexadecimal value of DIR/NAME, or -1 (after a message when the file cannot be opened).
long long sysfs_read_hex(const char* dir, const char* name);
// Parses the bus address from the PCI function link DIR into dev; 0 on success.
int sysfs_pci_address(const char* dir, vpci_dev* dev);
// Reads the PCI ids, class code and bus address of the open namespace into dev; 0 on success.
int sysfs_pci_ids(int fd, vpci_dev* dev);
// Fills the per-run device data and selects the capacity class; 0, or -1 after a message.
int nvme_dev_init(int fd);
