// livery's choice of the one value it prints, from the wanted options and the branding section read.
#pragma once
#include <cstdint>
#include <string>

// Output options in their fixed priority order.
constexpr const char LIVERY_OUTPUT_ORDER[] = "bapDiswWdvU";

// The first wanted option in priority order (wanted: a 0/1 flag per character of LIVERY_OUTPUT_ORDER), or 0.
char livery_selected_output(const bool wanted[sizeof LIVERY_OUTPUT_ORDER - 1]);

// The value printed for the option, from the plain section (valid when r is 0) and, for -W, the fixer's result.
std::string livery_value(char option, int r, const uint8_t* section, bool fixer_ok);

// 1 when the name is one of the two OEM partner names, else 0 (case-sensitive).
int livery_is_partner(const char* name);
