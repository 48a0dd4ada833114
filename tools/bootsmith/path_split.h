// A path split at its last '/' into its directory and its last component.
#pragma once
#include <string>

// The two parts of a path.
struct path_parts {
    std::string dir;   // "." when the path holds no '/', "/" when its only '/' leads it, else all before the last '/'
    std::string name;  // all after the last '/' (the whole path when it holds none; empty when it ends in '/')
};

// Splits path at its last '/'.
inline path_parts split_path(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}
