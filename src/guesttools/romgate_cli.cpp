/*
 * Turns the romgate_options rows into a getopt long-option table, so each option is accepted under
 * its long name and under its bare letter with getopt_long_only's one-dash rules. It also prints
 * the usage text. The table is built on the first parse and kept in static storage along with the
 * one-letter name strings its rows point at.
 */
#include "romgate_cli.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

// "Hide-usb-devcies" and "Expose-usb-devcies" keep their misspelling on purpose: installed scripts call them so.
const romgate_option_row romgate_options[] = {
    {'v', "version", no_argument},
    {'h', "hwi_revision", no_argument},
    {'c', "cmedia", no_argument},
    {'b', "boards", no_argument},
    {'m', "mask", required_argument},
    {'s', "section", required_argument},
    {'o', "offset", required_argument},
    {'l', "length", required_argument},
    {'d', "debug", no_argument},
    {'e', "enc", no_argument},
    {'H', "Hide-usb-devcies", no_argument},
    {'E', "Expose-usb-devcies", optional_argument},
    {'i', "is-in-fault-tolerant-mode", no_argument},
    {'L', "Long_system_version", no_argument},
    {'M', "Mem_only_boards", no_argument},
    {'C', "Cpu_types_support_list", no_argument},
    {'B', "Branding_section", required_argument},
    {'p', "product_name", no_argument},
    {'V', "Tulm_brand_name", no_argument},
    {'u', "uuid_handler", required_argument},
    {'U', "Update_mbr", required_argument},
    {0, nullptr, 0},
};

namespace {

// The minus one leaves out the terminating row, so the 21 rows give a table of 43 entries.
constexpr int OPTION_ROWS = sizeof romgate_options / sizeof romgate_options[0] - 1;

// Every row twice: under its long name and under its letter.
struct option long_table[2 * OPTION_ROWS + 1];
// Each letter is held as a NUL-terminated one-character string, so that "-m" can match a long
// entry named "m".
char letter_names[OPTION_ROWS][2];

void build_table() {
    // Row 0's name is set only by a finished build, so later calls return here at once.
    if (long_table[0].name) return;
    for (int i = 0; i < OPTION_ROWS; ++i) {
        const romgate_option_row& r = romgate_options[i];
        // The flag pointer is null, so getopt returns the letter itself when this entry matches.
        long_table[2 * i] = {r.name, r.has_arg, nullptr, r.letter};
        letter_names[i][0] = r.letter;
        letter_names[i][1] = '\0';
        long_table[2 * i + 1] = {letter_names[i], r.has_arg, nullptr, r.letter};
    }
    // getopt stops scanning the table at this all-zero entry.
    long_table[2 * OPTION_ROWS] = {nullptr, 0, nullptr, 0};
}

}  // namespace

int romgate_next_option(int argc, char** argv) {
    build_table();
    // The short-option string is empty, so every option, including "-m 3", is parsed as a long one
    // from the table.
    int c = getopt_long_only(argc, argv, "", long_table, nullptr);
    // 0 is turned into '?' so that callers never take it for an option letter.
    return c == 0 ? '?' : c;
}

void romgate_print_usage(const char* prog) {
    fprintf(stderr,
            "Usage: %s options [FILE]\n"
            "Options that do not require FILE:\n"
            "  -v - version\n"
            "  -h - hwi revision\n"
            "  -L - Long version string\n"
            "  -c - media type (i.e. ide)\n"
            "  -b - boards\n"
            "  -M - tests if setup has mem only boards\n"
            "  -C - print the supported cpu types\n"
            "  -H - Hide usb controller devices\n"
            "  -E - expose usb controller devices\n"
            "  -i - test Fault Tolerant mode\n"
            "  -V - return brand name\n"
            "  -p - return product name\n"
            "\n"
            "Options:\n"
            "  -m mask     board bitmask (default 1)\n"
            "  -s section  section to write to\n"
            "  -o offset   offset in the section\n"
            "  -l length   length to write (but no more the FILE's length\n"
            "  -d          add debug output\n"
            "  -e          input file is encrypted\n"
            "  -B file     validate a branding section's vendor id against tulm\n"
            "  -u file     handle disk signature\n"
            "  -U file     handle image mbr partition table + uuid\n",
            prog);
}
