// PCI ids of the hwi device.
#pragma once
#include <cstdint>

// The maker's PCI vendor id: the hwi device's, and the own vendor id that a branding section of the maker holds.
constexpr uint16_t HWI_VENDOR_ID = 0x4E2C;
// The two device ids of the hwi device.
constexpr uint16_t HWI_DEVICE_ID = 0x1010;
constexpr uint16_t HWI_DEVICE_ID_ALT = 0x1011;
