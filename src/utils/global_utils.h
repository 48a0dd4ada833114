// File tests and the search for the hypervisor's hwi PCI device in sysfs.
#pragma once

#include "hwi_ids.h"

// Directory in which PCI devices are listed.
constexpr const char* PCI_DEVICES_DIR = "/sys/bus/pci/devices";

// 1 when the path can be opened as a directory, else 0.
int is_directory(const char* path);

// 1 when the path exists and is not a directory, else 0.
int is_existing_file(const char* path);

// 1 when the entry's "vendor" file holds HWI_VENDOR_ID and its "device" file HWI_DEVICE_ID or HWI_DEVICE_ID_ALT, else
// 0.
int is_hwi_device(const char* dir, const char* entry);

// Searches for the device once per process: 1 found (device path set), 0 not found.
int find_hwi_device();

// The device's sysfs directory with a final "/" (valid after find_hwi_device gave 1).
const char* hwi_device_path();
