// boardtune's routines: the working files, the configuration image, the control record and the
// configuration transfers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fw_access.h"

// Working files in the current directory.
constexpr const char* BT_CONFIG_TMP = "config.tmp";
constexpr const char* BT_PREPARED_TMP = "primary_config_prepared.tmp";
constexpr const char* BT_HIDE_WS_TMP = "tmp_hide_ws";

// Bytes moved by a configuration transfer, and the size of the image sent by a write.
constexpr uint32_t BT_CONFIG_LEN = 0x3FFFF;
constexpr long long BT_CONFIG_IMAGE_SIZE = 0x40000;

// Longest file name -w takes.
constexpr size_t BT_WRITE_NAME_MAX = 999;

// Verdict on the board mask.
enum bt_mask_verdict {
    BT_MASK_OK = 0,
    BT_MASK_MANY_NODES = 1,             // read or edit of more than one board
    BT_MASK_PRIMARY_AND_SECONDARY = 7,  // write to board 0 and other boards at once
};

// Prints the usage text on standard error and exits BT_EXIT_USAGE.
[[noreturn]] void boardtune_usage(const char* prog);

// The file's size, or -1 when it cannot be queried.
long long get_file_size(const char* path);

// Reads exactly n bytes of the file into buf; 0, or 1 (reported) otherwise.
int read_file_into(const char* path, uint8_t* buf, size_t n);

// Number of bytes of a board's configuration text to keep: up to the first NUL, without a newline just
// before it; -1 when the data holds no NUL.
long long kept_length_before_nul(const uint8_t* data, size_t n);

// Cuts the file before its first NUL (see kept_length_before_nul); 0 success, 1 failure.
int trim_at_first_nul(const char* path);

// Writes the source zero-filled to BT_CONFIG_IMAGE_SIZE bytes into the destination (a regular file gives
// as many bytes as its size says, anything else, a pipe for one, the bytes read up to its end); 0 success,
// 1 failure, also for a source that is the destination itself, which stays untouched.
int prepare_config_image(const char* src, const char* dst);

// Fills the descriptor of the configuration section of the boards in the mask (nothing when null).
void config_section_access(fw_section_access* d, uint64_t mask);

// Number of boards in a mask.
int count_boards(uint64_t mask);

// Checks the board mask against the action (write: -w given).
bt_mask_verdict check_board_mask(uint64_t mask, int write);

// Whether the editor that system() ran through the shell (its result given) ran and ended on its own: not
// when the shell could not be started, could not run the editor (126, 127), or the editor or the shell was
// ended by a signal (the shell reports a signal as a status above 128).
bool editor_ran(int system_status);

// Empties config.tmp (never through a symbolic link), then reads the configuration section of the boards
// in the mask into it with fw_read_file. The transfer's status.
int read_config(uint64_t mask);

// Writes the control record (hide_ws set) into its working file and sends that to board 0's control
// section; 1 when the file cannot be written, else the transfer's status.
int write_control_record();

// Prepares the configuration image of the file in its working file; 0 or 1.
int prepare_config(const char* path);

// Sends the prepared image to the configuration section of the boards in the mask and removes it; the
// transfer's status.
int send_config(uint64_t mask);

// prepare_config, then send_config.
int write_config(const char* path, uint64_t mask);
