// The stand-in NVMe controller: a scenario of Identify data, features, log pages and injected faults,
// answering a traced program's NVMe ioctls and logging every command.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tracer.h"

namespace nvmemodel {

// An injected fault: an ioctl error (errno) or a completion status for one opcode (and feature/log id),
// from the matching command after the first `after` ones on.
struct Fault {
    int opcode;     // admin opcode
    int id;         // cdw10 low byte to match, -1 for any
    int err;        // ioctl fails with this errno when non-zero
    int status;     // else the command completes with this status
    int after = 0;  // matching commands that still succeed first
};

// A log page entry placed at an offset of the page.
struct LogEntry {
    uint32_t offset, length, key;
    uint64_t value;
};

// Everything a scenario file describes.
struct Scenario {
    uint32_t nsid = 1;
    unsigned pci[5] = {0x8086, 0x0953, 0x8086, 0x3702, 0x010802};  // vendor device subvendor subdevice class
    std::string address = "0000:3b:00.0";
    std::vector<std::string> pci_missing;  // sysfs attributes the PCI function lacks
    std::string serial = "SERIAL0001", model = "Model One";
    uint16_t cntlid = 1;
    uint64_t tnvmcap[2] = {0, 0};
    uint64_t ncap = 0;
    struct Lbaf {
        uint16_t ms;
        uint8_t lbads, rp;
    };
    std::vector<Lbaf> lbaf;
    uint8_t flbas = 0;
    uint8_t eui64[8] = {};
    std::map<int, uint32_t> feature_result;            // Get Features completion dword 0 by id
    std::map<int, std::vector<uint8_t>> feature_data;  // Get Features data by id
    std::map<int, uint64_t> feature_clamp;             // Set Features caps the data word at byte 4
    std::map<int, std::vector<LogEntry>> logs;         // log pages by id
    std::vector<Fault> faults;
    int fail_id = 0;            // errno of NVME_IOCTL_ID, 0 = answer nsid
    int fail_rrpart = 0;        // errno of BLKRRPART
    std::string uname_release;  // kernel release reported by uname, "" = real
};

// Parses a scenario text; false with a message in err on a bad line.
bool parse_scenario(const std::string& text, Scenario& sc, std::string& err);

// Identify Controller and Identify Namespace images of the scenario.
std::vector<uint8_t> ctrl_image(const Scenario& sc);
std::vector<uint8_t> ns_image(const Scenario& sc);

// The model run through the tracer.
class NvmeModel : public tracer::Model {
public:
    NvmeModel(Scenario sc, FILE* log) : sc_(std::move(sc)), log_(log) {}
    void mmio_read(tracer::Session&, int, uint64_t, unsigned, uint8_t*) override {}
    void mmio_write(tracer::Session&, int, uint64_t, unsigned, const uint8_t*) override {}
    std::vector<long> syscalls() override;
    bool syscall_entry(tracer::Session& s, tracer::Syscall& sc) override;

private:
    long admin(tracer::Session& s, uint64_t addr);
    const Fault* fault_for(int opcode, uint32_t cdw10);

    Scenario sc_;
    FILE* log_;
};

}  // namespace nvmemodel
