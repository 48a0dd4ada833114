// PCI match tables: one constant table of id patterns per device family.
#pragma once
#include <cstdint>

// Id value that matches any id in a match row.
inline constexpr std::uint16_t PCI_ANY = 0xFFFF;

// One row of a match table; a table ends with a row whose vendor, subsystem vendor and class mask are 0.
struct pci_dev_match_entry {
    std::uint16_t vendor;      // vendor id or PCI_ANY
    std::uint16_t device;      // device id or PCI_ANY
    std::uint16_t subvendor;   // subsystem vendor id or PCI_ANY
    std::uint16_t subdevice;   // subsystem id or PCI_ANY
    std::uint32_t class_code;  // class code to compare
    std::uint32_t class_mask;  // class code bits that must be equal (0: any class)
    std::uint32_t reserved;    // always 0
};

// Supported NVMe devices: the generic list and the vendor families.
extern const pci_dev_match_entry ryv_generic_ids[], ryv_amazon_ids[], ryv_hgst_ids[], ryv_hgst_swonly_ids[],
    ryv_intel_ids[], optane_2700_ids[], optane_4140_ids[], ryv_toshiba_ids[], nvme_class_ids[];

// Families that PCI device classification reaches.
extern const pci_dev_match_entry sata_ahci_raid_ids[], emulex_oneconnect_ids[], netxtreme2_gbe_ids[],
    netxtreme2_10gbe_ids[], smart_array_ids[], emulex_lightpulse_ids[], ide_ids[], intel_8254x_ids[], intel_82574_ids[],
    intel_8257x_ids[], intel_82576_ids[], intel_c600_scu_ids[], intel_8259x_ids[], lsi_fc_ids[], fusion_mpt_sas_ids[],
    fusion_mpt_scsi_ids[], fusion_mpt_sas2_ids[], megaraid_sas3_ids[], megaraid_2108_ids[], megaraid_1078_ids[],
    megaraid_2008_ids[], megaraid_1068_ids[], ck804_ide_ids[], ck804_sata_ids[], serial_port_ids[], netxtreme_gbe_ids[],
    amazon_ena_ids[], nvme_function_ids[], listed_ids[], ehci_ids[], uhci_ids[], xhci_ids[], isa_bridge_ids[],
    hwi_ids[];

// Further families of the module.
extern const pci_dev_match_entry amazon_8061_ids[], c600_lpc_ids[], c610_lpc_ids[], c620_lpc_ids[], ck804_isa_ids[],
    ich10_lpc_ids[], ich5_lpc_ids[], ich8_lpc_ids[], ich9_lpc_ids[], piix4_acpi_ids[], pmc_sierra_bridge_ids[],
    smart_storage_pqi_ids[], aspeed_vga_ids[], lights_out_ids[], intel_x710_ids[], mch_82945_ids[], ioh_esi_port_ids[],
    e7520_mch_ids[], ioh_routing_port_ids[], ioh_sysmgmt_ids[], xeon_v2_vtd_ids[], xeon_v3_vtd_ids[], qemu_i440fx_ids[],
    mellanox_ids[], nvidia_3d_ids[], nvidia_vga_ids[], compute_coprocessor_ids[], intel_0685_ids[], sbx00_smbus_ids[],
    onboard_vga_ids[], intel_vmd_ids[], vmware_svga_ids[];
