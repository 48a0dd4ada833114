// Capacity class record defaults, registration limit and class selection.
#include <cstring>

#include <gtest/gtest.h>

#include "nvme_class.h"

namespace {

// Predicates for registration: always match, never match, and match on a vendor id read from
// config space.
int accept_all(const vpci_dev*) { return 1; }
int refuse_all(const vpci_dev*) { return 0; }
int vendor_is_8086(const vpci_dev* dev) { return vpci_vendor_id(dev) == 0x8086; }

std::uint64_t fixed_max(const void*, std::uint32_t) { return 42; }
// Setup routine that overrides three fields, showing it runs after the defaults are written.
void tag_class(nvme_class* cls) {
    cls->vendor_tag = 0xC1;
    cls->query_mode = NVME_CLASS_QUERY_FEATURE;
    cls->range_max = fixed_max;
}

TEST(VpciNvmeClass, DefaultsAnswerEveryHook) {
    nvme_class cls;
    // Filling with 0xAB means every field checked below must have been written by
    // nvme_class_setup.
    std::memset(&cls, 0xAB, sizeof cls);
    nvme_class_setup(&cls, refuse_all, nullptr);
    EXPECT_EQ(cls.pred, refuse_all);
    EXPECT_EQ(cls.vendor_tag, 0u);
    EXPECT_EQ(cls.format_needed, 1u);
    EXPECT_EQ(cls.query_mode, NVME_CLASS_QUERY_NONE);
    EXPECT_EQ(cls.query_opcode, 0);
    EXPECT_EQ(cls.vendor_opcode, 0);
    EXPECT_EQ(cls.query_cdw10, 0u);

    unsigned char data[16] = {1, 2, 3};
    std::uint32_t cdw10 = 7, cdw11 = 11, cdw12 = 12, cdw13 = 13, nsid = 5;
    // The default hooks return 0 and leave every output argument and the data buffer unchanged,
    // whatever the inputs.
    EXPECT_EQ(cls.set_features(~0ull, data, cdw10, &cdw11, &cdw12, &cdw13), 0u);
    EXPECT_EQ(cls.vendor_cmd(data, cdw10, &cdw12), 0u);
    cls.log_page(data, &cdw10, &nsid);
    EXPECT_EQ(cdw10, 7u);
    EXPECT_EQ(cdw11, 11u);
    EXPECT_EQ(cdw12, 12u);
    EXPECT_EQ(cdw13, 13u);
    EXPECT_EQ(nsid, 5u);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(cls.value_decode(data, 99), 0u);
    EXPECT_EQ(cls.range_low(data, 99), 0u);
    EXPECT_EQ(cls.range_max(data, 99), 0u);
    std::uint64_t saved = 77;
    // The default prepare and restore return 0 and leave the saved value alone; round_size returns
    // its argument unchanged.
    EXPECT_EQ(cls.prepare(-1, &saved), 0);
    EXPECT_EQ(saved, 77u);
    EXPECT_EQ(cls.restore(-1, saved), 0);
    EXPECT_EQ(cls.round_size(123456789), 123456789u);
}

// Fields the setup routine sets keep its values; the rest keep the defaults.
TEST(VpciNvmeClass, SetupRoutineRunsAfterDefaults) {
    nvme_class cls;
    nvme_class_setup(&cls, accept_all, tag_class);
    EXPECT_EQ(cls.vendor_tag, 0xC1u);
    EXPECT_EQ(cls.query_mode, NVME_CLASS_QUERY_FEATURE);
    EXPECT_EQ(cls.range_max(nullptr, 0), 42u);
    EXPECT_EQ(cls.format_needed, 1u);
    EXPECT_EQ(cls.range_low(nullptr, 0), 0u);
}

TEST(VpciNvmeClass, RegistryLimit) {
    static nvme_class_table table;
    // Cleared first because static storage keeps its contents across repeated runs of the test in
    // one process.
    std::memset(&table, 0, sizeof table);
    for (int i = 0; i < NVME_CLASSES_MAX; ++i)
        ASSERT_EQ(nvme_class_register(&table, i == 0 ? vendor_is_8086 : refuse_all, nullptr), 0) << i;
    EXPECT_EQ(table.count, NVME_CLASSES_MAX);
    nvme_class before[NVME_CLASSES_MAX];
    std::memcpy(before, table.classes, sizeof before);
    // Registering past NVME_CLASSES_MAX fails with -1 and leaves the count and every stored entry
    // byte for byte unchanged.
    EXPECT_EQ(nvme_class_register(&table, accept_all, tag_class), -1);
    EXPECT_EQ(table.count, NVME_CLASSES_MAX);
    EXPECT_EQ(std::memcmp(before, table.classes, sizeof before), 0);
}

TEST(VpciNvmeClass, SelectFirstMatchElseLast) {
    static nvme_class_table table;
    std::memset(&table, 0, sizeof table);
    vpci_dev intel{}, other{};
    // Vendor ids are written into each device's config space, where vpci_vendor_id reads them.
    vpci_cfg_write16(&intel, PCI_CFG_VENDOR_ID, 0x8086);
    vpci_cfg_write16(&other, PCI_CFG_VENDOR_ID, 0x144D);
    // An empty table selects nothing.
    EXPECT_EQ(nvme_class_select(&table, &intel), nullptr);

    ASSERT_EQ(nvme_class_register(&table, refuse_all, nullptr), 0);
    ASSERT_EQ(nvme_class_register(&table, vendor_is_8086, tag_class), 0);
    ASSERT_EQ(nvme_class_register(&table, vendor_is_8086, nullptr), 0);
    ASSERT_EQ(nvme_class_register(&table, refuse_all, nullptr), 0);
    // The first class whose predicate accepts wins (index 1, not 2); when none accepts, the last
    // registered class (index 3) is returned.
    EXPECT_EQ(nvme_class_select(&table, &intel), &table.classes[1]);
    EXPECT_EQ(nvme_class_select(&table, &other), &table.classes[3]);
}

}  // namespace
