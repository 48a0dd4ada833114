/*
 * Turns bootsmith's command line into a bootsmith_run. parse_command_line walks the options with
 * getopt_long_only, records paths and flags, stages each -c file, and passes each -k to
 * add_key_option. add_key_option checks the key line and stores it in a key dictionary seeded from
 * the source image's configuration section. open_source opens the source image only once, either
 * at the first -k or after parsing, and whichever call comes first sets its access mode. The
 * returned cli_result tells main whether to stop, report a failure or go on with the run.
 */
#include "command_line.h"
#include "product.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bootsmith_msg.h"
#include "bootsmith_status.h"
#include "config_section.h"
#include "full_io.h"
#include "ini_parser.h"

// Writes the usage text to standard output one line at a time, then a blank line; callers set
// BS_USAGE themselves.
void print_usage() {
    static const char* const lines[] = {
        "",
        "Tulm Marrowvale bootsmith - Create and modify Tulm Marrowvale boot images",
        "",
        "Usage:",
        "  bootsmith <image> [-f] [-p primary_image_file] [-s secondary_image_file] [-w <welcome_screen>] [-b theme "
        "file] [-c <config file> [-k key=value] [-k key=value] ...]",
        "    Embed welcome screen, config file and theme file in the image, and optionally add/override some keys.",
        "",
        "  bootsmith <image> [-f] [-p primary_image_file] [-s secondary_image_file] [-w <welcome_screen>] [-b theme "
        "file] [-k key=value [-k key=value] ... [-c <config file>]]",
        "    Embed welcome screen, theme file and some keys in the config, and optionally add/override more values "
        "from a config file.",
        "",
        "  bootsmith <image> -d",
        "    Dumps image's config section to screen.",
        "",
        "  bootsmith <image> -S",
        "    Dumps image's sections to local directory.",
        "",
        "  bootsmith <image_file> -l",
        "    Create log device image for network deployment.",
        "",
        "  bootsmith <image> --help | -h",
        "    Display this help and exit.",
        "",
        "  bootsmith <image> --version | -v",
        "    Display version information and exit.",
    };
    for (const char* line : lines) printf("%s\n", line);
    printf("\n");
}

// Product version, then the build date and time in parentheses, ending with a blank.
std::string get_version_string() { return std::string(KORV_PRODUCT_VERSION) + " (" + __DATE__ + " " + __TIME__ + ") "; }

