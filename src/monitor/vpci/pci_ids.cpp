/*
 * Looks up the name row for a device's four PCI ids in a table of vendor rows, each followed by
 * its device rows and their subsystem rows, ending with an all-zero row. The walk keeps the
 * deepest wildcard row that fits. It stops on an exact four-id match, or when the next row leaves
 * the best row's group. Missing names are then taken from rows above.
 */
#include "pci_ids.h"

namespace {

constexpr std::uint16_t ANY = 0xFFFF;

bool is_end_row(const pci_ids_entry& r) {
    return r.vendor == 0 && r.device == 0 && r.subvendor == 0 && r.subdevice == 0;
}

// How deep a row matched: the walk ends when it leaves the group of the best row.
enum match_level { LEVEL_NONE = -1, LEVEL_FALLBACK = 0, LEVEL_VENDOR = 1, LEVEL_DEVICE = 2, LEVEL_SUBVENDOR = 3 };

// A fallback row (vendor 0xFFFF) ends the walk at once. With nothing matched yet (LEVEL_NONE) the
// walk never stops early.
bool group_ends(match_level level, const pci_ids_entry& best, const pci_ids_entry& next) {
    switch (level) {
    case LEVEL_FALLBACK:
        return true;
    case LEVEL_VENDOR:
        return next.vendor != best.vendor;
    case LEVEL_DEVICE:
        return next.device != best.device;
    case LEVEL_SUBVENDOR:
        return next.subvendor != best.subvendor;
    default:
        return false;
    }
}

}  // namespace

const pci_ids_entry* pci_ids_lookup_in(const pci_ids_entry* table, const vpci_dev* dev, pci_ids_entry* out) {
    const std::uint16_t v = vpci_vendor_id(dev), d = vpci_device_id(dev);
    const std::uint16_t sv = vpci_subsys_vendor_id(dev), sd = vpci_subsys_id(dev);
    std::size_t best = 0;
    match_level level = LEVEL_NONE;

    for (std::size_t i = 0; !is_end_row(table[i]); ++i) {
        const pci_ids_entry& r = table[i];
        // An exact four-id row wins outright; the level no longer matters because the loop ends
        // here.
        if (r.vendor == v && r.device == d && r.subvendor == sv && r.subdevice == sd) {
            best = i;
            break;
        }
        if (r.vendor == v && r.device == d && r.subvendor == sv && r.subdevice == ANY) {
            best = i, level = LEVEL_SUBVENDOR;
        } else if (r.vendor == v && r.device == d && r.subvendor == ANY) {
            best = i, level = LEVEL_DEVICE;
        } else if (r.vendor == v && r.device == ANY) {
            best = i, level = LEVEL_VENDOR;
        } else if (r.vendor == ANY) {
            best = i, level = LEVEL_FALLBACK;
        }
        if (group_ends(level, table[best], table[i + 1])) break;
    }

    *out = table[best];
    // Names are inherited upward. A row with a null device name takes the nearest non-null name
    // above, normally its device row's. The vendor name comes from the nearest row at or above
    // that one which has one. If no row fitted, best stays 0 and the first row is copied.
    std::size_t row = best;
    while (out->device_name == nullptr && row > 0) out->device_name = table[--row].device_name;
    while (table[row].vendor_name == nullptr && row > 0) --row;
    out->vendor_name = table[row].vendor_name;
    return out;
}

const pci_ids_entry* pci_ids_lookup(const vpci_dev* dev, pci_ids_entry* out) {
    return pci_ids_lookup_in(pci_ids_table, dev, out);
}

const char* pci_vendor_name(const vpci_dev* dev) {
    pci_ids_entry e{};
    pci_ids_lookup(dev, &e);
    return e.vendor_name;
}
