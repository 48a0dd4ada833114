// The control record of the control section (0x407): tells the hypervisor to hide its welcome screen.
#pragma once
#include <cstddef>
#include <cstdint>

// Marker at the start of a valid control record (written without a terminating NUL).
constexpr char CONTROL_RECORD_MARKER[] = "Korvane_Tulm_Marrowvale - valid SeCtIoN";
constexpr size_t CONTROL_RECORD_MARKER_LEN = sizeof CONTROL_RECORD_MARKER - 1;

// Layout of the 342-byte record.
struct control_record {
    char marker[CONTROL_RECORD_MARKER_LEN];  // the marker, no NUL
    uint8_t reserved0[281];                  // zero
    uint8_t hide_ws;                         // 1 = hide the welcome screen
    uint8_t reserved1[21];                   // zero
};
static_assert(sizeof(control_record) == 342, "control record is 342 bytes");
static_assert(offsetof(control_record, hide_ws) == 320, "hide_ws is byte 320");
