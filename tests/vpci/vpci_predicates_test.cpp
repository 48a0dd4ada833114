// Match tables, device predicates, named device classes and PCI device classification.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "proc.h"
#include "vpci_dev_list.h"
#include "vpci_test_util.h"

namespace {

using pred_fn = int (*)(const vpci_dev*);

// A predicate with its own table: name, routine, table, row count and whether the exclusion flag guards it.
struct table_pred {
    // Name used to find the predicate from the case tables and to label failures.
    const char* name;
    pred_fn fn;
    // The predicate's match table, ending in a row whose vendor, subvendor and class_mask are all
    // 0.
    const pci_dev_match_entry* table;
    // Rows before that terminator.
    int rows;
    // True when a device with VPCI_DEV_FLAG_EXCLUDED set must be refused even though a row fits
    // it.
    bool guarded;
};

// Every predicate that has its own table. EveryTableHoldsItsRows checks the row counts,
// FirstAndLastRowsFitTheirPredicate builds devices from the first and last rows, and find_pred
// looks entries up by name for the case tables. The guarded entries form one run, from
// device_is_sata_ahci_raid to device_is_netxtreme_gbe; every other entry ignores the exclusion
// flag.
const table_pred table_preds[] = {
    {"device_is_Ryv___amazon", device_is_Ryv___amazon, ryv_amazon_ids, 2, false},
    {"device_is_Ryv___hgst", device_is_Ryv___hgst, ryv_hgst_ids, 1, false},
    {"device_is_Ryv___hgst_swonly", device_is_Ryv___hgst_swonly, ryv_hgst_swonly_ids, 1, false},
    {"device_is_Ryv___intel", device_is_Ryv___intel, ryv_intel_ids, 18, false},
    {"device_is_optane_2700", device_is_optane_2700, optane_2700_ids, 4, false},
    {"device_is_optane_4140", device_is_optane_4140, optane_4140_ids, 1, false},
    {"device_is_Ryv___toshiba", device_is_Ryv___toshiba, ryv_toshiba_ids, 2, false},
    {"device_is_nvme_class", device_is_nvme_class, nvme_class_ids, 1, false},
    {"device_is_sata_ahci_raid", device_is_sata_ahci_raid, sata_ahci_raid_ids, 45, true},
    {"device_is_emulex_oneconnect", device_is_emulex_oneconnect, emulex_oneconnect_ids, 4, true},
    {"device_is_netxtreme2_gbe", device_is_netxtreme2_gbe, netxtreme2_gbe_ids, 8, true},
    {"device_is_netxtreme2_10gbe", device_is_netxtreme2_10gbe, netxtreme2_10gbe_ids, 10, true},
    {"device_is_smart_array", device_is_smart_array, smart_array_ids, 10, true},
    {"device_is_emulex_lightpulse", device_is_emulex_lightpulse, emulex_lightpulse_ids, 39, true},
    {"device_is_ide", device_is_ide, ide_ids, 1, true},
    {"device_is_intel_8254x", device_is_intel_8254x, intel_8254x_ids, 43, true},
    {"device_is_intel_82574", device_is_intel_82574, intel_82574_ids, 2, true},
    {"device_is_intel_8257x", device_is_intel_8257x, intel_8257x_ids, 20, true},
    {"device_is_intel_82576", device_is_intel_82576, intel_82576_ids, 27, true},
    {"device_is_intel_c600_scu", device_is_intel_c600_scu, intel_c600_scu_ids, 12, true},
    {"device_is_intel_8259x", device_is_intel_8259x, intel_8259x_ids, 28, true},
    {"device_is_lsi_fc", device_is_lsi_fc, lsi_fc_ids, 9, true},
    {"device_is_fusion_mpt_sas", device_is_fusion_mpt_sas, fusion_mpt_sas_ids, 6, true},
    {"device_is_fusion_mpt_scsi", device_is_fusion_mpt_scsi, fusion_mpt_scsi_ids, 3, true},
    {"device_is_fusion_mpt_sas2", device_is_fusion_mpt_sas2, fusion_mpt_sas2_ids, 17, true},
    {"device_is_megaraid_sas3", device_is_megaraid_sas3, megaraid_sas3_ids, 6, true},
    {"device_is_megaraid_2108", device_is_megaraid_2108, megaraid_2108_ids, 2, true},
    {"device_is_megaraid_1078", device_is_megaraid_1078, megaraid_1078_ids, 2, true},
    {"device_is_megaraid_2008", device_is_megaraid_2008, megaraid_2008_ids, 2, true},
    {"device_is_megaraid_1068", device_is_megaraid_1068, megaraid_1068_ids, 2, true},
    {"device_is_ck804_ide", device_is_ck804_ide, ck804_ide_ids, 1, true},
    {"device_is_ck804_sata", device_is_ck804_sata, ck804_sata_ids, 2, true},
    {"device_is_serial_port", device_is_serial_port, serial_port_ids, 1, true},
    {"device_is_netxtreme_gbe", device_is_netxtreme_gbe, netxtreme_gbe_ids, 77, true},
    {"device_is_amazon_ena", device_is_amazon_ena, amazon_ena_ids, 1, false},
    {"device_is_nvme_function", device_is_nvme_function, nvme_function_ids, 1, false},
    {"device_is_ehci", device_is_ehci, ehci_ids, 4, false},
    {"device_is_uhci", device_is_uhci, uhci_ids, 4, false},
    {"device_is_xhci", device_is_xhci, xhci_ids, 4, false},
    {"device_is_isa_bridge", device_is_isa_bridge, isa_bridge_ids, 1, false},
    {"device_is_hwi", device_is_hwi, hwi_ids, 2, false},
    {"device_is_amazon_8061", device_is_amazon_8061, amazon_8061_ids, 1, false},
    {"device_is_c600_lpc", device_is_c600_lpc, c600_lpc_ids, 2, false},
    {"device_is_c610_lpc", device_is_c610_lpc, c610_lpc_ids, 2, false},
    {"device_is_c620_lpc", device_is_c620_lpc, c620_lpc_ids, 12, false},
    {"device_is_ck804_isa", device_is_ck804_isa, ck804_isa_ids, 1, false},
    {"device_is_ich10_lpc", device_is_ich10_lpc, ich10_lpc_ids, 2, false},
    {"device_is_ich5_lpc", device_is_ich5_lpc, ich5_lpc_ids, 1, false},
    {"device_is_ich8_lpc", device_is_ich8_lpc, ich8_lpc_ids, 6, false},
    {"device_is_ich9_lpc", device_is_ich9_lpc, ich9_lpc_ids, 4, false},
    {"device_is_piix4_acpi", device_is_piix4_acpi, piix4_acpi_ids, 2, false},
    {"device_is_pmc_sierra_bridge", device_is_pmc_sierra_bridge, pmc_sierra_bridge_ids, 1, false},
    {"device_is_smart_storage_pqi", device_is_smart_storage_pqi, smart_storage_pqi_ids, 1, false},
    {"device_is_aspeed_vga", device_is_aspeed_vga, aspeed_vga_ids, 1, false},
    {"device_is_lights_out", device_is_lights_out, lights_out_ids, 2, false},
    {"device_is_intel_x710", device_is_intel_x710, intel_x710_ids, 25, false},
    {"device_is_82945_mch", device_is_82945_mch, mch_82945_ids, 1, false},
    {"device_is_ioh_esi_port", device_is_ioh_esi_port, ioh_esi_port_ids, 3, false},
    {"device_is_e7520_mch", device_is_e7520_mch, e7520_mch_ids, 1, false},
    {"device_is_ioh_routing_port", device_is_ioh_routing_port, ioh_routing_port_ids, 1, false},
    {"device_is_ioh_sysmgmt", device_is_ioh_sysmgmt, ioh_sysmgmt_ids, 1, false},
    {"device_is_xeon_v2_vtd", device_is_xeon_v2_vtd, xeon_v2_vtd_ids, 2, false},
    {"device_is_xeon_v3_vtd", device_is_xeon_v3_vtd, xeon_v3_vtd_ids, 3, false},
    {"device_is_qemu_i440fx", device_is_qemu_i440fx, qemu_i440fx_ids, 3, false},
    {"device_is_mellanox", device_is_mellanox, mellanox_ids, 18, false},
    {"device_is_nvidia_3d", device_is_nvidia_3d, nvidia_3d_ids, 2, false},
    {"device_is_nvidia_vga", device_is_nvidia_vga, nvidia_vga_ids, 1, false},
    {"device_is_compute_coprocessor", device_is_compute_coprocessor, compute_coprocessor_ids, 17, false},
    {"device_is_intel_0685", device_is_intel_0685, intel_0685_ids, 1, false},
    {"device_is_sbx00_smbus", device_is_sbx00_smbus, sbx00_smbus_ids, 1, false},
    {"device_is_onboard_vga", device_is_onboard_vga, onboard_vga_ids, 2, false},
    {"device_is_intel_vmd", device_is_intel_vmd, intel_vmd_ids, 1, false},
    {"device_is_vmware_svga", device_is_vmware_svga, vmware_svga_ids, 1, false},
};

// Predicates made of other predicates.
const struct {
    // Listed by name only, since these have no table of their own to count or build devices from.
    const char* name;
    pred_fn fn;
} composite_preds[] = {
    {"device_is_Ryv", device_is_Ryv},
    {"device_is_Ryv___optane", device_is_Ryv___optane},
    {"device_is_intel_gbe", device_is_intel_gbe},
    {"device_is_fusion_mpt", device_is_fusion_mpt},
    {"device_is_megaraid", device_is_megaraid},
    {"device_is_ena_or_nvme", device_is_ena_or_nvme},
    {"device_is_usb_host", device_is_usb_host},
    {"vpci_known_device", vpci_known_device},
    {"vpci_listed_device", vpci_listed_device},
};

// Exact, case-sensitive comparison, table predicates first; an unknown name gives nullptr, which
// DescriptionTable treats as a fatal failure, so a misspelt case cannot pass unnoticed.
pred_fn find_pred(const std::string& name) {
    for (const auto& p : table_preds)
        if (name == p.name) return p.fn;
    for (const auto& p : composite_preds)
        if (name == p.name) return p.fn;
    return nullptr;
}

// Counts rows up to the terminator whose vendor, subvendor and class_mask are all 0; the table
// must end in such a row, and the other fields play no part in finding it.
int count_rows(const pci_dev_match_entry* t) {
    int n = 0;
    while (!(t[n].vendor == 0 && t[n].subvendor == 0 && t[n].class_mask == 0)) ++n;
    return n;
}

// A descriptor from "vendor device subvendor subdevice class" (hexadecimal).
vpci_dev make_dev(const char* desc, std::uint32_t flags = 0) {
    unsigned v, d, sv, sd, cls;
    // EXPECT rather than ASSERT because gtest's fatal assertions need a void function; a malformed
    // description is still reported.
    EXPECT_EQ(std::sscanf(desc, "%x %x %x %x %x", &v, &d, &sv, &sd, &cls), 5) << desc;
    // make_pci_dev builds the descriptor the predicates read, with the given flags.
    return make_pci_dev(v, d, sv, sd, cls, flags);
}

// A device that fits the row: any-ids replaced by an arbitrary id, the row's class code.
vpci_dev dev_from_row(const pci_dev_match_entry& r, std::uint32_t flags) {
    char desc[64];
    // PCI_ANY fields get 0x1234, which a wildcard accepts, and exact ids are kept. The class is
    // the row's own class_code, so it passes whatever class_mask the row has.
    auto pick = [](std::uint16_t id) { return id == PCI_ANY ? 0x1234u : unsigned{id}; };
    // Formatting the row and parsing it back through make_dev yields the same kind of descriptor
    // as the hand-written cases.
    std::snprintf(desc, sizeof desc, "%x %x %x %x %x", pick(r.vendor), pick(r.device), pick(r.subvendor),
                  pick(r.subdevice), static_cast<unsigned>(r.class_code));
    return make_dev(desc, flags);
}

// Besides the predicate tables, ryv_generic_ids and listed_ids are counted too; every row of the
// predicate tables must have reserved set to 0.
TEST(VpciTables, EveryTableHoldsItsRows) {
    for (const auto& p : table_preds) EXPECT_EQ(count_rows(p.table), p.rows) << p.name;
    EXPECT_EQ(count_rows(ryv_generic_ids), 12);
    EXPECT_EQ(count_rows(listed_ids), 42);
    for (const auto& p : table_preds)
        for (int i = 0; i < p.rows; ++i) EXPECT_EQ(p.table[i].reserved, 0u) << p.name;
}

// For the first and last row of each table, the device built from that row passes the predicate
// and pci_dev_match returns that exact row; with the exclusion flag set, guarded predicates refuse
// it and the others still accept it. A one-row table has its row tested twice.
TEST(VpciTables, FirstAndLastRowsFitTheirPredicate) {
    for (const auto& p : table_preds) {
        for (int i : {0, p.rows - 1}) {
            vpci_dev dev = dev_from_row(p.table[i], 0);
            EXPECT_EQ(p.fn(&dev), 1) << p.name << " row " << i;
            EXPECT_EQ(pci_dev_match(&dev, p.table), &p.table[i == 0 ? 0 : i]) << p.name << " row " << i;
            vpci_dev excluded = dev_from_row(p.table[i], VPCI_DEV_FLAG_EXCLUDED);
            EXPECT_EQ(p.fn(&excluded), p.guarded ? 0 : 1) << p.name << " excluded, row " << i;
        }
    }
}

// vpci_dev_excluded returns exactly 1 when its flag is set, while vpci_dev_flag18 is only checked
// for being nonzero.
TEST(VpciTables, FlagTests) {
    vpci_dev dev{};
    EXPECT_EQ(vpci_dev_excluded(&dev), 0);
    EXPECT_EQ(vpci_dev_flag18(&dev), 0);
    dev.flags = VPCI_DEV_FLAG_EXCLUDED | VPCI_DEV_FLAG_18;
    EXPECT_EQ(vpci_dev_excluded(&dev), 1);
    EXPECT_NE(vpci_dev_flag18(&dev), 0);
}

// A class_mask of 0 makes the row ignore the class: its class_code 0x123456 equals neither ffffff
// nor 000000, yet both devices fit, and only the device id decides (0954 gives nullptr).
TEST(VpciTables, RowWithClassMaskZeroFitsAnyClass) {
    const pci_dev_match_entry table[] = {{0x8086, 0x0953, PCI_ANY, PCI_ANY, 0x123456, 0, 0}, {0, 0, 0, 0, 0, 0, 0}};
    vpci_dev a = make_dev("8086 0953 0 0 ffffff"), b = make_dev("8086 0953 0 0 000000");
    EXPECT_EQ(pci_dev_match(&a, table), &table[0]);
    EXPECT_EQ(pci_dev_match(&b, table), &table[0]);
    vpci_dev c = make_dev("8086 0954 0 0 000000");
    EXPECT_EQ(pci_dev_match(&c, table), nullptr);
}

// One hand-written case: the device description, the predicate's name for find_pred and the
// expected result.
struct pred_case {
    const char* desc;  // vendor device subvendor subdevice class
    const char* pred;
    int expected;
};

// Pairs that differ in one field show what each predicate compares: subdevice 2200 fits
// device_is_Ryv and 2201 does not, subvendor 108e fits where 8086 does not, and class 010802 fits
// device_is_nvme_class where 010801 does not. Composites leave some tables out: 1000 0097 fits
// device_is_fusion_mpt_sas2 but not device_is_fusion_mpt, and 8086 1551 fits device_is_intel_8259x
// but not device_is_intel_gbe. 1d0f ec20 and 8086 1000 are known to vpci_known_device but not
// listed by vpci_listed_device, which also matches by class: 8086 9999 is listed with class
// 020080, not 020100.
const pred_case pred_cases[] = {
    // supported list
    {"1344 5180 1344 2200 010802", "device_is_Ryv", 1},
    {"1344 5180 1344 2201 010802", "device_is_Ryv", 0},
    {"1344 5181 1344 4200 010802", "device_is_Ryv", 1},
    {"1344 51b2 1344 5000 010802", "device_is_Ryv", 1},
    {"1344 51b2 1344 3000 010802", "device_is_Ryv", 0},
    {"144d a808 144d a801 010802", "device_is_Ryv", 1},
    {"144d a808 144d a802 010802", "device_is_Ryv", 0},
    {"15ad 07f0 15ad 07f0 010802", "device_is_Ryv", 1},
    {"1b96 2500 1b96 0000 010802", "device_is_Ryv", 1},
    {"2646 500b 2646 500b 010802", "device_is_Ryv", 1},
    {"8086 0a54 108e 4871 010802", "device_is_Ryv", 1},
    {"8086 0a54 8086 4871 010802", "device_is_Ryv", 0},
    {"1d0f cd01 1234 5678 010802", "device_is_Ryv___amazon", 1},
    {"1d0f cd01 1234 5678 010802", "device_is_Ryv", 1},
    {"1d0f cd02 1d0f cd02 010802", "device_is_Ryv___amazon", 0},
    {"1c58 0023 1c58 8823 010802", "device_is_Ryv___hgst", 1},
    {"1c58 0023 1c58 8823 010802", "device_is_Ryv___hgst_swonly", 0},
    {"1c58 0023 1c58 0023 010802", "device_is_Ryv___hgst", 0},
    {"1c58 0023 1c58 0023 010802", "device_is_Ryv___hgst_swonly", 1},
    {"1c58 0023 1c58 0024 010802", "device_is_Ryv___hgst", 0},
    {"1c58 0023 1c58 0024 010802", "device_is_Ryv___hgst_swonly", 0},
    {"1c58 0023 1c58 0024 010802", "device_is_Ryv", 0},
    {"8086 0953 8086 3702 010802", "device_is_Ryv___intel", 1},
    {"8086 0953 8086 370a 010802", "device_is_Ryv___intel", 1},
    {"8086 0953 1028 3702 010802", "device_is_Ryv___intel", 0},
    {"8086 0953 1028 00a7 010802", "device_is_Ryv___intel", 1},
    {"8086 0953 1028 370b 010802", "device_is_Ryv___intel", 1},
    {"8086 0953 1028 00e5 010802", "device_is_Ryv___intel", 0},
    {"8086 2700 8086 3900 010802", "device_is_optane_2700", 1},
    {"8086 2700 1028 3900 010802", "device_is_optane_2700", 1},
    {"8086 2700 1028 3902 010802", "device_is_Ryv___optane", 1},
    {"8086 2700 8086 3910 010802", "device_is_optane_2700", 0},
    {"8086 2700 8086 3910 010802", "device_is_Ryv", 0},
    {"8086 2701 0000 0000 010802", "device_is_optane_2700", 1},
    {"8086 4140 8086 af08 010802", "device_is_optane_4140", 1},
    {"8086 4140 8086 af08 010802", "device_is_Ryv___optane", 1},
    {"8086 4140 8086 af08 010802", "device_is_optane_2700", 0},
    {"8086 4140 8086 af09 010802", "device_is_Ryv___optane", 0},
    {"1179 010e 1179 0002 010802", "device_is_Ryv___toshiba", 1},
    {"1179 010e 1179 0003 010802", "device_is_Ryv___toshiba", 0},
    {"1234 5678 0000 0000 010802", "device_is_nvme_class", 1},
    {"1234 5678 0000 0000 010801", "device_is_nvme_class", 0},
    {"1234 5678 0000 0000 010802", "device_is_Ryv", 0},
    // families that classification reaches
    {"1234 5678 0000 0000 010601", "device_is_sata_ahci_raid", 1},
    {"1234 5678 0000 0000 010600", "device_is_sata_ahci_raid", 0},
    {"8086 1c04 0000 0000 010400", "device_is_sata_ahci_raid", 1},
    {"8086 a356 0000 0000 010400", "device_is_sata_ahci_raid", 1},
    {"8086 a357 0000 0000 010400", "device_is_sata_ahci_raid", 0},
    {"19a2 0710 0000 0000 020000", "device_is_emulex_oneconnect", 1},
    {"14e4 16ac 0000 0000 020000", "device_is_netxtreme2_gbe", 1},
    {"14e4 16a2 0000 0000 020000", "device_is_netxtreme2_10gbe", 1},
    {"0e11 b178 0000 0000 010400", "device_is_smart_array", 1},
    {"103c 323c 0000 0000 010400", "device_is_smart_array", 1},
    {"103c 3231 0000 0000 010400", "device_is_smart_array", 0},
    {"10df fe12 0000 0000 0c0400", "device_is_emulex_lightpulse", 1},
    {"1234 5678 0000 0000 01018a", "device_is_ide", 1},
    {"1234 5678 0000 0000 01028a", "device_is_ide", 0},
    {"8086 10c5 0000 0000 020000", "device_is_intel_8254x", 1},
    {"8086 10d3 0000 0000 020000", "device_is_intel_gbe", 1},
    {"8086 10da 0000 0000 020000", "device_is_intel_gbe", 1},
    {"8086 1550 0000 0000 020000", "device_is_intel_gbe", 1},
    {"8086 1551 0000 0000 020000", "device_is_intel_gbe", 0},
    {"8086 1551 0000 0000 020000", "device_is_intel_8259x", 1},
    {"8086 1d6b 0000 0000 010700", "device_is_intel_c600_scu", 1},
    {"8086 1d6c 0000 0000 010700", "device_is_intel_c600_scu", 0},
    {"1657 0646 0000 0000 0c0400", "device_is_fusion_mpt", 1},
    {"1000 0062 0000 0000 010700", "device_is_fusion_mpt", 1},
    {"117c 0030 0000 0000 010000", "device_is_fusion_mpt_scsi", 1},
    {"1000 0097 0000 0000 010700", "device_is_fusion_mpt_sas2", 1},
    {"1000 0097 0000 0000 010700", "device_is_fusion_mpt", 0},
    {"1000 005f 0000 0000 010400", "device_is_megaraid", 1},
    {"1000 0079 0000 0000 010400", "device_is_megaraid", 1},
    {"1000 007c 0000 0000 010400", "device_is_megaraid", 1},
    {"1000 0073 0000 0000 010400", "device_is_megaraid", 1},
    {"1028 0015 0000 0000 010400", "device_is_megaraid", 1},
    {"1028 0016 0000 0000 010400", "device_is_megaraid", 0},
    {"10de 0053 0000 0000 010185", "device_is_ck804_ide", 1},
    {"10de 0055 0000 0000 010185", "device_is_ck804_sata", 1},
    {"1234 5678 0000 0000 070002", "device_is_serial_port", 1},
    {"1234 5678 0000 0000 070100", "device_is_serial_port", 0},
    {"106b 1645 0000 0000 020000", "device_is_netxtreme_gbe", 1},
    {"10cf 11a2 0000 0000 020000", "device_is_netxtreme_gbe", 1},
    {"1148 4500 0000 0000 020000", "device_is_netxtreme_gbe", 1},
    {"14e4 170e 0000 0000 020000", "device_is_netxtreme_gbe", 1},
    {"173b 03eb 0000 0000 020000", "device_is_netxtreme_gbe", 1},
    {"173b 03ec 0000 0000 020000", "device_is_netxtreme_gbe", 0},
    {"1d0f ec20 0000 0000 020000", "device_is_ena_or_nvme", 1},
    {"1234 5678 0000 0000 010802", "device_is_ena_or_nvme", 1},
    {"1d0f ec21 0000 0000 020000", "device_is_ena_or_nvme", 0},
    {"1d0f ec20 0000 0000 020000", "vpci_known_device", 1},
    {"1d0f ec20 0000 0000 020000", "vpci_listed_device", 0},
    {"1d0f 1234 0000 0000 020000", "vpci_listed_device", 1},
    {"8086 1000 0000 0000 020000", "vpci_known_device", 1},
    {"8086 1000 0000 0000 020000", "vpci_listed_device", 0},
    {"8086 9999 0000 0000 020080", "vpci_listed_device", 1},
    {"8086 9999 0000 0000 020100", "vpci_listed_device", 0},
    {"1002 9999 0000 0000 030000", "vpci_listed_device", 1},
    {"10de 9999 0000 0000 040300", "vpci_listed_device", 1},
    {"10de 9999 0000 0000 040100", "vpci_listed_device", 0},
    {"1000 00ae 0000 0000 000000", "vpci_listed_device", 1},
    {"1077 7322 0000 0000 000000", "vpci_listed_device", 1},
    {"15ad 0405 0000 0000 030000", "vpci_listed_device", 1},
    {"15b3 673c 0000 0000 020000", "vpci_listed_device", 1},
    {"1aed 1005 0000 0000 000000", "vpci_listed_device", 1},
    {"9005 028f 0000 0000 010700", "vpci_listed_device", 1},
    {"9005 0290 0000 0000 010700", "vpci_listed_device", 0},
    {"103c 1234 0000 0000 0c0320", "device_is_usb_host", 1},
    {"103c 1234 0000 0000 0c0321", "device_is_usb_host", 0},
    {"15ad 1234 0000 0000 0c0300", "device_is_uhci", 1},
    {"1022 1234 0000 0000 0c0330", "device_is_xhci", 1},
    {"15ad 1234 0000 0000 0c0330", "device_is_usb_host", 0},
    {"1022 1234 0000 0000 0c0320", "device_is_ehci", 0},
    {"1234 5678 0000 0000 060180", "device_is_isa_bridge", 1},
    {"4e2c 1011 0000 0000 000000", "device_is_hwi", 1},
    {"4e2c 1012 0000 0000 000000", "device_is_hwi", 0},
    // further families
    {"8086 a1c7 0000 0000 060100", "device_is_c620_lpc", 1},
    {"8086 a246 0000 0000 060100", "device_is_c620_lpc", 1},
    {"8086 7113 0000 0000 068000", "device_is_piix4_acpi", 1},
    {"8086 7113 1af4 1101 068000", "device_is_piix4_acpi", 0},
    {"11f8 1234 0000 0000 060400", "device_is_pmc_sierra_bridge", 1},
    {"11f8 1234 0000 0000 060000", "device_is_pmc_sierra_bridge", 0},
    {"1a03 2000 0000 0000 030000", "device_is_aspeed_vga", 1},
    {"103c 3306 0000 0000 088000", "device_is_lights_out", 1},
    {"8086 37d3 0000 0000 020000", "device_is_intel_x710", 1},
    {"8086 1237 1af4 1100 060000", "device_is_qemu_i440fx", 1},
    {"8086 1237 0000 0000 060000", "device_is_qemu_i440fx", 0},
    {"8086 7000 0000 0000 060100", "device_is_qemu_i440fx", 1},
    {"10de 1b30 0000 0000 000000", "device_is_nvidia_3d", 1},
    {"10de 1234 0000 0000 030200", "device_is_compute_coprocessor", 1},
    {"8086 225e 0000 0000 0b4000", "device_is_compute_coprocessor", 1},
    {"8086 225b 0000 0000 0b4000", "device_is_compute_coprocessor", 0},
    {"8086 3e9b 0000 0000 030000", "device_is_onboard_vga", 1},
    {"8086 2f28 0000 0000 088000", "device_is_xeon_v3_vtd", 1},
};

// Each case finds its predicate by name; ASSERT stops at an unknown name before a null pointer
// could be called.
TEST(VpciPredicates, DescriptionTable) {
    for (const auto& c : pred_cases) {
        pred_fn fn = find_pred(c.pred);
        ASSERT_NE(fn, nullptr) << c.pred;
        vpci_dev dev = make_dev(c.desc);
        EXPECT_EQ(fn(&dev), c.expected) << c.pred << " on " << c.desc;
    }
}

// The flag turns off only the guarded parts: the flagged generic 010802 device fails
// device_is_ena_or_nvme and vpci_known_device but still passes device_is_nvme_function and
// vpci_listed_device, and a flagged 8086 1000 device fails device_is_intel_gbe yet stays listed.
TEST(VpciPredicates, ExclusionFlagGuardsOnlyGuardedParts) {
    vpci_dev nvme = make_dev("1234 5678 0000 0000 010802", VPCI_DEV_FLAG_EXCLUDED);
    EXPECT_EQ(device_is_ena_or_nvme(&nvme), 0);
    EXPECT_EQ(device_is_nvme_function(&nvme), 1);
    EXPECT_EQ(vpci_known_device(&nvme), 0);
    EXPECT_EQ(vpci_listed_device(&nvme), 1);
    vpci_dev gbe = make_dev("8086 1000 0000 0000 020000", VPCI_DEV_FLAG_EXCLUDED);
    EXPECT_EQ(device_is_intel_gbe(&gbe), 0);
    EXPECT_EQ(vpci_listed_device(&gbe), 1);
}

// A device, a class name for device_class_by_name, and the expected result.
struct class_case {
    const char* desc;
    const char* name;
    int expected;
};

// device_class_by_name compares names exactly: a different case, a trailing blank or an empty name
// gives 0. device_is_optane_4140 is not taken as a class name, giving 0 for 8086 4140 8086 af08
// even though that predicate accepts the device in pred_cases, while device_is_Ryv___optane gives
// 1. A device fits only its own subclass name, as 1179 010e shows against device_is_Ryv___hgst.
const class_case class_cases[] = {
    {"8086 0953 8086 3702 010802", "device_is_Ryv", 1},
    {"8086 0953 8086 3702 010802", "device_is_Ryv___intel", 1},
    {"8086 0953 8086 3702 010802", "device_is_Ryv___optane", 0},
    {"8086 0953 8086 3702 010802", "device_is_ryv", 0},
    {"8086 0953 8086 3702 010802", "device_is_Ryv ", 0},
    {"8086 0953 8086 3702 010802", "", 0},
    {"8086 2700 1028 3901 010802", "device_is_Ryv___optane", 1},
    {"8086 4140 8086 af08 010802", "device_is_Ryv___optane", 1},
    {"8086 4140 8086 af08 010802", "device_is_optane_4140", 0},
    {"1d0f cd00 0000 0000 010802", "device_is_Ryv___amazon", 1},
    {"1c58 0023 1c58 8823 010802", "device_is_Ryv___hgst", 1},
    {"1c58 0023 1c58 0023 010802", "device_is_Ryv___hgst_swonly", 1},
    {"1179 010e 1179 0001 010802", "device_is_Ryv___toshiba", 1},
    {"1179 010e 1179 0001 010802", "device_is_Ryv___hgst", 0},
};

TEST(VpciPredicates, DeviceClassByName) {
    for (const auto& c : class_cases) {
        vpci_dev dev = make_dev(c.desc);
        EXPECT_EQ(device_class_by_name(&dev, c.name), c.expected) << c.name << " on " << c.desc;
    }
    vpci_dev dev = make_dev("8086 0953 8086 3702 010802");
    // A null name gives 0.
    EXPECT_EQ(device_class_by_name(&dev, nullptr), 0);
}

// A 256-byte configuration image with the given ids, class code and header type.
std::string config_image(unsigned v, unsigned d, unsigned cls, unsigned header) {
    // Fields sit little-endian at their config-space offsets: vendor at 0, device at 2, the three
    // class-code bytes at 9 to 11 with the lowest byte first, and the header type at 14; every
    // other byte is 0.
    std::string img(256, '\0');
    img[0] = static_cast<char>(v), img[1] = static_cast<char>(v >> 8);
    img[2] = static_cast<char>(d), img[3] = static_cast<char>(d >> 8);
    img[9] = static_cast<char>(cls), img[10] = static_cast<char>(cls >> 8), img[11] = static_cast<char>(cls >> 16);
    img[14] = static_cast<char>(header);
    return img;
}

// classify_pci_device takes "vendor device subvendor subdevice class path" in hex, where path
// names a config-space image or is none. A missing image leaves the result to the description:
// 4e2c 1010 gives 1 with none and with a missing file. A readable image changes it: the plain
// image turns 4e2c 1010 into 0, while the bridge image gives 1 even with all-zero description ids.
// The class field counts too: 8086 1237 1AF4 1100 gives 1 with 060000 but 0 with 050000.
TEST(VpciClassify, DescriptionTable) {
    tsupport::TempDir dir;
    // bridge and plain share ids and class and differ only in the header-type byte, 0x81 against
    // 0.
    tsupport::write_file(dir / "bridge", config_image(0x1234, 0x5678, 0x050000, 0x81));
    tsupport::write_file(dir / "plain", config_image(0x1234, 0x5678, 0x050000, 0x00));
    // short holds only two bytes, far less than the 256 of a full image; with description ids 0000
    // 1010 it still classifies as 1.
    tsupport::write_file(dir / "short", std::string("\x2c\x4e", 2));
    // Uppercase hex, 0x prefixes and long runs of leading zeros are accepted; a missing path
    // field, a trailing blank in its place, an empty string or a field that is not hex gives 0.
    // The path may hold up to 4095 characters: "/" plus 4094 x's, a file that does not exist,
    // gives 1, and one more character gives 0.
    const struct {
        std::string desc;
        int expected;
    } cases[] = {
        {"8086 0953 8086 3702 010802 none", 1},
        {"15AD 0405 0000 0000 030000 none", 1},
        {"8086 1237 1AF4 1100 060000 none", 1},
        {"8086 1237 1AF4 1100 050000 none", 0},
        {"1234 5678 0 0 0c0330 none", 0},
        {"8086 5678 0 0 0c0330 none", 1},
        {"1234 5678 0 0 060100 none", 1},
        {"4e2c 1010 0 0 000000 none", 1},
        {"0000 0000 0 0 000000 " + (dir / "bridge"), 1},
        {"4e2c 1010 0 0 000000 " + (dir / "plain"), 0},
        {"0000 1010 0 0 000000 " + (dir / "short"), 1},
        {"4e2c 1010 0 0 000000 " + (dir / "missing"), 1},
        {"0x8086 0x0953 0x8086 0x3702 0x00010802 none", 1},
        {"00000000008086 0953 8086 3702 010802 none", 1},
        {"0000000000000000000000000000004e2c 1010 0 0 000000 none", 1},
        {"8086 0953 8086 3702 010802", 0},
        {"8086 0953 8086 3702 010802 ", 0},
        {"", 0},
        {"zz 0953 8086 3702 010802 none", 0},
        {"4e2c 1010 0 0 000000 /" + std::string(4094, 'x'), 1},
        {"4e2c 1010 0 0 000000 /" + std::string(4095, 'x'), 0},
        {"4e2c 1010 0 0 000000 /" + std::string(100000, 'x'), 0},
    };
    // Failure labels are cut to 80 characters because one path is 100000 long.
    for (const auto& c : cases) EXPECT_EQ(classify_pci_device(c.desc.c_str()), c.expected) << c.desc.substr(0, 80);
    // A null description gives 0.
    EXPECT_EQ(classify_pci_device(nullptr), 0);
}

}  // namespace
