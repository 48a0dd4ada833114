// Firmware status texts and translation for the running device: the process's product name and the
// device's hwi revision.
#pragma once
#include <cstddef>
#include <cstdint>

// Text of a status with the process's product name (the firmware tools' form).
const char* fw_strerror(uint16_t status, char* buf, size_t size);

// Status translated for the hwi revision of the running device.
uint32_t fw_status_remap(uint32_t status);
