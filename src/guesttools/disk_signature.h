// The boot device's disk signature: saving it to a file and merging it into an MBR image.
#pragma once
#include <cstddef>
#include <cstdint>

// Where the disk signature starts in a master boot record.
constexpr uint32_t MBR_SIGNATURE_OFF = 440;
// Disk signature and the two bytes after it.
constexpr uint32_t MBR_SIGNATURE_LEN = 6;
// Where the partition table starts (four 16-byte entries).
constexpr uint32_t MBR_PARTITION_TABLE_OFF = 446;
constexpr uint32_t MBR_PARTITION_TABLE_LEN = 64;
// Bytes read from the boot device for a merge: signature, two bytes, partition table.
constexpr uint32_t MBR_EXCERPT_LEN = 70;
// Smallest image a merge accepts: it must hold every byte the merge writes (440 to 509).
constexpr size_t MBR_IMAGE_MIN = 510;

// Copies the excerpt's signature and partition table into image; false (nothing written) for an image too
// short to hold them.
bool mbr_merge(uint8_t* image, size_t size, const uint8_t excerpt[MBR_EXCERPT_LEN]);

// Reads the boot device's 4-byte disk signature into path; the transfer's status.
int save_disk_signature(const char* path);

// Gives the MBR image at path the boot device's disk signature and partition table; 0 success, 1 failure.
int update_mbr_image(const char* path);
