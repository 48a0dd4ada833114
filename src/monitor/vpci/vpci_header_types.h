// Byte offsets of the PCI configuration header fields that the device predicates read.
#pragma once
#include <cstddef>

// Size of the configuration image kept for a device.
inline constexpr std::size_t PCI_CFG_SIZE = 256;
// Vendor id, 16-bit little-endian.
inline constexpr std::size_t PCI_CFG_VENDOR_ID = 0x00;
// Device id, 16-bit little-endian.
inline constexpr std::size_t PCI_CFG_DEVICE_ID = 0x02;
// Programming interface byte of the class code.
inline constexpr std::size_t PCI_CFG_PROG_IF = 0x09;
// Subclass byte of the class code.
inline constexpr std::size_t PCI_CFG_SUBCLASS = 0x0A;
// Base class byte of the class code.
inline constexpr std::size_t PCI_CFG_BASE_CLASS = 0x0B;
// Header type byte (bits 0-6 layout, bit 7 multi-function).
inline constexpr std::size_t PCI_CFG_HEADER_TYPE = 0x0E;
// Subsystem vendor id, 16-bit little-endian.
inline constexpr std::size_t PCI_CFG_SUBSYS_VENDOR_ID = 0x2C;
// Subsystem id, 16-bit little-endian.
inline constexpr std::size_t PCI_CFG_SUBSYS_ID = 0x2E;
