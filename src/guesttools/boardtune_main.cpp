// boardtune: reads, edits or writes a board's configuration file in the firmware, and writes the control
// record that hides the welcome screen.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boardtune.h"
#include "boardtune_status.h"
#include "fw_chunk.h"
#include "fw_protocol.h"
#include "fw_rw_utils.h"
#include "global_utils.h"
#include "hwi.h"
#include "output_check.h"
#include "product.h"
#include "vfd.h"

namespace {

struct run_state {
    uint64_t mask = 1;
    int edit = 0, read = 0, write = 0, welcome = 0;
    char write_file[BT_WRITE_NAME_MAX + 1] = {};
};

const option LONG_OPTIONS[] = {
    {"version", no_argument, nullptr, 'v'},
    {"boards", no_argument, nullptr, 'b'},
    {"mask", required_argument, nullptr, 'm'},
    {"edit", no_argument, nullptr, 'e'},
    {"read", no_argument, nullptr, 'r'},
    {"write", required_argument, nullptr, 'w'},
    {"debug", no_argument, nullptr, 'd'},
    {"welcome", no_argument, nullptr, 'W'},
    {nullptr, 0, nullptr, 0},
};

// Ends the run; when what it printed did not reach standard output, with the status of a file that cannot
// be written.
[[noreturn]] void end_run(int status) {
    printf("\n");
    hwi_cleanup();
    exit(finish_output(stdout, "boardtune", fw_exit_status(status), fw_exit_status(FW_FILE_CREATE_FAILED)));
}

// Gives the boot device back to the guest after a transfer.
void end_access() {
    fw_expose();
    vfd_rebind_controllers(vfd_driver_slots);
}

// Takes the controllers from their drivers, or ends the run (BT_EXIT_CONTROLLERS_NOT_HIDDEN) unless forced;
// a configuration image prepared for the transfer that does not happen is removed.
void hide_controllers(bool image_prepared) {
    if (vfd_unbind_controllers(vfd_driver_slots) != 0 && vfd_not_forced()) {
        printf("%s\n", vfd_error_addr);
        if (image_prepared) unlink(BT_PREPARED_TMP);
        end_run(BT_EXIT_CONTROLLERS_NOT_HIDDEN);
    }
}

void parse_options(int argc, char** argv, run_state* st) {
    int c;
    while ((c = getopt_long_only(argc, argv, "vbm:erdWw:", LONG_OPTIONS, nullptr)) != -1) {
        switch (c) {
        case 'v':
            printf("%d\n", int(get_version_word()));
            end_run(BT_EXIT_OK);
        case 'b':
            printf("%u\n", get_topology_cached().nodes);
            end_run(BT_EXIT_OK);
        case 'm': {
            unsigned long long mask = st->mask;
            sscanf(optarg, "%llX", &mask);
            if (mask == 0) {
                printf("Error: board mask should be positive");
                exit(BT_EXIT_MASK_ZERO);
            }
            st->mask = mask;
            break;
        }
        case 'e':
            st->edit = 1;
            break;
        case 'r':
            st->read = 1;
            break;
        case 'd':
            hwi_debug = 1;
            break;
        case 'W':
            st->welcome = 1;
            break;
        case 'w':
            if (!optarg[0]) boardtune_usage(argv[0]);
            if (strlen(optarg) > BT_WRITE_NAME_MAX) {
                fprintf(stderr, "file name longer than %zu characters\n", BT_WRITE_NAME_MAX);
                boardtune_usage(argv[0]);
            }
            st->write = 1;
            snprintf(st->write_file, sizeof st->write_file, "%s", optarg);
            break;
        default:
            boardtune_usage(argv[0]);
        }
    }
}

// Reads the configuration into config.tmp and, for -e, lets vi edit it and writes it back when changed.
int read_and_edit(const run_state& st) {
    printf("reading configuration file from the %s Device to : %s.\n", tulm_product_name, BT_CONFIG_TMP);
    int status = read_config(st.mask);
    end_access();
    if (status == int(FW_ERR_PAST_SECTION)) {
        printf("This tulm version doesn't allow access to the configuration file in the %s Device\n",
               tulm_product_name);
        return status;
    }
    if (status != 0) return status;
    if (trim_at_first_nul(BT_CONFIG_TMP) != 0) return BT_EXIT_NOT_TRIMMED;
    if (!st.edit) return 0;

    struct stat before, after;
    if (stat(BT_CONFIG_TMP, &before) != 0) {
        printf("unable to get the modification time of %s\n", BT_CONFIG_TMP);
        return BT_EXIT_EDIT_FAILED;
    }
    char cmd[BT_WRITE_NAME_MAX + 1];
    snprintf(cmd, sizeof cmd, "vi %s", BT_CONFIG_TMP);
    fflush(stdout);
    if (!editor_ran(system(cmd))) {
        printf("unable to run %s\n", cmd);
        return BT_EXIT_EDIT_FAILED;
    }
    if (stat(BT_CONFIG_TMP, &after) != 0) {
        printf("unable to get the modification time of %s\n", BT_CONFIG_TMP);
        return BT_EXIT_EDIT_FAILED;
    }
    if (before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec) return 0;
    hide_controllers(false);
    printf("configuration file was changed.");
    status = write_config(BT_CONFIG_TMP, st.mask);
    end_access();
    return status;
}

// Refuses option combinations and board masks that the actions do not allow.
void check_request(const run_state& st, const char* prog) {
    if (st.write && (st.edit || st.read)) {
        printf("-w command must be used alone!");
        boardtune_usage(prog);
    }
    switch (check_board_mask(st.mask, st.write)) {
    case BT_MASK_MANY_NODES:
        printf("unable to read or edit more then one node! %d, 0x%llx\n", count_boards(st.mask),
               (unsigned long long)st.mask);
        boardtune_usage(prog);
    case BT_MASK_PRIMARY_AND_SECONDARY:
        printf("writing the same configuration file to the primary and the secondaries is forbidden!");
        end_run(BT_EXIT_PRIMARY_AND_SECONDARIES);
    case BT_MASK_OK:
        break;
    }
}

// Performs the one action of the run (-W, else the read and edit, else the write); returns its status.
int run_action(const run_state& st) {
    // A configuration source that cannot give its bytes is refused before the controllers are taken away.
    if (!st.welcome && st.write && prepare_config(st.write_file) != 0) return BT_EXIT_NOT_PREPARED;
    hide_controllers(!st.welcome && st.write);
    if (!st.welcome && !st.write) return read_and_edit(st);
    int status;
    if (st.welcome) {
        status = write_control_record();
        if (status != 0) printf("write to control section failed");
    } else {
        status = send_config(st.mask);
    }
    end_access();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    hold_std_descriptors();
    // Everything goes out as it is printed, lines and the messages that end without a newline alike: a
    // run ended by a signal leaves through _exit, which drops what stdio still holds.
    setvbuf(stdout, nullptr, _IONBF, 0);
    set_product_name(KORV_PRODUCT_NAME);
    if (!find_hwi_device()) {
        fprintf(stderr, "This system is not running %s.\n", tulm_product_name);
        return BT_EXIT_NO_DEVICE;
    }
    if (argc - 1 < BT_MIN_ARGS || argc - 1 > BT_MAX_ARGS) boardtune_usage(argv[0]);
    hwi_init();
    if (hwi_revision_refused()) end_run(BT_EXIT_OK);
    uint32_t media = 0;
    if (get_media_type(&media) == 0) {
        fprintf(stderr, "Firmware access operations are not supported fw_error=0x%x.\n", media);
        end_run(int(media));
    }
    run_state st;
    parse_options(argc, argv, &st);
    check_request(st, argv[0]);
    set_progress_display(0);
    pin_to_first_cpus(get_topology_cached());
    vfd_install_signal_handlers(vfd_signal_handler);
    end_run(run_action(st));
}
