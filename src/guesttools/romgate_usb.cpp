/*
 * Implements -H and -E on top of vfd's slots and helpers.
 */
#include "romgate_usb.h"

#include <cstdio>

#include "fw_rw_utils.h"
#include "vfd.h"

int romgate_hide_usb(uint32_t nodes) {
    // A failed unbind stops the listing unless FORCE is set, yet the status is still 0.
    if (vfd_unbind_controllers(vfd_driver_slots) != 0 && vfd_not_forced()) {
        printf("\nunbind failed\n%s", vfd_error_addr);
        return 0;
    }
    printf("\n vfd controller type list \n");
    // The list is capped at VFD_SLOTS, so 100 nodes lists 64 positions.
    uint32_t positions = nodes < uint32_t(VFD_SLOTS) ? nodes : uint32_t(VFD_SLOTS);
    for (uint32_t i = 0; i < positions; ++i)
        if (vfd_driver_slots[i][0]) printf("%s,", vfd_driver_slots[i]);
    printf("\n");
    return 0;
}

int romgate_expose_usb(const char* list) {
    parse_vfd_driver_list(list);
    fw_expose();
    vfd_rebind_controllers(vfd_driver_slots);
    return 0;
}
