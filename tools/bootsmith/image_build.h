// The primary and secondary image build and its clean-up.
#pragma once
#include "command_line.h"

// Runs the build steps; 0 after "Image updated successfully", else the failing step's status.
int run_build(bootsmith_run& run);
// Frees, closes and removes what the run made, reporting removal failures.
void build_cleanup(bootsmith_run& run);
