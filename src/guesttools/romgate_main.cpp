// romgate (write build) and romgate-read (read build, ROMGATE_READ defined): firmware section transfers
// and queries about the running hypervisor through the hwi device.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "branding_access.h"
#include "cpu_types.h"
#include "disk_signature.h"
#include "fw_chunk.h"
#include "fw_protocol.h"
#include "fw_rw_utils.h"
#include "global_utils.h"
#include "hwi.h"
#include "output_check.h"
#include "resource.h"
#include "romgate_cli.h"
#include "romgate_status.h"
#include "romgate_usb.h"

namespace {

#ifdef ROMGATE_READ
constexpr const char* PROG_NAME = "romgate-read";
#else
constexpr const char* PROG_NAME = "romgate";
#endif

// Ends a run that prints a bare value: no final newline. An answer that did not reach standard output ends
// the run with the status of a file that cannot be written.
[[noreturn]] void end_run_bare(int status) {
    hwi_cleanup();
    exit(finish_output(stdout, PROG_NAME, status & 0xFF, fw_exit_status(FW_FILE_CREATE_FAILED)));
}

[[noreturn]] void end_run(int status) {
    printf("\n");
    end_run_bare(status);
}

// -V and -p: the brand or product name of the running system's branding record, bare.
[[noreturn]] void print_branding_name(int letter) {
    branding_record rec;
    memset(&rec, 0, sizeof rec);
    int status = get_branding_str(&rec);
    char name[BRANDING_NAME_MAX + 1];
    branding_record_name(rec, letter == 'V' ? 0 : 1, name);
    printf("%s", name[0] ? name : (letter == 'V' ? KORV_MAKER_NAME : KORV_PRODUCT_NAME));
    end_run_bare(status);
}

[[noreturn]] void usage_exit(const char* prog) {
    romgate_print_usage(prog);
    exit(ROMGATE_EXIT_USAGE);
}

// Performs an acting option with the topology read at start-up; returns the run's status.
int act(int letter, const char* arg, const topology_cache& topo) {
    switch (letter) {
    case 'v':
        printf("%d\n", int(get_version_word()));
        return ROMGATE_EXIT_OK;
    case 'h':
        printf("%d\n", get_hwi_revision());
        return ROMGATE_EXIT_OK;
    case 'c': {
        uint32_t type = 0;
        if (get_media_type(&type) != 0) {
            printf("ide\n");
            return ROMGATE_EXIT_OK;
        }
        return type == FW_ERR_NET_DEPLOYMENT ? ROMGATE_EXIT_NET_DEPLOYMENT : ROMGATE_EXIT_VFD_UNSUPPORTED;
    }
    case 'b':
        printf("%u\n", topo.nodes);
        return ROMGATE_EXIT_OK;
    case 'i':
        return is_fault_tolerant();
    case 'L': {
        static char buf[LONG_VERSION_SIZE];
        get_long_version(buf);
        printf("%s\n", buf);
        return ROMGATE_EXIT_OK;
    }
    case 'M':
        printf("%d", has_mem_only_boards() ? 0 : 1);
        return ROMGATE_EXIT_OK;
    case 'C':
        print_cpu_types();
        return ROMGATE_EXIT_OK;
    case 'B':
        return branding_section_match(arg);
    case 'p':
    case 'V':
        print_branding_name(letter);
    case 'u':
        // The transfer's status is ignored on purpose: installed scripts expect -u to end with 0.
        save_disk_signature(arg);
        return ROMGATE_EXIT_OK;
    case 'U':
        return update_mbr_image(arg);
    case 'H':
        return romgate_hide_usb(topo.nodes);
    case 'E':
        return romgate_expose_usb(arg);
    default:
        fprintf(stderr, "option -%c has no action\n", letter);
        return ROMGATE_EXIT_NO_ACTION;
    }
}

}  // namespace

int main(int argc, char** argv) {
    hold_std_descriptors();
    set_product_name(KORV_PRODUCT_NAME);
    if (!resource_find_device()) {
        printf("This system is not running %s.\n", tulm_product_name);
        return finish_output(stdout, PROG_NAME, ROMGATE_EXIT_NO_DEVICE, ROMGATE_EXIT_NO_DEVICE);
    }
    if (argc - 1 < ROMGATE_MIN_ARGS || argc - 1 > ROMGATE_MAX_ARGS) usage_exit(argv[0]);
    hwi_init();
    if (hwi_revision_refused()) end_run(ROMGATE_EXIT_OK);
    const topology_cache& topo = get_topology_cached();
    pin_to_first_cpus(topo);

    fw_section_access access{};
    int c;
    while ((c = romgate_next_option(argc, argv)) != -1) {
        switch (c) {
        case '?':
            usage_exit(argv[0]);
        case 'd':
            hwi_debug = 1;
            break;
        case 'm':
        case 's':
        case 'o':
        case 'l':
        case 'e':
            fw_access_option(&access, c, optarg);
            break;
        default:
            end_run(act(c, optarg, topo));
        }
    }
    if (argc - optind != 1) {
        printf("exactly one non option argument expected!\n");
        usage_exit(argv[0]);
    }
    set_progress_display(1);
#ifdef ROMGATE_READ
    int status = fw_read_file(argv[optind], access);
#else
    int status = fw_write_file(argv[optind], access);
#endif
    end_run(fw_exit_status(status));
}
