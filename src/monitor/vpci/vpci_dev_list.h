// Device predicates over the PCI match tables, named device classes and PCI device classification.
#pragma once
#include "vpci_structs.h"
#include "vpci_tables.h"

// First row of the table that fits the device, or nullptr.
const pci_dev_match_entry* pci_dev_match(const vpci_dev* dev, const pci_dev_match_entry* table);
// 1 when the device's exclusion flag (bit 10) is set, else 0.
int vpci_dev_excluded(const vpci_dev* dev);
// Non-zero when flags bit 18 is set.
int vpci_dev_flag18(const vpci_dev* dev);

// Supported NVMe devices: any of the eight supported tables.
int device_is_Ryv(const vpci_dev* dev);
// Amazon NVMe devices.
int device_is_Ryv___amazon(const vpci_dev* dev);
// HGST devices with the full subsystem.
int device_is_Ryv___hgst(const vpci_dev* dev);
// HGST software-only devices.
int device_is_Ryv___hgst_swonly(const vpci_dev* dev);
// Intel 0953 devices.
int device_is_Ryv___intel(const vpci_dev* dev);
// Optane devices: 2700 family or 4140.
int device_is_Ryv___optane(const vpci_dev* dev);
// Toshiba devices.
int device_is_Ryv___toshiba(const vpci_dev* dev);
// Optane 2700 family.
int device_is_optane_2700(const vpci_dev* dev);
// Optane 4140.
int device_is_optane_4140(const vpci_dev* dev);
// Any function of the NVM Express class code 0x010802.
int device_is_nvme_class(const vpci_dev* dev);

// The named predicate's answer for one of the seven class names, 0 for any other name.
int device_class_by_name(const vpci_dev* dev, const char* name);

// Known storage, network and serial families (first true part wins).
int vpci_known_device(const vpci_dev* dev);
// Devices of the mixed list that no known family holds.
int vpci_listed_device(const vpci_dev* dev);
// 1 when the description "vendor device subvendor subdevice class path" falls in a classified category.
int classify_pci_device(const char* description);

// Families reached by classification; each answers 1 or 0.
int device_is_sata_ahci_raid(const vpci_dev* dev);
int device_is_emulex_oneconnect(const vpci_dev* dev);
int device_is_netxtreme2_gbe(const vpci_dev* dev);
int device_is_netxtreme2_10gbe(const vpci_dev* dev);
int device_is_smart_array(const vpci_dev* dev);
int device_is_emulex_lightpulse(const vpci_dev* dev);
int device_is_ide(const vpci_dev* dev);
int device_is_intel_gbe(const vpci_dev* dev);
int device_is_intel_8254x(const vpci_dev* dev);
int device_is_intel_82574(const vpci_dev* dev);
int device_is_intel_8257x(const vpci_dev* dev);
int device_is_intel_82576(const vpci_dev* dev);
int device_is_intel_c600_scu(const vpci_dev* dev);
int device_is_intel_8259x(const vpci_dev* dev);
int device_is_fusion_mpt(const vpci_dev* dev);
int device_is_lsi_fc(const vpci_dev* dev);
int device_is_fusion_mpt_sas(const vpci_dev* dev);
int device_is_fusion_mpt_scsi(const vpci_dev* dev);
int device_is_fusion_mpt_sas2(const vpci_dev* dev);
int device_is_megaraid(const vpci_dev* dev);
int device_is_megaraid_sas3(const vpci_dev* dev);
int device_is_megaraid_2108(const vpci_dev* dev);
int device_is_megaraid_1078(const vpci_dev* dev);
int device_is_megaraid_2008(const vpci_dev* dev);
int device_is_megaraid_1068(const vpci_dev* dev);
int device_is_ck804_ide(const vpci_dev* dev);
int device_is_ck804_sata(const vpci_dev* dev);
int device_is_serial_port(const vpci_dev* dev);
int device_is_netxtreme_gbe(const vpci_dev* dev);
int device_is_ena_or_nvme(const vpci_dev* dev);
int device_is_amazon_ena(const vpci_dev* dev);
int device_is_nvme_function(const vpci_dev* dev);
int device_is_usb_host(const vpci_dev* dev);
int device_is_ehci(const vpci_dev* dev);
int device_is_uhci(const vpci_dev* dev);
int device_is_xhci(const vpci_dev* dev);
int device_is_isa_bridge(const vpci_dev* dev);
int device_is_hwi(const vpci_dev* dev);

// Further families of the module; each answers 1 or 0.
int device_is_amazon_8061(const vpci_dev* dev);
int device_is_c600_lpc(const vpci_dev* dev);
int device_is_c610_lpc(const vpci_dev* dev);
int device_is_c620_lpc(const vpci_dev* dev);
int device_is_ck804_isa(const vpci_dev* dev);
int device_is_ich10_lpc(const vpci_dev* dev);
int device_is_ich5_lpc(const vpci_dev* dev);
int device_is_ich8_lpc(const vpci_dev* dev);
int device_is_ich9_lpc(const vpci_dev* dev);
int device_is_piix4_acpi(const vpci_dev* dev);
int device_is_pmc_sierra_bridge(const vpci_dev* dev);
int device_is_smart_storage_pqi(const vpci_dev* dev);
int device_is_aspeed_vga(const vpci_dev* dev);
int device_is_lights_out(const vpci_dev* dev);
int device_is_intel_x710(const vpci_dev* dev);
int device_is_82945_mch(const vpci_dev* dev);
int device_is_ioh_esi_port(const vpci_dev* dev);
int device_is_e7520_mch(const vpci_dev* dev);
int device_is_ioh_routing_port(const vpci_dev* dev);
int device_is_ioh_sysmgmt(const vpci_dev* dev);
int device_is_xeon_v2_vtd(const vpci_dev* dev);
int device_is_xeon_v3_vtd(const vpci_dev* dev);
int device_is_qemu_i440fx(const vpci_dev* dev);
int device_is_mellanox(const vpci_dev* dev);
int device_is_nvidia_3d(const vpci_dev* dev);
int device_is_nvidia_vga(const vpci_dev* dev);
int device_is_compute_coprocessor(const vpci_dev* dev);
int device_is_intel_0685(const vpci_dev* dev);
int device_is_sbx00_smbus(const vpci_dev* dev);
int device_is_onboard_vga(const vpci_dev* dev);
int device_is_intel_vmd(const vpci_dev* dev);
int device_is_vmware_svga(const vpci_dev* dev);
