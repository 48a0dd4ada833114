// livery's choice of the one value it prints, from the wanted options and the branding section read.
#include "livery_output.h"

#include <cstdio>
#include <cstring>

#include "branding_layout.h"
#include "branding_values.h"
#include "product.h"

// The first option in LIVERY_OUTPUT_ORDER that is wanted wins; sizeof - 1 leaves out the array's
// final NUL. 0 means none was wanted.
char livery_selected_output(const bool wanted[sizeof LIVERY_OUTPUT_ORDER - 1]) {
    for (size_t i = 0; i + 1 < sizeof LIVERY_OUTPUT_ORDER; i++)
        if (wanted[i]) return LIVERY_OUTPUT_ORDER[i];
    return 0;
}

namespace {

std::string number(unsigned v, const char* fmt) {
    char buf[16];
    snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// These values are used when the branding section could not be read. 'U' falls back to "1", and
// every option not listed falls back to "0".
std::string default_value(char option) {
    switch (option) {
    case 'b':
        return KORV_MAKER_NAME;
    case 'a':
        return KORV_SHORT_NAME;
    case 'p':
        return KORV_PRODUCT_NAME;
    case 'D':
        return BRANDING_DEFAULT_URLS[BRANDING_URL_DEVICE_UNSUPPORTED];
    case 'v':
        return number(HWI_VENDOR_ID, "%04X");
    case 'U':
        return "1";
    default:
        return "0";
    }
}

}  // namespace

// A nonzero r takes the defaults. Otherwise, name slots 0, 1 and 2 give the maker, product and
// short names; flag bit 0 gives 'w', bit 1 gives 's', and bit 2 gives 'W' only together with
// fixer_ok. An empty 'D' URL falls back to the default, and an unknown option gives "".
std::string livery_value(char option, int r, const uint8_t* section, bool fixer_ok) {
    if (r != 0) return default_value(option);
    uint8_t flags = section[BRANDING_SETTING_FLAGS_OFF];
    uint16_t vid = branding_u16(section, BRANDING_VENDOR_ID_OFF);
    switch (option) {
    case 'b':
        return std::string(branding_area_string(section, BRANDING_SECTION_SIZE, BRANDING_NAMES_OFF, 0));
    case 'a':
        return std::string(branding_area_string(section, BRANDING_SECTION_SIZE, BRANDING_NAMES_OFF, 2));
    case 'p':
        return std::string(branding_area_string(section, BRANDING_SECTION_SIZE, BRANDING_NAMES_OFF, 1));
    case 'D': {
        std::string_view s = branding_area_string(section, BRANDING_SECTION_SIZE, BRANDING_URL_AREA_OFF,
                                                  BRANDING_URL_DEVICE_UNSUPPORTED);
        return s.empty() ? default_value('D') : std::string(s);
    }
    case 'i':
        return number(section[BRANDING_SETTING_I_OFF], "%u");
    case 's':
        return number((flags >> 1) & 1u, "%u");
    case 'w':
        return number(flags & 1u, "%u");
    case 'W':
        return number((flags >> 2) & 1u && fixer_ok, "%u");
    case 'd':
        return number(section[BRANDING_SETTING_D_OFF], "%u");
    case 'v':
        return number(vid, "%04X");
    case 'U':
        // 1 exactly when the section's vendor id equals HWI_VENDOR_ID.
        return vid == HWI_VENDOR_ID ? "1" : "0";
    default:
        return "";
    }
}

// An exact, case-sensitive match against two names.
int livery_is_partner(const char* name) { return strcmp(name, "HALCOR") == 0 || strcmp(name, "DRAVIK") == 0; }
