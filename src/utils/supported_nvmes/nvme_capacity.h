// Capacity classes of the supported NVMe devices and the device capacity query.
#pragma once
#include <cstddef>
#include <cstdint>

#include "nvme_class.h"
#include "vpci_structs.h"

// Low and maximum capacity in bytes.
struct nvme_capacity_range {
    std::uint64_t low;
    std::uint64_t max;
};

// Thin predicates of the seven classes.
int class_pred_intel(const vpci_dev* dev);
int class_pred_toshiba(const vpci_dev* dev);
int class_pred_optane_2700(const vpci_dev* dev);
int class_pred_optane_4140(const vpci_dev* dev);
int class_pred_hgst(const vpci_dev* dev);
int class_pred_hgst_swonly(const vpci_dev* dev);
int class_pred_supported(const vpci_dev* dev);

// Set-up routines of the vendor classes.
void intel_class_init(nvme_class* cls);
void toshiba_class_init(nvme_class* cls);
void optane_class_init(nvme_class* cls);
void optane_2700_class_init(nvme_class* cls);
void optane_4140_class_init(nvme_class* cls);
void hgst_class_init(nvme_class* cls);

// Intel: cdw11/cdw12 = value / 512, low and high halves.
std::uint32_t intel_max_lba_set_encode(std::uint64_t value, void* data, std::uint32_t cdw10, std::uint32_t* cdw11,
                                       std::uint32_t* cdw12, std::uint32_t* cdw13);
// Intel: completion dword 0, or the first 64-bit data word when it is 0, times 512.
std::uint64_t intel_max_lba_decode(const void* data, std::uint32_t result);
// Toshiba: feature id in byte 0, the value in 4096-byte units (as 512-byte blocks) at byte 4.
std::uint32_t toshiba_set_encode(std::uint64_t value, void* data, std::uint32_t cdw10, std::uint32_t* cdw11,
                                 std::uint32_t* cdw12, std::uint32_t* cdw13);
// Toshiba: feature id in byte 0.
std::uint32_t toshiba_vendor_encode(void* data, std::uint32_t cdw10, std::uint32_t* cdw12);
// Toshiba: log page id in byte 0.
void toshiba_log_encode(void* data, std::uint32_t* cdw10, std::uint32_t* nsid);
// Toshiba: 64-bit word at byte 4 times 512.
std::uint64_t toshiba_max_decode(const void* data, std::uint32_t result);
// Toshiba: opens the maximum-LBA setting to its largest value, saving the current one; fails with nothing
// set when the drive does not report it.
int toshiba_prepare(int fd, std::uint64_t* saved);
// Toshiba: writes the saved maximum-LBA setting back.
int toshiba_restore(int fd, std::uint64_t saved);
// HGST: value of the first entry with the key in a capacity log page of len bytes, 0 when absent.
std::uint64_t hgst_tlv_value(const void* data, std::size_t len, std::uint32_t key);
// HGST: low value of the capacity range (key 6).
std::uint64_t hgst_low_decode(const void* data, std::uint32_t result);
// HGST: maximum capacity in bytes (key 5).
std::uint64_t hgst_max_decode(const void* data, std::uint32_t result);
// HGST: 2048 dwords of the log page, all namespaces.
void hgst_log_encode(void* data, std::uint32_t* cdw10, std::uint32_t* nsid);
// HGST: cdw12 = 3.
std::uint32_t hgst_vendor_encode(void* data, std::uint32_t cdw10, std::uint32_t* cdw12);
// HGST: completion dword 0 in units of 10^9 bytes.
std::uint64_t hgst_gb_decode(const void* data, std::uint32_t result);
// HGST: cdw12 = 0x103, cdw13 = value in 10^9-byte units rounded up.
std::uint32_t hgst_gb_encode(std::uint64_t value, void* data, std::uint32_t cdw10, std::uint32_t* cdw11,
                             std::uint32_t* cdw12, std::uint32_t* cdw13);
// Largest power of two not above x; 0 below 2.
std::uint64_t pow2_floor(std::uint64_t x);

// Clears the registry and registers the seven classes in order; 0, or -1 when one does not fit.
int nvme_classes_init(nvme_class_table* table);
// Vendor query of the capacity range; once the prepare step succeeded the restore step runs, even after a
// failed query; 0, or 1 after a message.
int nvme_query_max_native(int fd, const nvme_class* cls, nvme_capacity_range* range);
// Capacity range: vendor query, then TNVMCAP, then NCAP times the block size.
nvme_capacity_range nvme_get_capacity(int fd, std::uint32_t nsid, const nvme_class* cls);
// Capacity in bytes of the run's device.
std::uint64_t nvme_capacity_bytes(int fd);
// Set Features of the class's feature id with the value; 0, or -1 after a message when the ioctl fails or the
// controller rejects it.
int nvme_set_feature(int fd, std::uint64_t value, const nvme_class* cls);

// NCAP times the data size of the format in use, from an Identify Namespace image; 0 beyond 64 bits.
std::uint64_t nvme_ns_capacity_bytes(const void* ns);
