// maplog: runs a program under the tracer and records every memory-mapping system call of its threads.
//
//   maplog LOG -- COMMAND [ARG]...
//
// LOG receives one line per call, in the order the calls are made:
//   WHO CALL LENGTH
// WHO is "main" for the program's first thread and "thread" for any other, CALL one of mmap, munmap, mprotect,
// madvise, mremap and brk, LENGTH the call's length argument ("-" for brk). The calls themselves run
// unchanged. Exits with COMMAND's status; 125 on a usage or log error.
#include <sys/syscall.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model_cli.h"
#include "tracer.h"

namespace {

// clang-format off
const struct {
    long nr;
    const char* name;
} kCalls[] = {
    {SYS_mmap,     "mmap"},
    {SYS_munmap,   "munmap"},
    {SYS_mprotect, "mprotect"},
    {SYS_madvise,  "madvise"},
    {SYS_mremap,   "mremap"},
    {SYS_brk,      "brk"},
};
// clang-format on

class MapLog : public model_cli::LogModel {
public:
    using LogModel::LogModel;
    std::vector<long> syscalls() override {
        std::vector<long> nrs;
        for (const auto& c : kCalls) nrs.push_back(c.nr);
        return nrs;
    }
    bool syscall_entry(tracer::Session& s, tracer::Syscall& sc) override {
        for (const auto& c : kCalls) {
            if (c.nr != sc.nr) continue;
            log_line(s, sc, std::string(c.name) + " " + (sc.nr == SYS_brk ? "-" : std::to_string(sc.args[1])));
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    return model_cli::run_logging(argc, argv, "usage: maplog LOG -- COMMAND [ARG]...\n",
                                  [](FILE* log) { return std::make_unique<MapLog>(log); });
}
