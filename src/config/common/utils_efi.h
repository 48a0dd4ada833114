// Converters between EFI paths (backslashes, partition root) and Linux paths under /boot.
#pragma once
#include <cstdint>

// Writes "/boot" over the first five bytes of buf and returns buf + 5; ends the process for a null buffer.
char* add_boot_prefix_to_efi_unix_path(char* buf);

// The path after a leading "/boot" or "\boot" (any case), else the path; ends the process for a null path.
const char* remove_boot_prefix_from_efi_unix_path(const char* path);

// EFI path to Linux path (leading "/" added, "\" to "/") into unix_max_len + 1 bytes; 0 ok, 1 null argument.
int dos_2_unix_path_convert(char* unix_path, const char* dos_path, uint32_t unix_max_len);

// Linux path to EFI path ("/" to "\") into dos_max_len bytes; 0 ok; ends the process on bad arguments.
int unix_2_dos_path_convert(char* dos_path, const char* unix_path, uint32_t dos_max_len);

// EFI path to "/boot" and the Linux path, into max_len + 6 bytes.
void dos_2_boot_unix_path_convert(char* unix_path, const char* dos_path, uint32_t max_len);

// Linux path under /boot to EFI path, into max_len bytes.
void boot_unix_2_dos_path_convert(char* dos_path, const char* unix_path, uint32_t max_len);
