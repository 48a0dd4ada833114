// livery: prints one value of a branding section file, or fixes an installer template with it.
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "branding_values.h"
#include "livery_output.h"
#include "livery_status.h"
#include "output_check.h"
#include "template_fixer.h"

int main(int argc, char** argv) {
    hold_std_descriptors();
    bool wanted[sizeof LIVERY_OUTPUT_ORDER - 1] = {};
    bool failed = false;
    int opt;
    // Options only set flags, so the priority order in LIVERY_OUTPUT_ORDER, not the command-line
    // order, picks the single printed value; -m prints at once and ends parsing.
    while ((opt = getopt(argc, argv, "bapDiswWdvUm:e")) != -1) {
        if (opt == 'm') {
            printf("%d", livery_is_partner(optarg));
            return finish_output(stdout, "livery", LIVERY_EXIT_OK, LIVERY_EXIT_OUTPUT_LOST);
        }
        // -e and unrecognised letters (getopt's '?') mark failure instead of a flag.
        const char* at = opt != 'e' && opt != '?' ? strchr(LIVERY_OUTPUT_ORDER, opt) : nullptr;
        if (at)
            wanted[at - LIVERY_OUTPUT_ORDER] = true;
        else
            failed = true;
    }
    if (failed || optind >= argc) return LIVERY_EXIT_USAGE;
    // A nonzero r does not stop output; it is passed to livery_value and decides the exit status.
    int r = read_branding_file(argv[optind]);
    char option = livery_selected_output(wanted);
    bool fixer_ok = true;
    // With -W but no second operand, fixer_ok stays true and no template is rewritten.
    if (option == 'W' && optind + 1 < argc) fixer_ok = fix_template_file(argv[optind + 1]) == 0;
    if (option) printf("%s", livery_value(option, r, branding_buffer, fixer_ok).c_str());
    return finish_output(stdout, "livery", r == 0 ? LIVERY_EXIT_OK : LIVERY_EXIT_INVALID, LIVERY_EXIT_OUTPUT_LOST);
}
