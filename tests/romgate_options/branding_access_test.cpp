// The branding reads on a machine without the hwi device: the message, the results and nothing copied.
#include <gtest/gtest.h>

#include <cstring>

#include "branding_access.h"
#include "global_utils.h"
#include "hwi.h"
#include "output_capture.h"
#include "product.h"

namespace {

// Both tests need a machine where find_hwi_device finds nothing, so they are skipped elsewhere;
// the product name is set before each one.
class NoDevice : public ::testing::Test {
protected:
    void SetUp() override {
        if (find_hwi_device()) GTEST_SKIP() << "this machine has the hwi device";
        set_product_name(KORV_PRODUCT_NAME);
    }
};

TEST_F(NoDevice, RecordReadSaysSoWithoutNewlineAndCopiesNothing) {
    branding_record rec;
    // Filling the record with 0xA5 first makes any byte the call writes show up in the loop below.
    memset(&rec, 0xA5, sizeof rec);
    int rc = 0;
    EXPECT_EQ(tsupport::stdout_of([&] { rc = get_branding_str(&rec); }), "Unable to communicate with Tulm Marrowvale.");
    EXPECT_EQ(rc, 1);
    for (size_t i = 0; i < sizeof rec; ++i) EXPECT_EQ(reinterpret_cast<const uint8_t*>(&rec)[i], 0xA5) << i;
}

TEST_F(NoDevice, SectionCheckSaysSoAndGivesMinus1BeforeLookingAtTheFile) {
    int rc = 0;
    EXPECT_EQ(tsupport::stdout_of([&] { rc = branding_section_match("/nonexistent/brand.bin"); }),
              "Unable to communicate with Tulm Marrowvale.");
    // The path does not exist, so the message and -1 must come from the missing device alone.
    EXPECT_EQ(rc, -1);
}

}  // namespace
