// Image and section I/O of bootsmith: copying, padding, area writers, configuration reads, and the early modes
// that read or mark the source image (-l, -d, -S).
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bootsmith_run.h"
#include "full_io.h"

// Sets the position to offset; false when the file cannot take a position (a pipe, for instance).
bool seek_to(int fd, uint64_t offset);
// Closes an output descriptor; false when the close reports an error.
bool close_checked(int fd);

// Copies min(source length, IMG_COPY_LIMIT) bytes from src to dst at offset 0, through piece (piece_len
// bytes) where the kernel does not copy; 0, BS_READ_FAILED, BS_WRITE_FAILED or BS_SEEK_FAILED.
int copy_image_through(int dst, int src, char* piece, size_t piece_len);
// The same through a piece of its own.
int copy_image_file(int dst, int src);
// Extends the image with zero bytes to IMG_MIN_LENGTH; 0, BS_WRITE_FAILED or BS_SEEK_FAILED.
int pad_image(int fd);
// Writes LOG_MAGIC at its offset; 0, or BS_WRITE_FAILED after a message.
int write_log_magic(int fd);
// Zeroes an area and writes a file's bytes (from skip on) into it; 0, BS_READ_FAILED, BS_WRITE_FAILED,
// BS_OPEN_FAILED, BS_SECTION_TOO_SMALL or BS_SEEK_FAILED.
int write_file_to_section(int image, const std::string& path, uint64_t area_len, uint64_t area_offset, uint64_t skip);
// The welcome file into the welcome section.
int write_welcome_section(int image, const std::string& path);
// A configuration text file into the configuration section.
int write_config_section(int image, const std::string& path);
// Reads a theme file once (a pipe too) into theme, cut to its head and one branding section; 0, or
// BS_COPY_FAILED after message 448.
int read_theme_file(const std::string& theme_path, std::vector<unsigned char>& theme);
// The theme read by read_theme_file, minus its head, into the branding section; 0 or BS_WRITE_FAILED.
int write_theme_section(int image, const std::vector<unsigned char>& theme);
// Clears buf (CONFIG_SECTION_LEN bytes) and reads the configuration section into it; its first byte,
// or BS_SEEK_FAILED or BS_READ_FAILED after a message.
int read_config_section(int image, unsigned char* buf);
// 1 when the image at path has a configuration (or cannot be read), 0 when not,
// BS_IMAGE_REFUSED when it cannot be opened.
int image_has_config(const std::string& path);
// Writes the log-device marker into the image and closes it; 0, or BS_SEEK_FAILED or BS_WRITE_FAILED after a
// message.
int mark_log_device(int image);
// Prints the image's configuration text, or "Image has no config section.", and a newline.
void dump_config(int image);
// Extracts section table entries of the image (identity source) into the current directory; 0 or a status.
int dump_sections(int image, const struct stat& source, int index);
// Carries out -l, else -d, else -S on the run's open source image; true, with the exit status in status, when
// one of them was asked for.
bool run_image_mode(bootsmith_run& run, int& status);
