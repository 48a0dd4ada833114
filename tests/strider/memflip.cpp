// strider_memflip: a memory fault stand-in. Runs a program under the tracer and, when the program prints its
// first summary line for pass 0 ("iter 0 with"), flips bit 16 of one word of the region that the program
// announced with its "Addr is:" line, as a failing memory cell would between a write pass and its verify pass.
// Usage: strider_memflip PAGE WORD PROGRAM [ARGUMENTS...]; exits with the program's status.
#include "tracer.h"

#include <sys/syscall.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class flip_model : public tracer::Model {
public:
    flip_model(uint64_t page, uint64_t word) : offset_(page * 4096 + word * 4) {}
    void mmio_read(tracer::Session&, int, uint64_t, unsigned, uint8_t*) override {}
    void mmio_write(tracer::Session&, int, uint64_t, unsigned, const uint8_t*) override {}
    std::vector<long> syscalls() override { return {SYS_write}; }

    bool syscall_entry(tracer::Session& s, tracer::Syscall& sc) override {
        if (sc.nr != SYS_write || sc.args[0] != 1 || flipped_) return false;
        std::string text(std::min<uint64_t>(sc.args[2], 4096), '\0');
        if (!s.read_mem(sc.args[1], text.data(), text.size())) return false;
        size_t at = text.find("Addr is:  0x");
        if (at != std::string::npos) base_ = std::strtoull(text.c_str() + at + 10, nullptr, 16);
        if (base_ != 0 && text.find("iter 0 with") != std::string::npos) {
            uint32_t word = 0;
            if (s.read_mem(base_ + offset_, &word, sizeof word)) {
                word ^= 1u << 16;
                flipped_ = s.write_mem(base_ + offset_, &word, sizeof word);
            }
        }
        return false;
    }

private:
    uint64_t offset_;
    uint64_t base_ = 0;
    bool flipped_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s PAGE WORD PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 125;
    }
    flip_model model(std::strtoull(argv[1], nullptr, 0), std::strtoull(argv[2], nullptr, 0));
    tracer::Session session;
    return session.run(std::vector<std::string>(argv + 3, argv + argc), model);
}
