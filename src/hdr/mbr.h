// Master boot record layout: disk signature and partition table in the first sector.
#pragma once
#include <cstddef>
#include <cstdint>

// Where the disk signature starts.
constexpr uint32_t MBR_SIGNATURE_OFFSET = 440;
// Disk signature and the two bytes after it.
constexpr uint32_t MBR_SIGNATURE_LEN = 6;
// Where the partition table starts (four 16-byte entries).
constexpr uint32_t MBR_TABLE_OFFSET = 446;
// Length of the partition table.
constexpr uint32_t MBR_TABLE_LEN = 64;
// Bytes read from the boot device for a merge: signature, two bytes, partition table.
constexpr uint32_t MBR_EXCERPT_LEN = MBR_TABLE_OFFSET + MBR_TABLE_LEN - MBR_SIGNATURE_OFFSET;
// Smallest image a merge accepts: it must hold every byte the merge writes (440 to 509).
constexpr size_t MBR_IMAGE_MIN = MBR_SIGNATURE_OFFSET + MBR_EXCERPT_LEN;

static_assert(MBR_SIGNATURE_OFFSET + MBR_SIGNATURE_LEN == MBR_TABLE_OFFSET);
static_assert(MBR_EXCERPT_LEN == 70 && MBR_IMAGE_MIN == 510);
