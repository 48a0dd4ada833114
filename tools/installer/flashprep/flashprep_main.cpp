// flashprep: answers the installer's questions about one NVMe namespace, or formats it.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "flashprep_actions.h"
#include "flashprep_status.h"
#include "format_decisions.h"
#include "full_io.h"
#include "nvme_admin.h"
#include "nvme_capacity.h"
#include "output_check.h"
#include "vpci_dev_list.h"

namespace {

using action_fn = int (*)(int fd);

}  // namespace

int main(int argc, char** argv) {
    hold_std_descriptors();
    if (argc < 2) {
        std::perror("error: dev name or/and action missing");
        return FLASHPREP_EXIT_USAGE;
    }
    action_fn action = nullptr;
    int opt;
    // Each action option replaces the one before, so the last one given wins; -D still copies its
    // name even when a later option replaces its action.
    while ((opt = getopt(argc, argv, "D:stieqfV:")) != -1) {
        switch (opt) {
        case 'D':
            action = do_device_class;
            std::snprintf(device_class_name, sizeof device_class_name, "%s", optarg);
            break;
        case 's':
            action = do_format_needed;
            break;
        case 't':
            action = do_format_timeout;
            break;
        case 'i':
            action = do_is_nvme;
            break;
        case 'e':
            action = do_print_eui64;
            break;
        case 'q':
            action = do_query_info;
            break;
        case 'f':
            action = do_format;
            break;
        // -V needs no device. It prints the class number of its argument without a newline and
        // ends at once, leaving any later options unread.
        case 'V':
            std::printf("%d", classify_pci_device(optarg));
            return finish_output(stdout, "flashprep", FLASHPREP_EXIT_OK, FLASHPREP_EXIT_OUTPUT_LOST);
        // An unknown option, or one missing its argument; getopt has already printed its own
        // message.
        default:
            return FLASHPREP_EXIT_USAGE;
        }
    }
    if (action == nullptr) {
        std::perror("error: dev name or/and action missing");
        return FLASHPREP_EXIT_USAGE;
    }
    // The first argument left after the options names the device, and any after it are ignored.
    // With none, path is null, which dev_path_exists counts as missing.
    const char* path = optind < argc ? argv[optind] : nullptr;
    if (!dev_path_exists(path)) {
        std::perror("error: dev path not found!");
        return FLASHPREP_EXIT_NO_DEVICE;
    }
    // Formatting takes the device exclusively: a mounted or otherwise busy disk is refused.
    const int flags = O_RDONLY | O_CLOEXEC | (action == do_format ? O_EXCL : 0);
    const int fd = above_std(open(path, flags));
    if (fd < 0) {
        std::perror("error opening nvme dev node");
        return FLASHPREP_EXIT_NO_DEVICE;
    }
    // The device is already open here, so it is closed on this failure; 255 is the only status
    // that differs from 1.
    if (nvme_classes_init(&nvme_classes) != 0) {
        std::fprintf(stderr, "max possible classes exceed");
        close(fd);
        return FLASHPREP_EXIT_NO_CLASSES;
    }
    // status stays FAILED unless nvme_dev_init succeeds and device_is_Ryv accepts the device, so
    // the action runs only on an identified, accepted device.
    int status = FLASHPREP_EXIT_FAILED;
    if (nvme_dev_init(fd) == 0 && device_is_Ryv(&nvme_dev))
        status = action(fd) == 0 ? FLASHPREP_EXIT_OK : FLASHPREP_EXIT_FAILED;
    close(fd);
    // finish_output also gets FLASHPREP_EXIT_OUTPUT_LOST, the status for an answer that did not
    // reach standard output.
    return finish_output(stdout, "flashprep", status, FLASHPREP_EXIT_OUTPUT_LOST);
}
