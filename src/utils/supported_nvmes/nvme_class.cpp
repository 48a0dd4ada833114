/*
 * Holds the process-wide class registry and the default hooks that every class record starts with.
 * nvme_class_setup fills each record with no-op encoders and decoders, succeeding prepare and
 * restore steps and identity rounding, then lets a set-up routine override them, so any hook a
 * routine leaves alone can still be called. nvme_class_register appends records in order.
 * nvme_class_select returns the first record whose predicate accepts a device, falling back to the
 * last one registered.
 */
#include "nvme_class.h"

#include <cstring>

nvme_class_table nvme_classes;

std::uint32_t class_noop(std::uint64_t, void*, std::uint32_t, std::uint32_t*, std::uint32_t*, std::uint32_t*) {
    return 0;
}
std::uint32_t class_noop(void*, std::uint32_t, std::uint32_t*) { return 0; }
std::uint64_t class_noop(const void*, std::uint32_t) { return 0; }
void class_noop(void*, std::uint32_t*, std::uint32_t*) {}
int class_noop_hook(int, std::uint64_t*) { return 0; }
int class_noop_hook(int, std::uint64_t) { return 0; }
std::uint64_t class_identity(std::uint64_t size) { return size; }

void nvme_class_setup(nvme_class* cls, nvme_class_pred pred, nvme_class_init_fn init) {
    std::memset(cls, 0, sizeof *cls);
    cls->format_needed = 1;
    cls->query_mode = NVME_CLASS_QUERY_NONE;
    cls->pred = pred;
    cls->set_features = class_noop;
    cls->vendor_cmd = class_noop;
    cls->value_decode = class_noop;
    cls->log_page = class_noop;
    cls->range_low = class_noop;
    cls->range_max = class_noop;
    cls->prepare = class_noop_hook;
    cls->restore = class_noop_hook;
    cls->round_size = class_identity;
    if (init) init(cls);
}

int nvme_class_register(nvme_class_table* table, nvme_class_pred pred, nvme_class_init_fn init) {
    if (table->count >= NVME_CLASSES_MAX) return -1;
    nvme_class_setup(&table->classes[table->count], pred, init);
    ++table->count;
    return 0;
}

const nvme_class* nvme_class_select(const nvme_class_table* table, const vpci_dev* dev) {
    if (table->count == 0) return nullptr;
    // Clamps a count beyond capacity so both the scan and the fallback index stay inside classes.
    const int n = table->count < NVME_CLASSES_MAX ? table->count : NVME_CLASSES_MAX;
    for (int i = 0; i < n; ++i)
        if (table->classes[i].pred && table->classes[i].pred(dev)) return &table->classes[i];
    return &table->classes[n - 1];
}
