// PCI vendor, device and subsystem names, generated from the pci.ids list, and their lookup.
#pragma once
#include <cstdint>

#include "vpci_structs.h"

// One row of the name table; the table ends with a row whose four ids are 0.
struct pci_ids_entry {
    std::uint16_t vendor;     // vendor id
    std::uint16_t device;     // device id, 0xFFFF in a vendor row
    std::uint16_t subvendor;  // subsystem vendor id, 0xFFFF in vendor and device rows
    std::uint16_t subdevice;  // subsystem id, 0xFFFF in vendor and device rows
    const char* vendor_name;  // set in vendor rows only
    const char* device_name;  // device or subsystem name; "" in vendor rows; nullptr takes the name above
};

// The generated name table of the program.
extern const pci_ids_entry pci_ids_table[];

// Fills the entry with the best row of the table for the device (missing names taken from rows above).
const pci_ids_entry* pci_ids_lookup_in(const pci_ids_entry* table, const vpci_dev* dev, pci_ids_entry* out);
// pci_ids_lookup_in over the program's table.
const pci_ids_entry* pci_ids_lookup(const vpci_dev* dev, pci_ids_entry* out);
// Vendor name of the device's best row in the program's table.
const char* pci_vendor_name(const vpci_dev* dev);
