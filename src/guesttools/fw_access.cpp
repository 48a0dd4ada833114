/*
 * Maps one romgate option letter onto a field of a section access descriptor, leaving the other
 * fields untouched.
 */
#include "fw_access.h"

#include <cstdio>
#include <cstdlib>

bool fw_access_option(fw_section_access* d, int letter, const char* arg) {
    switch (letter) {
    case 'm': {
        unsigned long long mask = 0;
        // %llX takes hex with or without 0x. An argument that does not parse leaves the mask
        // unchanged, yet the option still counts as handled.
        if (arg && sscanf(arg, "%llX", &mask) == 1) d->boardmask = mask;
        return true;
    }
    case 's':
        // Base 0 reads a 0x prefix as hex, a leading 0 as octal and anything else as decimal. The
        // cast keeps only the low 32 bits.
        d->section = uint32_t(strtoul(arg, nullptr, 0));
        return true;
    case 'o':
        d->offset = uint32_t(strtoul(arg, nullptr, 0));
        return true;
    case 'l':
        d->len = uint32_t(strtoul(arg, nullptr, 0));
        return true;
    case 'e':
        d->enc = 1;
        return true;
    default:
        return false;
    }
}
