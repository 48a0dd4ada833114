// Formatting decisions: best LBA format, format-needed answer, format time-out, Format NVM.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "nvme_common_defs.h"

// Kernel release from which Optane namespaces on the listed distributions may be formatted.
inline constexpr const char* FORMAT_REF_KERNEL = "3.10.0.514";
// -t answer for devices other than Optane, in milliseconds.
inline constexpr std::uint32_t FORMAT_TIMEOUT_DEFAULT_MS = 120000;
// Time-out carried by Format NVM for devices other than Optane.
inline constexpr std::uint32_t FORMAT_CMD_TIMEOUT_MS = 600000;

// Index of the best LBA format among descriptors 0..nlbaf of an Identify Namespace image.
std::uint8_t nvme_best_lba_format(const void* ns, std::uint8_t nlbaf);
// Distribution id from os-release text: the first line starting ID="; empty without one.
std::string os_release_id_in(const std::string& os_release);
// Distribution id from issue text: its first word in lower case.
std::string issue_id_in(const std::string& issue);
// Distribution id of the running system from /etc/os-release, else /etc/issue; none when neither reads.
std::optional<std::string> os_release_id();
// 1 when every dot-separated component of the release (first hyphen read as a dot) is at least the reference's.
int kernel_release_at_least(const char* release, const char* ref);
// kernel_release_at_least for the running kernel and FORMAT_REF_KERNEL; 0 when uname fails.
int kernel_at_least_ref();
// Size-based time-out of an Optane device: 1.5 s per whole 10^9 bytes, in milliseconds.
std::uint32_t optane_format_timeout(std::uint64_t capacity_bytes);
// Format-needed answer of an Optane device from the class's starting answer, the distribution test and
// the namespace image (nullptr when it could not be read).
int optane_format_needed(int start, const std::optional<std::string>& distro, int kernel_ok, const void* ns);

// -s: prints "yes" or "no"; returns 0.
int do_format_needed(int fd);
// -t: prints the format time-out in milliseconds; returns 0.
int do_format_timeout(int fd);
// -f: formats the namespace with its best LBA format and re-reads the partition table; 0 or -1.
int do_format(int fd);
