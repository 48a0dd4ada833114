// Scenario texts for the hwi device model: the device entry with its resource lines, then register lines.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tsupport {

// One line of a device's "resource" file: start, end and flags.
struct HwiRegion {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t flags = 0x40200;
};

// The register region (8 KiB), an empty slot, the unused region and the 4 KiB data window.
inline constexpr HwiRegion kHwiRegisters{0x100000, 0x101fff};
inline constexpr HwiRegion kHwiEmptySlot{0, 0, 0};
inline constexpr HwiRegion kHwiUnused{0x200000, 0x200fff};
inline constexpr HwiRegion kHwiWindow{0x300000, 0x300fff};

// A data window of the given size in bytes at the usual place.
inline constexpr HwiRegion hwi_window(uint64_t size) { return {0x300000, 0x300000 + size - 1}; }

// A hwi device entry and the scenario lines that follow it.
struct HwiScenario {
    std::string entry = "0000:00:05.0";
    std::string vendor = "0x4e2c";     // as the scenario spells it: a number or a "quoted" text
    std::string device_id = "0x1010";  // likewise
    unsigned revision = 9;
    std::vector<HwiRegion> regions = {kHwiRegisters, kHwiEmptySlot, kHwiUnused, kHwiWindow};
    std::string lines;  // register, firmware and other scenario lines after the device

    // The scenario file's text.
    std::string text() const;
};

// A signal that the hwi model sends at the first read command: its scenario lines and the status the run
// ends with.
struct ReadInterruption {
    const char* name;
    std::string lines;
    int status;
};

// The interruptions of a section read that must leave a destination whose content is held as it was and
// nothing beside it.
inline std::vector<ReadInterruption> read_interruptions() {
    return {
        {"sigterm", "signal 15 on W 0xb8 0x57eb\n", 128 + 15},
        {"sigkill", "signal 9 on W 0xb8 0x57eb\n", 128 + 9},
        {"sigpipe", "signal 13 on W 0xb8 0x57eb\n", 128 + 13},
    };
}

}  // namespace tsupport
