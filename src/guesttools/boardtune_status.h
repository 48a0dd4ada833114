// boardtune's exit statuses and argument count. The run ends with fw_exit_status of its status; beside the
// statuses below, a failure of the hwi device layer ends the process with its own status (hwi_exit.h), a
// media type without firmware access with that type (84 or 85), an interrupted run with VFD_EXIT_INTERRUPTED,
// an action with its routine's result (mostly its transfer's status), and output that did not reach standard
// output with fw_exit_status(FW_FILE_CREATE_FAILED).
#pragma once

constexpr int BT_EXIT_OK = 0;                       // success; also a refused hwi revision
constexpr int BT_EXIT_NO_DEVICE = 0;                // the system runs without the hwi device
constexpr int BT_EXIT_USAGE = 1;                    // the usage text was printed
constexpr int BT_EXIT_NOT_PREPARED = 1;             // the configuration text of -w cannot be prepared
constexpr int BT_EXIT_NOT_TRIMMED = 1;              // config.tmp cannot be cut before its first NUL
constexpr int BT_EXIT_EDIT_FAILED = 1;              // vi did not run, or config.tmp's modification time is unreadable
constexpr int BT_EXIT_MASK_ZERO = 2;                // -m with a board mask of 0
constexpr int BT_EXIT_PRIMARY_AND_SECONDARIES = 7;  // -w to board 0 and other boards at once
constexpr int BT_EXIT_CONTROLLERS_NOT_HIDDEN = 8;   // the VFD controllers cannot be unbound (not forced)

// Arguments after the program's name.
constexpr int BT_MIN_ARGS = 1;
constexpr int BT_MAX_ARGS = 9;
