/*
 * Decides whether a PCI device belongs to named hardware families by matching its ids and class
 * code against end-marked tables of rows with wildcard ids and a class mask. A macro makes each
 * family predicate either a plain match or a guarded match, which also refuses a device whose
 * exclusion flag is set. Composite predicates OR families together and stop at the first hit.
 * classify_pci_device builds a device from a text description, can load its config space from a
 * file, and asks a fixed chain of these predicates and bridge checks.
 */
#include "vpci_dev_list.h"

#include <cstdio>
#include <cstring>

namespace {

// A row with vendor, subvendor and class mask all 0 ends a table; device and subdevice are not
// checked, so a real row needs one of those three non-zero.
bool is_end_row(const pci_dev_match_entry& r) { return r.vendor == 0 && r.subvendor == 0 && r.class_mask == 0; }

bool id_fits(std::uint16_t row, std::uint16_t id) { return row == PCI_ANY || row == id; }

int plain(const vpci_dev* dev, const pci_dev_match_entry* table) { return pci_dev_match(dev, table) != nullptr; }

int guarded(const vpci_dev* dev, const pci_dev_match_entry* table) {
    return !vpci_dev_excluded(dev) && pci_dev_match(dev, table) != nullptr;
}

}  // namespace

// The first fitting row wins, so a narrower row must come before a wider one to be returned. Only
// the bits set in class_mask are compared: code 0x010802 with mask 0xFFFF00 fits class 0x010801
// (XOR 0x000003, masked to 0), and mask 0 fits any class.
const pci_dev_match_entry* pci_dev_match(const vpci_dev* dev, const pci_dev_match_entry* table) {
    const std::uint32_t cls = vpci_class_code(dev);
    for (const pci_dev_match_entry* r = table; !is_end_row(*r); ++r) {
        if (id_fits(r->vendor, vpci_vendor_id(dev)) && id_fits(r->device, vpci_device_id(dev)) &&
            id_fits(r->subvendor, vpci_subsys_vendor_id(dev)) && id_fits(r->subdevice, vpci_subsys_id(dev)) &&
            ((r->class_code ^ cls) & r->class_mask) == 0)
            return r;
    }
    return nullptr;
}

int vpci_dev_excluded(const vpci_dev* dev) { return (dev->flags & VPCI_DEV_FLAG_EXCLUDED) ? 1 : 0; }

int vpci_dev_flag18(const vpci_dev* dev) { return static_cast<int>(dev->flags & VPCI_DEV_FLAG_18); }

// Both macros define device_is_<name>. A GUARDED predicate answers 0 for an excluded device before
// reading its table; a PLAIN predicate ignores the exclusion flag.
#define PLAIN(name, table) \
    int device_is_##name(const vpci_dev* dev) { return plain(dev, table); }
#define GUARDED(name, table) \
    int device_is_##name(const vpci_dev* dev) { return guarded(dev, table); }

PLAIN(Ryv___amazon, ryv_amazon_ids)
PLAIN(Ryv___hgst, ryv_hgst_ids)
PLAIN(Ryv___hgst_swonly, ryv_hgst_swonly_ids)
PLAIN(Ryv___intel, ryv_intel_ids)
PLAIN(optane_2700, optane_2700_ids)
PLAIN(optane_4140, optane_4140_ids)
PLAIN(Ryv___toshiba, ryv_toshiba_ids)
PLAIN(nvme_class, nvme_class_ids)

int device_is_Ryv___optane(const vpci_dev* dev) { return device_is_optane_2700(dev) || device_is_optane_4140(dev); }

// Tries the generic table first, then each family in turn, stopping at the first hit; the answer
// is 1 or 0.
int device_is_Ryv(const vpci_dev* dev) {
    return plain(dev, ryv_generic_ids) || device_is_Ryv___amazon(dev) || device_is_Ryv___hgst(dev) ||
           device_is_Ryv___hgst_swonly(dev) || device_is_Ryv___intel(dev) || device_is_optane_2700(dev) ||
           device_is_optane_4140(dev) || device_is_Ryv___toshiba(dev);
}

int device_class_by_name(const vpci_dev* dev, const char* name) {
    struct named_class {
        const char* name;
        int (*pred)(const vpci_dev*);
    };
    static const named_class classes[] = {
        {"device_is_Ryv", device_is_Ryv},
        {"device_is_Ryv___amazon", device_is_Ryv___amazon},
        {"device_is_Ryv___hgst", device_is_Ryv___hgst},
        {"device_is_Ryv___hgst_swonly", device_is_Ryv___hgst_swonly},
        {"device_is_Ryv___intel", device_is_Ryv___intel},
        {"device_is_Ryv___optane", device_is_Ryv___optane},
        {"device_is_Ryv___toshiba", device_is_Ryv___toshiba},
    };
    // Names must match exactly, prefix included, and a null or unknown name answers 0 without
    // reading the device. For example, "device_is_Ryv___optane" runs the Optane pair, while
    // "device_is_optane_2700" is not listed and answers 0.
    if (name == nullptr) return 0;
    for (const named_class& c : classes)
        if (std::strcmp(name, c.name) == 0) return c.pred(dev);
    return 0;
}

