// Exit statuses with which the hwi device layer ends the process. A failure to find, read or map the
// device's files ends the process at once, without unmapping, each with its own status.
#pragma once

constexpr int HWI_EXIT_SYSFS_OPEN = 161;        // a sysfs file of the device cannot be opened
constexpr int HWI_EXIT_SYSFS_ID_SHORT = 175;    // the vendor or device file is too short to hold an id
constexpr int HWI_EXIT_CONFIG_SHORT = 202;      // the configuration file is too short to hold the revision
constexpr int HWI_EXIT_BAD_VENDOR = 222;        // the vendor id is not the hwi device's
constexpr int HWI_EXIT_BAD_DEVICE = 228;        // the device id is none of the hwi device's
constexpr int HWI_EXIT_NO_RESOURCE_FILE = 235;  // the device's "resource" file cannot be opened
constexpr int HWI_EXIT_NO_DEVMEM = 241;         // /dev/mem cannot be opened read-write
constexpr int HWI_EXIT_TOO_FEW_REGIONS = 249;   // fewer regions could be mapped than the tools need
constexpr int HWI_EXIT_REGS_TOO_SMALL = 250;    // the register region is smaller than HWI_REGS_MIN_SIZE
constexpr int HWI_EXIT_MMAP_FAILED = 255;       // a region cannot be mapped
// The configuration file cannot be opened read-write. The process exits with its low 8 bits (17), kept on
// purpose: scripts test it.
constexpr int HWI_EXIT_CONFIG_OPEN = 273;
// The configuration file's status cannot be read (exits with its low 8 bits, 22).
constexpr int HWI_EXIT_CONFIG_STAT = 278;
// The process cannot be pinned to the first CPUs: the run ends as a success.
constexpr int HWI_EXIT_PIN_FAILED = 0;
