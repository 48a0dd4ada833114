// bootsmith: builds primary and secondary boot images from a source image, or inspects and marks one.
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bootsmith_msg.h"
#include "bootsmith_status.h"
#include "command_line.h"
#include "image_build.h"
#include "image_file.h"
#include "ini_parser.h"
#include "output_check.h"
#include "work_dir.h"

namespace {

// Lets go of the key dictionary and the source image of a run that ends before the build.
void release_run(bootsmith_run& run) {
    ini_free(run.keys);
    if (run.source_fd >= 0) close(run.source_fd);
}

// Carries out a parsed command line: -l, -d or -S, else the checks before the build and the build; the exit
// status.
int act(bootsmith_run& run) {
    int status = 0;
    bool ended = run_image_mode(run, status);
    if (!ended) {
        status = check_build_inputs(run);
        ended = status != 0;
    }
    if (ended) {
        release_run(run);
        return status;
    }
    status = run_build(run);
    // The clean-up follows a success and every failure from the moment the work names are formed. A failure
    // before that ends with its own message alone: no work image exists yet, and the clean-up would report
    // the temporary INI file, often never made, as one it cannot remove. work_dir_remove in main still takes
    // away whatever the options staged.
    if (status == 0 || run.names_formed) build_cleanup(run);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    hold_std_descriptors();
    bootsmith_run run;
    int status = 0;
    switch (parse_command_line(argc, argv, run, status)) {
    case cli_result::done:
        release_run(run);
        break;
    case cli_result::failed:
        bs_error(1119, "failed to parse cli params [err = %d]", status);
        build_cleanup(run);
        break;
    case cli_result::go_on:
        status = act(run);
        break;
    }
    work_dir_remove();
    // A run whose text did not reach standard output is a failed write.
    if (close_output(stdout) != 0) {
        if (errno)
            bs_error(1310, "cannot write to standard output [%s]", strerror(errno));
        else
            bs_error(1310, "cannot write to standard output");
        if (status == 0) status = BS_WRITE_FAILED;
    }
    return status & 0xff;
}
