#include "model_cli.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace model_cli {

bool write_text(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "we");
    if (!f) return false;
    // Success needs both a full write and a clean close, because buffered data may only fail to
    // reach the file at fclose.
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

int usage(const char* text) {
    fputs(text, stderr);
    return 125;
}

std::string cpu_list(const uint8_t* mask, size_t len, const char* empty) {
    std::string out;
    size_t n = len * 8;
    for (size_t i = 0; i < n;) {
        if (!(mask[i / 8] >> (i % 8) & 1)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j + 1 < n && (mask[(j + 1) / 8] >> ((j + 1) % 8) & 1)) ++j;
        if (!out.empty()) out += ",";
        out += std::to_string(i);
        if (j > i) out += "-" + std::to_string(j);
        i = j + 1;
    }
    return out.empty() ? empty : out;
}

void LogModel::log_line(tracer::Session& s, const tracer::Syscall& sc, const std::string& rest) {
    fprintf(log_, "%s %s\n", sc.tid == s.pid() ? "main" : "thread", rest.c_str());
    fflush(log_);
}

int run_logging(int argc, char** argv, const char* usage_text,
                const std::function<std::unique_ptr<tracer::Model>(FILE*)>& make) {
    // argv[1] is the log and argv[2] must be "--". At least one command word must follow.
    if (argc < 4 || strcmp(argv[2], "--") != 0) return usage(usage_text);
    FILE* log = fopen(argv[1], "we");
    if (!log) return perror(argv[1]), 125;
    std::unique_ptr<tracer::Model> model = make(log);
    tracer::Session session;
    int status = session.run(std::vector<std::string>(argv + 3, argv + argc), *model);
    fclose(log);
    return status;
}

}  // namespace model_cli
