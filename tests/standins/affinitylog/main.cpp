// affinitylog: runs a program under the tracer and records every sched_setaffinity call of its threads.
//
//   affinitylog LOG -- COMMAND [ARG]...
//
// LOG receives one line per call, in the order the calls return:
//   WHO MASK_BYTES CPUS RESULT
// WHO is "main" for the program's first thread and "thread" for any other, CPUS the CPU list of the mask
// in the kernel's list syntax ("-" for an empty or unreadable mask), RESULT the call's return value.
// The calls themselves run unchanged. Exits with COMMAND's status; 125 on a usage or log error.
#include <sys/syscall.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model_cli.h"
#include "tracer.h"

namespace {

class AffinityLog : public model_cli::LogModel {
public:
    using LogModel::LogModel;
    std::vector<long> syscalls() override { return {SYS_sched_setaffinity}; }
    void syscall_exit(tracer::Session& s, const tracer::Syscall& sc, long result) override {
        if (sc.nr != SYS_sched_setaffinity) return;
        size_t bytes = size_t(sc.args[1]);
        std::vector<unsigned char> mask(bytes <= 65536 ? bytes : 0);
        bool read = !mask.empty() && s.read_mem(sc.args[2], mask.data(), mask.size());
        std::string cpus = read ? model_cli::cpu_list(mask.data(), mask.size(), "-") : "-";
        log_line(s, sc, std::to_string(bytes) + " " + cpus + " " + std::to_string(result));
    }
};

}  // namespace

int main(int argc, char** argv) {
    return model_cli::run_logging(argc, argv, "usage: affinitylog LOG -- COMMAND [ARG]...\n",
                                  [](FILE* log) { return std::make_unique<AffinityLog>(log); });
}
