// The guest's side of the hwi device model: the PCI drivers' bind and unbind files in sysfs, the kernel
// log lines they cause, and signals delivered to the tool at a chosen register store.
//
// Scenario lines (numbers in C notation):
//   driver NAME [ADDR]...          a PCI driver directory /sys/bus/pci/drivers/NAME holding the listed
//                                  controllers, with its bind and unbind files
//   driver-fails NAME bind|unbind ERRNO
//                                  writes to that file of the driver fail with the error number
//   signal SIG on W OFF VALUE [NTH]
//                                  the NTH (default 1) store of VALUE to register OFF is answered and the
//                                  tool then resumes with the signal SIG pending
// A write to a bind or unbind file is answered by the model while the tool is stopped, so it is logged
// in order with the register accesses ("unbind NAME ADDR = RESULT"); it moves the controller's entry as
// the kernel would, and an unbind appends a "deregistered" line to the kernel log file named by the
// environment variable MARROW_KMSG (which the dmesg stub prints).
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "scenario.h"
#include "tracer.h"

namespace hwimodel {

// Creates the drivers' directories of the scenario below the fixture's PCI tree; false on failure.
bool prepare_drivers(const Scenario& sc, const std::string& pci_dir, std::string* err);

class GuestSide {
public:
    // Takes the scenario lines it knows; false with err on a malformed one of them.
    bool parse(const std::vector<std::string>& extra, std::string* err);
    // A register store of the tool (already logged): delivers a planned signal.
    void after_store(tracer::Session& s, uint64_t off, uint64_t value, FILE* log);
    // A write system call of the tool: true when it went to a bind or unbind file and was answered.
    bool on_write(tracer::Session& s, tracer::Syscall& sc, FILE* log);

private:
    struct SignalPlan {
        int sig;
        uint64_t off, value, nth, seen;
    };
    long bind_unbind(const std::string& driver, bool unbind, const std::string& addr, uint64_t now_s);

    std::map<std::pair<std::string, bool>, int> fails_;  // (driver, unbind) -> errno
    std::vector<SignalPlan> signals_;
    unsigned buses_ = 0;
};

}  // namespace hwimodel
