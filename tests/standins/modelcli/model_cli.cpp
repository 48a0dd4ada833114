#include "model_cli.h"

#include <cstdio>

namespace model_cli {

bool write_text(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "we");
    if (!f) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

int usage(const char* text) {
    fputs(text, stderr);
    return 125;
}

}  // namespace model_cli
