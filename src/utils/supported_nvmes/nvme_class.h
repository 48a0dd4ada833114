// Capacity classes: per-vendor hooks for NVMe admin commands and the capacity query, and their registry.
#pragma once
#include <cstdint>

#include "vpci_structs.h"

// No vendor query: capacity from Identify only.
inline constexpr std::uint32_t NVME_CLASS_QUERY_NONE = 0;
// Capacity range through Get Features.
inline constexpr std::uint32_t NVME_CLASS_QUERY_FEATURE = 1;
// Capacity range through a log page.
inline constexpr std::uint32_t NVME_CLASS_QUERY_LOG = 2;
// Number of classes the registry holds.
inline constexpr int NVME_CLASSES_MAX = 32;

// Device test of a class.
using nvme_class_pred = int (*)(const vpci_dev* dev);
// Fills a Set Features command and its payload; returns a length nobody uses.
using nvme_set_features_fn = std::uint32_t (*)(std::uint64_t value, void* data, std::uint32_t cdw10,
                                               std::uint32_t* cdw11, std::uint32_t* cdw12, std::uint32_t* cdw13);
// Fills the class's vendor command; returns a length nobody uses.
using nvme_vendor_cmd_fn = std::uint32_t (*)(void* data, std::uint32_t cdw10, std::uint32_t* cdw12);
// Decodes a value from the returned data and completion dword 0.
using nvme_decode_fn = std::uint64_t (*)(const void* data, std::uint32_t result);
// Completes a Get Log Page command.
using nvme_log_page_fn = void (*)(void* data, std::uint32_t* cdw10, std::uint32_t* nsid);
// Prepares the device (descriptor) for the query, saving what the restore step needs; 0 on success.
using nvme_prepare_fn = int (*)(int fd, std::uint64_t* saved);
// Restores the device after the query; 0 on success.
using nvme_restore_fn = int (*)(int fd, std::uint64_t saved);
// A size rounding step.
using nvme_round_fn = std::uint64_t (*)(std::uint64_t size);

// One capacity class.
struct nvme_class {
    std::uint32_t vendor_tag;           // 0xC1 Intel/Optane, 0xF7 Toshiba, 0xC2 HGST, 0 catch-all
    std::uint32_t format_needed;        // starting answer of the format-needed decision
    std::uint32_t query_mode;           // NVME_CLASS_QUERY_*
    nvme_class_pred pred;               // device belongs to the class
    nvme_set_features_fn set_features;  // Set Features encoder
    nvme_vendor_cmd_fn vendor_cmd;      // vendor command encoder
    nvme_decode_fn value_decode;        // feature value decoder
    std::uint8_t query_opcode;          // admin opcode of the capacity query
    std::uint8_t vendor_opcode;         // opcode of the vendor command
    std::uint32_t query_cdw10;          // feature or log page id of the query
    nvme_log_page_fn log_page;          // Get Log Page encoder
    nvme_decode_fn range_low;           // low value of the capacity range
    nvme_decode_fn range_max;           // maximum capacity in bytes
    nvme_prepare_fn prepare;            // runs before the query
    nvme_restore_fn restore;            // runs after the query
    nvme_round_fn round_size;           // size rounding step
};

// Registry of the classes of a run.
struct nvme_class_table {
    nvme_class classes[NVME_CLASSES_MAX];  // registered classes from the first on
    std::uint8_t count;                    // number registered, at most NVME_CLASSES_MAX
};

// Class-specific set-up run on a record after the defaults.
using nvme_class_init_fn = void (*)(nvme_class* cls);

// The process-wide registry.
extern nvme_class_table nvme_classes;

// Default encoders and decoders: change nothing and return 0.
std::uint32_t class_noop(std::uint64_t value, void* data, std::uint32_t cdw10, std::uint32_t* cdw11,
                         std::uint32_t* cdw12, std::uint32_t* cdw13);
std::uint32_t class_noop(void* data, std::uint32_t cdw10, std::uint32_t* cdw12);
std::uint64_t class_noop(const void* data, std::uint32_t result);
void class_noop(void* data, std::uint32_t* cdw10, std::uint32_t* nsid);
// Default prepare and restore steps: succeed without touching the device.
int class_noop_hook(int fd, std::uint64_t* saved);
int class_noop_hook(int fd, std::uint64_t saved);
// Default size rounding: the value itself.
std::uint64_t class_identity(std::uint64_t size);

// Zeroes the record (the vendor tag, the opcodes and the query cdw10 stay 0), sets the predicate and the
// other defaults, then runs the set-up routine when given.
void nvme_class_setup(nvme_class* cls, nvme_class_pred pred, nvme_class_init_fn init);
// Sets up the next free record of the registry; 0, or -1 when it is full.
int nvme_class_register(nvme_class_table* table, nvme_class_pred pred, nvme_class_init_fn init);
// First class whose predicate accepts the device, else the last registered; nullptr for an empty registry.
const nvme_class* nvme_class_select(const nvme_class_table* table, const vpci_dev* dev);
