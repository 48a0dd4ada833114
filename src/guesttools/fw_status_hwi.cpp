/*
 * Supplies the product name and hwi revision from process-wide state to the generic status
 * functions.
 */
#include "fw_status_hwi.h"

#include "fw_status.h"
#include "hwi.h"

const char* fw_strerror(uint16_t status, char* buf, size_t size) {
    return fw_strerror_product(status, buf, size, tulm_product_name);
}

uint32_t fw_status_remap(uint32_t status) { return fw_status_remap_rev(status, get_hwi_revision()); }
