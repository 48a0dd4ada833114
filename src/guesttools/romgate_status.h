// romgate's and romgate-read's exit statuses and argument count. The run ends with the low 8 bits of its
// status; beside the statuses below, a failure of the hwi device layer ends the process with its own status
// (hwi_exit.h), -i ends with is_fault_tolerant, a transfer with fw_exit_status of its status, and an answer
// that did not reach standard output with fw_exit_status(FW_FILE_CREATE_FAILED).
#pragma once

constexpr int ROMGATE_EXIT_OK = 0;
constexpr int ROMGATE_EXIT_USAGE = 1;             // the usage text was printed
constexpr int ROMGATE_EXIT_NO_ACTION = 1;         // an option letter the program has no action for
constexpr int ROMGATE_EXIT_NO_DEVICE = 47;        // the system runs without the hwi device
constexpr int ROMGATE_EXIT_NET_DEPLOYMENT = 84;   // -c: media type FW_ERR_NET_DEPLOYMENT (its low 8 bits)
constexpr int ROMGATE_EXIT_VFD_UNSUPPORTED = 85;  // -c: media type FW_ERR_VFD_UNSUPPORTED (its low 8 bits)

// Arguments after the program's name: options and the FILE operand.
constexpr int ROMGATE_MIN_ARGS = 1;
constexpr int ROMGATE_MAX_ARGS = 9;
