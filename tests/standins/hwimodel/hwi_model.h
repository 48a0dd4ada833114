// The hwi device model: answers the register accesses of a firmware tool as the hypervisor would,
// from a scenario, and records every access in order.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fw_engine.h"
#include "guest_side.h"
#include "scenario.h"
#include "tracer.h"

namespace hwimodel {

class HwiModel : public tracer::Model {
public:
    // The model logs to log (one line per register access and per chosen system call).
    HwiModel(const Scenario& sc, FILE* log) : sc_(sc), log_(log) {}
    ~HwiModel() override;

    // Opens /dev/mem, maps the register region and the data window, and loads the scenario's registers.
    bool open_memory(std::string* err);

    int trap_mapping(tracer::Session& s, dev_t dev, ino_t ino, uint64_t file_offset, uint64_t length) override;
    void mmio_read(tracer::Session& s, int region, uint64_t offset, unsigned width, uint8_t* out) override;
    void mmio_write(tracer::Session& s, int region, uint64_t offset, unsigned width, const uint8_t* data) override;
    std::vector<long> syscalls() override;
    bool syscall_entry(tracer::Session& s, tracer::Syscall& sc) override;
    void syscall_exit(tracer::Session& s, const tracer::Syscall& sc, long result) override;

    // After the tool ended: writes the firmware sections' dump, when the scenario asks for one.
    bool finish(std::string* err) { return fw_.finish(err); }

private:
    // Value a load of the register at off yields.
    uint64_t read_reg(tracer::Session& s, uint64_t off, unsigned width);
    // Effect of a store to the register at off.
    void write_reg(tracer::Session& s, uint64_t off, unsigned width, uint64_t value);
    void log_access(char dir, uint64_t off, unsigned width, const uint8_t* bytes);

    const Scenario& sc_;
    FILE* log_;
    int mem_fd_ = -1;
    dev_t mem_dev_ = 0;
    ino_t mem_ino_ = 0;
    Resource bar0_{}, window_res_{};
    uint8_t* regs_ = nullptr;
    uint8_t* window_ = nullptr;
    std::vector<uint64_t> region_base_;  // register-region offset of each trapped mapping's first byte
    FwEngine fw_;                        // firmware sections and the command protocol
    GuestSide guest_;                    // drivers' bind and unbind files, planned signals
    std::vector<uint64_t> fault_calls_;  // calls seen so far of each scenario fault's system call
};

}  // namespace hwimodel
