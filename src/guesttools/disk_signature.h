// The boot device's disk signature: saving it to a file and merging it into an MBR image.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mbr.h"

// Copies the excerpt's signature and partition table into image; false (nothing written) for an image too
// short to hold them.
bool mbr_merge(uint8_t* image, size_t size, const uint8_t excerpt[MBR_EXCERPT_LEN]);

// Reads the boot device's 4-byte disk signature into path; the transfer's status. A failed read leaves the
// file emptied, holding what arrived, since the caller's status does not report it.
int save_disk_signature(const char* path);

// Gives the MBR image at path the boot device's disk signature and partition table; 0 success, 1 failure.
int update_mbr_image(const char* path);
