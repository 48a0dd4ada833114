// The primary and secondary image build and its clean-up.
#pragma once
#include "bootsmith_run.h"

// The checks before a build: without -f a source image that has a configuration is refused (message 877), and
// the final images must be neither the source nor each other; 0 or BS_IMAGE_REFUSED after a message.
int check_build_inputs(const bootsmith_run& run);
// Runs the build steps; 0 after "Image updated successfully", else the failing step's status.
int run_build(bootsmith_run& run);
// Frees, closes and removes what the run made, reporting removal failures.
void build_cleanup(bootsmith_run& run);
