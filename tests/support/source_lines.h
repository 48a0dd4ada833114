// Debug lines of the firmware tools carry "file.cpp:LINE:"; tests compare them with the line masked.
#pragma once
#include <cctype>
#include <string>

// The text with every "<name>.cpp:<digits>" turned into "<name>.cpp:@L".
inline std::string mask_lines(std::string s) {
    for (size_t p = 0; (p = s.find(".cpp:", p)) != std::string::npos;) {
        size_t q = p + 5, e = q;
        while (e < s.size() && isdigit(static_cast<unsigned char>(s[e]))) ++e;
        s.replace(q, e - q, "@L");
        p = q;
    }
    return s;
}
