// livery's exit statuses.
#pragma once

constexpr int LIVERY_EXIT_OK = 0;           // the branding section was read and valid; also every -m
constexpr int LIVERY_EXIT_USAGE = 1;        // an unknown option, a missing argument, -e, or no file operand
constexpr int LIVERY_EXIT_INVALID = 1;      // the branding file is unreadable or not a valid section
constexpr int LIVERY_EXIT_OUTPUT_LOST = 1;  // the value did not reach standard output
