// flashprep's exit statuses.
#pragma once

constexpr int FLASHPREP_EXIT_OK = 0;            // the action succeeded; also every -V
constexpr int FLASHPREP_EXIT_USAGE = 1;         // no argument or no action, an unknown option or a missing argument
constexpr int FLASHPREP_EXIT_NO_DEVICE = 1;     // the device path does not exist or cannot be opened
constexpr int FLASHPREP_EXIT_FAILED = 1;        // the device is not identified or not supported, or the action failed
constexpr int FLASHPREP_EXIT_OUTPUT_LOST = 1;   // the answer did not reach standard output
constexpr int FLASHPREP_EXIT_NO_CLASSES = 255;  // the capacity-class registry cannot take its classes
