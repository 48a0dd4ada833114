// PCI device descriptor shared by the match tables, the name table and flashprep.
#pragma once
#include <cstdint>

#include "vpci_header_types.h"

// Flags bit that excludes a device from every guarded predicate.
inline constexpr std::uint32_t VPCI_DEV_FLAG_EXCLUDED = 1u << 10;
// Flags bit tested by vpci_dev_flag18.
inline constexpr std::uint32_t VPCI_DEV_FLAG_18 = 1u << 18;

// One PCI function: its address, flags and an image of its configuration header.
struct vpci_dev {
    std::uint16_t bus;                  // bus number
    std::uint8_t device;                // device number
    std::uint8_t function;              // function number
    std::uint32_t flags;                // VPCI_DEV_FLAG_* bits
    std::uint8_t config[PCI_CFG_SIZE];  // configuration header image
};

// Reads a little-endian 16-bit field of the configuration image.
inline std::uint16_t vpci_cfg_read16(const vpci_dev* dev, std::size_t off) {
    return static_cast<std::uint16_t>(dev->config[off] | (dev->config[off + 1] << 8));
}

// Writes a little-endian 16-bit field of the configuration image.
inline void vpci_cfg_write16(vpci_dev* dev, std::size_t off, std::uint16_t v) {
    dev->config[off] = static_cast<std::uint8_t>(v & 0xFF);
    dev->config[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Vendor id of the device.
inline std::uint16_t vpci_vendor_id(const vpci_dev* dev) { return vpci_cfg_read16(dev, PCI_CFG_VENDOR_ID); }
// Device id of the device.
inline std::uint16_t vpci_device_id(const vpci_dev* dev) { return vpci_cfg_read16(dev, PCI_CFG_DEVICE_ID); }
// Subsystem vendor id of the device.
inline std::uint16_t vpci_subsys_vendor_id(const vpci_dev* dev) {
    return vpci_cfg_read16(dev, PCI_CFG_SUBSYS_VENDOR_ID);
}
// Subsystem id of the device.
inline std::uint16_t vpci_subsys_id(const vpci_dev* dev) { return vpci_cfg_read16(dev, PCI_CFG_SUBSYS_ID); }

// 24-bit class code: base class, subclass, programming interface.
inline std::uint32_t vpci_class_code(const vpci_dev* dev) {
    return (std::uint32_t{dev->config[PCI_CFG_BASE_CLASS]} << 16) |
           (std::uint32_t{dev->config[PCI_CFG_SUBCLASS]} << 8) | dev->config[PCI_CFG_PROG_IF];
}

// Stores a 24-bit class code into the three class bytes.
inline void vpci_set_class_code(vpci_dev* dev, std::uint32_t cls) {
    dev->config[PCI_CFG_BASE_CLASS] = static_cast<std::uint8_t>(cls >> 16);
    dev->config[PCI_CFG_SUBCLASS] = static_cast<std::uint8_t>(cls >> 8);
    dev->config[PCI_CFG_PROG_IF] = static_cast<std::uint8_t>(cls);
}