GUARDED(sata_ahci_raid, sata_ahci_raid_ids)
GUARDED(emulex_oneconnect, emulex_oneconnect_ids)
GUARDED(netxtreme2_gbe, netxtreme2_gbe_ids)
GUARDED(netxtreme2_10gbe, netxtreme2_10gbe_ids)
GUARDED(smart_array, smart_array_ids)
GUARDED(emulex_lightpulse, emulex_lightpulse_ids)
GUARDED(ide, ide_ids)
GUARDED(intel_8254x, intel_8254x_ids)
GUARDED(intel_82574, intel_82574_ids)
GUARDED(intel_8257x, intel_8257x_ids)
GUARDED(intel_82576, intel_82576_ids)
GUARDED(intel_c600_scu, intel_c600_scu_ids)
GUARDED(intel_8259x, intel_8259x_ids)
GUARDED(lsi_fc, lsi_fc_ids)
GUARDED(fusion_mpt_sas, fusion_mpt_sas_ids)
GUARDED(fusion_mpt_scsi, fusion_mpt_scsi_ids)
GUARDED(fusion_mpt_sas2, fusion_mpt_sas2_ids)
GUARDED(megaraid_sas3, megaraid_sas3_ids)
GUARDED(megaraid_2108, megaraid_2108_ids)
GUARDED(megaraid_1078, megaraid_1078_ids)
GUARDED(megaraid_2008, megaraid_2008_ids)
GUARDED(megaraid_1068, megaraid_1068_ids)
GUARDED(ck804_ide, ck804_ide_ids)
GUARDED(ck804_sata, ck804_sata_ids)
GUARDED(serial_port, serial_port_ids)
GUARDED(netxtreme_gbe, netxtreme_gbe_ids)
PLAIN(amazon_ena, amazon_ena_ids)
PLAIN(nvme_function, nvme_function_ids)
PLAIN(ehci, ehci_ids)
PLAIN(uhci, uhci_ids)
PLAIN(xhci, xhci_ids)
PLAIN(isa_bridge, isa_bridge_ids)
PLAIN(hwi, hwi_ids)

int device_is_intel_gbe(const vpci_dev* dev) {
    return device_is_intel_8254x(dev) || device_is_intel_82574(dev) || device_is_intel_8257x(dev) ||
           device_is_intel_82576(dev);
}

int device_is_fusion_mpt(const vpci_dev* dev) {
    return device_is_lsi_fc(dev) || device_is_fusion_mpt_sas(dev) || device_is_fusion_mpt_scsi(dev);
}

int device_is_megaraid(const vpci_dev* dev) {
    return device_is_megaraid_sas3(dev) || device_is_megaraid_2108(dev) || device_is_megaraid_1078(dev) ||
           device_is_megaraid_2008(dev) || device_is_megaraid_1068(dev);
}

// The exclusion check is made here because the ENA and NVMe predicates are PLAIN.
int device_is_ena_or_nvme(const vpci_dev* dev) {
    return !vpci_dev_excluded(dev) && (device_is_amazon_ena(dev) || device_is_nvme_function(dev));
}

int device_is_usb_host(const vpci_dev* dev) {
    return device_is_ehci(dev) || device_is_uhci(dev) || device_is_xhci(dev);
}

// Every part refuses a device whose exclusion flag is set, so an excluded device is never known.
// The first non-zero part ends the scan with 1.
int vpci_known_device(const vpci_dev* dev) {
    static int (*const parts[])(const vpci_dev*) = {
        device_is_sata_ahci_raid,
        device_is_emulex_oneconnect,
        device_is_netxtreme2_gbe,
        device_is_netxtreme2_10gbe,
        device_is_smart_array,
        device_is_emulex_lightpulse,
        device_is_ide,
        device_is_intel_gbe,
        device_is_intel_c600_scu,
        device_is_intel_8259x,
        device_is_fusion_mpt,
        device_is_fusion_mpt_sas2,
        device_is_megaraid,
        device_is_ck804_ide,
        device_is_ck804_sata,
        device_is_serial_port,
        device_is_netxtreme_gbe,
        device_is_ena_or_nvme,
    };
    for (auto part : parts)
        if (part(dev)) return 1;
    return 0;
}

// Uses the plain match, so an excluded device that fits listed_ids still counts as listed.
int vpci_listed_device(const vpci_dev* dev) { return !vpci_known_device(dev) && plain(dev, listed_ids); }

