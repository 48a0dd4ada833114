// romgate -H and -E: hiding and exposing the USB controllers of the virtual boot device.
#pragma once
#include <cstdint>

// Unbinds the controllers and lists their drivers, one per board position of the nodes boards; status 0.
int romgate_hide_usb(uint32_t nodes);

// Ends the boot device access and binds the controllers again, to the listed drivers when a
// comma-separated list is given (null: looked up); status 0.
int romgate_expose_usb(const char* list);