namespace {

// Resolves and opens the source image once; 0, BS_PATH_UNRESOLVED or BS_IMAGE_REFUSED.
int open_source(const char* arg, bootsmith_run& run, bool writable) {
    // Once a -k has opened the image, later calls keep that descriptor and ignore writable.
    if (run.source_fd >= 0) return 0;
    char resolved[PATH_MAX];
    if (!realpath(arg, resolved)) {
        bs_error(610, "cannot resolve source image path");
        return BS_PATH_UNRESOLVED;
    }
    run.source_path = resolved;
    run.source_fd = above_std(open(resolved, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    // fstat fills source_st with the source's identity; an open or fstat failure both give
    // BS_IMAGE_REFUSED.
    if (run.source_fd < 0 || fstat(run.source_fd, &run.source_st) != 0) {
        bs_error(615, "cannot open image file: %s", resolved);
        return BS_IMAGE_REFUSED;
    }
    return 0;
}

// One -k: 0, BS_ENDS_WITH_USAGE, or the status that fails option processing.
int add_key_option(const char* image_arg, const char* optarg_text, bootsmith_run& run) {
    // The keys share one place in the merge order, before or after the configuration file: a -c between two -k
    // would put them on both sides.
    if (!run.staged_config.empty()) {
        // Refuses a -c placed between keys: for -k a=1 -c f -k b=2 the second -k lands here, while
        // -c f -k a=1 -k b=2 passes and the keys' values win.
        if (run.key_seen && run.keys_before_config) {
            bs_error(720, "-c switch cannot be placed between two -k switches");
            print_usage();
            return BS_ENDS_WITH_USAGE;
        }
    } else {
        // With no -c yet, the keys go first in the merge, so the configuration's values win.
        run.keys_before_config = true;
    }
    std::string arg = optarg_text;
    // The key and value must each fit on one configuration line.
    if (arg.find('\n') != std::string::npos) {
        bs_error(737, "key or value contains a line break");
        return BS_BAD_KEY_OPTION;
    }
    // Splits at the first '=', so a value may hold more: a:b=c=d gives name a:b and value c=d.
    size_t eq = arg.find('=');
    if (eq == std::string::npos) {
        bs_error(736, "error in key or value: %s", arg.c_str());
        return BS_BAD_KEY_OPTION;
    }
    // A value typed between quotes keeps the meaning the quotes give it in a configuration line.
    // Section and key lose the blanks at their ends, as in a configuration line.
    std::string value = ini_typed_value(arg.substr(eq + 1)), name = arg.substr(0, eq), section = "tulm";
    // A colon picks the section, so net:port=80 stores key port in section net, while port=80 goes
    // to the default section.
    size_t colon = name.find(':');
    if (colon != std::string::npos) section = ini_typed_name(name.substr(0, colon));
    std::string key = ini_typed_name(colon == std::string::npos ? name : name.substr(colon + 1));
    // Any nonzero status from these line checks is returned unchanged and makes parsing fail.
    if (int status = check_section_line(section.c_str())) return status;
    if (int status = check_key_line(name, section.c_str(), key.c_str(), value.c_str())) return status;
    // The first -k opens the source read-only and loads its configuration section, so keys are set
    // on top of the image's own entries.
    if (!run.keys) {
        int status = open_source(image_arg, run, false);
        if (!status) status = load_config_dictionary(run.source_fd, run.keys);
        if (status) {
            bs_error(765, "cannot load config section from file.[err = %d]", status);
            return status;
        }
    }
    // The section's entry is created first, under its lowercased name with no value.
    if (!ini_has_entry(run.keys, section.c_str())) ini_dict_set(run.keys, ini_lowercase(section.c_str()), nullptr);
    int status = set_section_key(run.keys, key, value.c_str(), section);
    if (status) {
        bs_error(775, "cannot add ini entry.[err = %d]", status);
        return status;
    }
    // Later -k options read this mark for the -c placement check.
    run.key_seen = true;
    return 0;
}

}  // namespace

cli_result parse_command_line(int argc, char** argv, bootsmith_run& run, int& status) {
    if (argc < 2) {
        bs_error(1106, "not enough input arguments.");
        print_usage();
        status = BS_USAGE;
        return cli_result::done;
    }
    // The image is always argv[1]; getopt_long_only passes over it as a non-option argument and
    // also accepts single-dash long options such as -help.
    const char* image_arg = argv[1];
    static const struct option longopts[] = {
        {"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'v'}, {nullptr, 0, nullptr, 0}};
    int c;
    bool stop = false;
    // Options followed by a colon in this string take an argument (-k, -w, -c, -b, -S, -p, -s);
    // -f, -d and -l take none.
    while (!stop && (c = getopt_long_only(argc, argv, "k:w:c:b:fdS:lp:s:", longopts, nullptr)) != -1) {
        switch (c) {
        case 'k': {
            int s = add_key_option(image_arg, optarg, run);
            // A -k refused with the usage text ends the run as a usage exit, not a failure.
            if (s == BS_ENDS_WITH_USAGE) {
                status = BS_USAGE;
                return cli_result::done;
            }
            if (s) {
                status = s;
                return cli_result::failed;
            }
            break;
        }
        case 'c': {
            int s = stage_config_file(optarg, run.staged_config);
            if (s) {
                status = s;
                return cli_result::failed;
            }
            break;
        }
        case 'w':
            run.welcome_path = optarg;
            break;
        case 'b':
            run.theme_path = optarg;
            break;
        case 'p':
            // An argument that begins with '-' leaves the destination unset.
            if (optarg[0] != '-') run.primary_dest = optarg;
            break;
        case 's':
            if (optarg[0] != '-') run.secondary_dest = optarg;
            break;
        case 'f':
            run.force = true;
            break;
        case 'd':
            run.dump_config = true;
            break;
        case 'S':
            run.extract = true;
            // A dash-led or non-numeric argument gives index 0: -S 3 gives 3, -S x gives 0.
            if (optarg[0] == '-' || sscanf(optarg, "%d", &run.section_index) != 1) run.section_index = 0;
            break;
        case 'l':
            run.log_device = true;
            // -l stops option parsing, so any later arguments go unread.
            stop = true;
            break;
        case 'h':
            print_usage();
            status = BS_USAGE;
            return cli_result::done;
        case 'v':
            printf("%s\n", get_version_string().c_str());
            status = 0;
            return cli_result::done;
        // getopt returns '?' for an unknown option or a missing argument, and prints its own
        // message before this one.
        default:
            bs_error(833, "invalid parameter");
            print_usage();
            status = BS_USAGE;
            return cli_result::done;
        }
    }
    // The image is writable only under -l, unless a -k has already opened it read-only.
    status = open_source(image_arg, run, run.log_device);
    return status ? cli_result::failed : cli_result::go_on;
}