PLAIN(amazon_8061, amazon_8061_ids)
PLAIN(c600_lpc, c600_lpc_ids)
PLAIN(c610_lpc, c610_lpc_ids)
PLAIN(c620_lpc, c620_lpc_ids)
PLAIN(ck804_isa, ck804_isa_ids)
PLAIN(ich10_lpc, ich10_lpc_ids)
PLAIN(ich5_lpc, ich5_lpc_ids)
PLAIN(ich8_lpc, ich8_lpc_ids)
PLAIN(ich9_lpc, ich9_lpc_ids)
PLAIN(piix4_acpi, piix4_acpi_ids)
PLAIN(pmc_sierra_bridge, pmc_sierra_bridge_ids)
PLAIN(smart_storage_pqi, smart_storage_pqi_ids)
PLAIN(aspeed_vga, aspeed_vga_ids)
PLAIN(lights_out, lights_out_ids)
PLAIN(intel_x710, intel_x710_ids)
PLAIN(82945_mch, mch_82945_ids)
PLAIN(ioh_esi_port, ioh_esi_port_ids)
PLAIN(e7520_mch, e7520_mch_ids)
PLAIN(ioh_routing_port, ioh_routing_port_ids)
PLAIN(ioh_sysmgmt, ioh_sysmgmt_ids)
PLAIN(xeon_v2_vtd, xeon_v2_vtd_ids)
PLAIN(xeon_v3_vtd, xeon_v3_vtd_ids)
PLAIN(qemu_i440fx, qemu_i440fx_ids)
PLAIN(mellanox, mellanox_ids)
PLAIN(nvidia_3d, nvidia_3d_ids)
PLAIN(nvidia_vga, nvidia_vga_ids)
PLAIN(compute_coprocessor, compute_coprocessor_ids)
PLAIN(intel_0685, intel_0685_ids)
PLAIN(sbx00_smbus, sbx00_smbus_ids)
PLAIN(onboard_vga, onboard_vga_ids)
PLAIN(intel_vmd, intel_vmd_ids)
PLAIN(vmware_svga, vmware_svga_ids)

namespace {

// Longest configuration file path a description may carry.
constexpr std::size_t DESC_PATH_MAX = 4095;

// Parses "vendor device subvendor subdevice class path"; false when a field is missing or the path too long.
// The numbers take any count of digits; only the path, copied into a fixed buffer, is bounded.
bool parse_description(const char* text, unsigned ids[5], char* path, std::size_t path_size) {
    // A description that ends after the class code is refused, either through path_start left at
    // -1 or through the zero-length check. For example, "8086 1533 8086 0000 20000 none" yields
    // path "none", while a path of 4096 or more characters is refused.
    int path_start = -1;
    const int got = std::sscanf(text, "%x %x %x %x %x %n", &ids[0], &ids[1], &ids[2], &ids[3], &ids[4], &path_start);
    if (got != 5 || path_start < 0) return false;
    const char* p = text + path_start;
    std::size_t len = std::strcspn(p, " \t\n\v\f\r");
    if (len == 0 || len >= path_size) return false;
    std::memcpy(path, p, len);
    path[len] = '\0';
    return true;
}

}  // namespace

// The four ids are cut to 16 bits by the casts, so vendor 0x18086 becomes 0x8086; the class code
// is passed whole.
int classify_pci_device(const char* description) {
    if (description == nullptr) return 0;
    unsigned ids[5];
    char path[DESC_PATH_MAX + 1];
    if (!parse_description(description, ids, path, sizeof path)) return 0;

    vpci_dev dev{};
    vpci_cfg_write16(&dev, PCI_CFG_VENDOR_ID, static_cast<std::uint16_t>(ids[0]));
    vpci_cfg_write16(&dev, PCI_CFG_DEVICE_ID, static_cast<std::uint16_t>(ids[1]));
    vpci_cfg_write16(&dev, PCI_CFG_SUBSYS_VENDOR_ID, static_cast<std::uint16_t>(ids[2]));
    vpci_cfg_write16(&dev, PCI_CFG_SUBSYS_ID, static_cast<std::uint16_t>(ids[3]));
    vpci_set_class_code(&dev, ids[4]);

    // Path "none" keeps only the ids. A file that cannot be opened is passed over silently, and
    // the device is classified as built so far. A short file overwrites only as many bytes as it
    // holds, starting from config byte 0.
    if (std::strcmp(path, "none") != 0) {
        if (std::FILE* f = std::fopen(path, "rb")) {
            std::size_t got = std::fread(dev.config, 1, sizeof dev.config, f);
            (void)got;
            std::fclose(f);
        }
    }

    // Taken together, the first two terms mean a known device or any fit in listed_ids. Also
    // accepted are a host bridge (base class 0x06, subclass 0x00) and a header type of 1 once the
    // multi-function bit 7 is masked off, which marks a PCI-to-PCI bridge.
    return vpci_listed_device(&dev) || vpci_known_device(&dev) || device_is_usb_host(&dev) ||
           (dev.config[PCI_CFG_BASE_CLASS] == 0x06 && dev.config[PCI_CFG_SUBCLASS] == 0x00) ||
           (dev.config[PCI_CFG_HEADER_TYPE] & 0x7F) == 1 || device_is_isa_bridge(&dev) || device_is_hwi(&dev);
}
