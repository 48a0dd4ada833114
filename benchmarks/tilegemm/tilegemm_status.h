// tilegemm's exit statuses.
#pragma once

constexpr int TILEGEMM_EXIT_OK = 0;            // the last iteration ran (also with no iteration at all)
constexpr int TILEGEMM_EXIT_BAD_ARGUMENT = 1;  // an argument or segment check failed
constexpr int TILEGEMM_EXIT_NO_MEMORY = 1;     // the task table or a matrix cannot be allocated
constexpr int TILEGEMM_EXIT_OUTPUT_LOST = 1;   // the report did not reach standard output
