// Test helper: a PCI descriptor with the given ids and class code.
#pragma once
#include "vpci_structs.h"

// Descriptor with vendor, device, subsystem vendor and subsystem ids and a class code.
inline vpci_dev make_pci_dev(unsigned v, unsigned d, unsigned sv, unsigned sd, unsigned cls = 0,
                             std::uint32_t flags = 0) {
    vpci_dev dev{};
    dev.flags = flags;
    vpci_cfg_write16(&dev, PCI_CFG_VENDOR_ID, static_cast<std::uint16_t>(v));
    vpci_cfg_write16(&dev, PCI_CFG_DEVICE_ID, static_cast<std::uint16_t>(d));
    vpci_cfg_write16(&dev, PCI_CFG_SUBSYS_VENDOR_ID, static_cast<std::uint16_t>(sv));
    vpci_cfg_write16(&dev, PCI_CFG_SUBSYS_ID, static_cast<std::uint16_t>(sd));
    vpci_set_class_code(&dev, cls);
    return dev;
}
