// Firmware section transfer through the hwi registers and data window, under the access lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fw_access.h"

// Path of the system-wide firmware access lock.
constexpr const char* FW_ACCESS_LOCK_PATH = "/var/lock/tulm_hwi-fw_access";

// Tool statuses of the file wrappers.
constexpr int FW_FILE_OPEN_FAILED = 397;    // file to write cannot be opened
constexpr int FW_FILE_STAT_FAILED = 404;    // file to write cannot be examined (or is too large)
constexpr int FW_FILE_MAP_FAILED = -1;      // file to write cannot be mapped
constexpr int FW_FILE_CREATE_FAILED = 460;  // file to read into cannot be created or written

// Moves d.len bytes in window-sized chunks; out_fd 0 = write from src, else read into out_fd.
int do_rw(const char* name, int out_fd, const uint8_t* src, uint32_t cmd, int max_iter, fw_section_access d);

// Next status of the command register that is neither WAIT nor DELAY, or FW_ERR_TIMEOUT.
uint32_t fw_wait_status();

// Status of the command in progress after at most max_iter + 12 waits, translated for old revisions.
uint32_t fw_poll_status(int max_iter);

// Moves the file (or its first d.len bytes) into the section.
int fw_write_file(const char* path, fw_section_access d);

// Gives the file the d.len bytes read from the section (see file_replace.h): a regular file whose new
// content is held keeps its old content unless all of it arrives; anything else takes the chunks as they come.
// plain_failure: a failed read leaves the file as the plain open would, emptied and holding what arrived.
int fw_read_file(const char* path, fw_section_access d, bool plain_failure = false);

// Switches the progress percentages on standard output on or off.
void set_progress_display(int on);

// Ends an access to the virtual boot device (FINISH, then EXPOSE), without lock or polling.
void fw_expose();
