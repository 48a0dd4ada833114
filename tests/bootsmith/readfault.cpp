// bootsmith_readfault: a failing-disk stand-in. Runs a program under the tracer and answers one chosen read
// of one chosen file with an error, as a medium that fails part-way through would.
// Usage: bootsmith_readfault PATTERN OPEN READ ERRNO|sigN PROGRAM [ARGUMENTS...]
//   The descriptor of the OPEN-th opening (from 1) of a path that contains PATTERN has its READ-th read
//   (read, pread64, readv, preadv, preadv2; from 1) answered with -ERRNO; with sigN instead that read runs
//   and the program gets signal N with it (as a user's kill in the middle of the copy would). In-kernel copies from
//   that descriptor (copy_file_range, sendfile, splice) are answered with EOPNOTSUPP, as on a file system that cannot
//   do them, so that the program's plain reads carry the data. Exits with the program's status.
#include "tracer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

class read_fault_model : public tracer::Model {
public:
    read_fault_model(std::string pattern, long open_no, long read_no, long err, int sig)
        : pattern_(std::move(pattern)), open_no_(open_no), read_no_(read_no), err_(err), sig_(sig) {}
    void mmio_read(tracer::Session&, int, uint64_t, unsigned, uint8_t*) override {}
    void mmio_write(tracer::Session&, int, uint64_t, unsigned, const uint8_t*) override {}
    std::vector<long> syscalls() override {
        return {SYS_openat,  SYS_close,           SYS_read,     SYS_pread64, SYS_readv, SYS_preadv,
                SYS_preadv2, SYS_copy_file_range, SYS_sendfile, SYS_splice};
    }

    bool syscall_entry(tracer::Session& s, tracer::Syscall& sc) override {
        if (sc.nr == SYS_close) {
            chosen_.erase(long(sc.args[0]));
            return false;
        }
        bool copy = sc.nr == SYS_copy_file_range || sc.nr == SYS_splice;
        long fd = long(sc.nr == SYS_sendfile ? sc.args[1] : sc.args[0]);
        if (sc.nr == SYS_openat || !chosen_.count(fd)) return false;
        if (copy || sc.nr == SYS_sendfile) {
            sc.result = -EOPNOTSUPP;
            return true;
        }
        if (++reads_ != read_no_) return false;
        if (sig_) {
            // Made pending for the thread itself: delivered as the read returns.
            syscall(SYS_tgkill, s.pid(), sc.tid, sig_);
            return false;
        }
        sc.result = -err_;
        return true;
    }

    void syscall_exit(tracer::Session& s, const tracer::Syscall& sc, long result) override {
        if (sc.nr != SYS_openat || result < 0) return;
        chosen_.erase(result);
        if (path_of(s, sc.args[1]).find(pattern_) == std::string::npos) return;
        if (++opens_ == open_no_) chosen_.insert(result);
    }

private:
    static std::string path_of(tracer::Session& s, uint64_t addr) {
        std::string path;
        char c = 0;
        while (path.size() < 4096 && s.read_mem(addr + path.size(), &c, 1) && c) path += c;
        return path;
    }

    std::string pattern_;
    long open_no_, read_no_, err_;
    int sig_;
    long opens_ = 0, reads_ = 0;
    std::set<long> chosen_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: %s PATTERN OPEN READ ERRNO|sigN PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 125;
    }
    bool sig = strncmp(argv[4], "sig", 3) == 0;
    long n = strtol(argv[4] + (sig ? 3 : 0), nullptr, 0);
    read_fault_model model(argv[1], strtol(argv[2], nullptr, 0), strtol(argv[3], nullptr, 0), sig ? 0 : n,
                           sig ? int(n) : 0);
    tracer::Session session;
    return session.run(std::vector<std::string>(argv + 5, argv + argc), model);
}
