// Splitting captured output and file contents into lines.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace tsupport {

// The lines of a text, without their newlines (a last line without a newline counts too).
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    if (at < text.size()) lines.push_back(text.substr(at));
    return lines;
}

// The lines of a text that start with the prefix, without their newlines.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& line : lines_of(text))
        if (line.rfind(prefix, 0) == 0) out.push_back(std::move(line));
    return out;
}

}  // namespace tsupport
