// flashprep's device actions other than the formatting decisions, and the -q vendor word.
#pragma once
#include <cstddef>
#include <cstdio>

// Size of the buffer that holds the -D class name (at most one character less).
inline constexpr std::size_t DEVICE_CLASS_NAME_SIZE = 4096;
// Class name given with -D.
extern char device_class_name[DEVICE_CLASS_NAME_SIZE];

// 1 when the path exists; an absent path counts as missing.
int dev_path_exists(const char* path);
// Length of the vendor name's first word with trailing non-alphanumerics dropped (never below one character).
int vendor_word_length(const char* name);
// -D: "yes" or "no" for the named device class; 0 when the line was written.
int do_device_class(int fd);
// -i: "1" when the PCI class code is NVM Express, else "0"; returns 0.
int do_is_nvme(int fd);
// -e: the namespace EUI-64 as eight hexadecimal pairs; returns 0.
int do_print_eui64(int fd);
// -q: vendor, PCI ids, model, serial, controller id and capacity lines; returns 0.
int do_query_info(int fd);
// Reads up to n bytes of a boot image's configuration section into buf; 1 when seeking or reading fails.
int read_image_config(std::FILE* image, void* buf, std::size_t n);
