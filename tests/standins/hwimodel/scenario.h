// Scenario files of the hwi device model: the PCI devices to present in sysfs and the register state.
//
// Line syntax ('#' starts a comment; values are numbers in C notation or "quoted" texts with C escapes):
//   device ENTRY            starts a PCI device; ENTRY is its name in /sys/bus/pci/devices
//     vendor VALUE          content of its "vendor" file (a number is written as "0x%04x\n", a text as is)
//     device-id VALUE       content of its "device" file, likewise
//     revision N            configuration bytes 8 and 9 (little-endian 16-bit)
//     config-size N         size of the "config" file (default 256)
//     resource S E F        one line of the "resource" file (hexadecimal start, end, flags)
//     kind link|dir         the entry is a symbolic link (default) or a plain directory
//   reg OFF VALUE [WIDTH]   initial register content at a register-region offset (width 1, 2, 4 or 8; default 4)
//   string OFF "TEXT"       text and a NUL at a register-region offset
//   media VALUE             what the length register reads while no command runs (default 0)
//   affinity-errno N        sched_setaffinity fails with this error number
//   no-tmpfile              the file systems cannot make unnamed files: opens with O_TMPFILE fail with
//                           EOPNOTSUPP
//   syscall-fail NR N ERRNO the N-th call (from 1) of system call number NR fails with ERRNO, as a failing
//                           disk would answer it
//   syscall-fail NR N ERRNO arg I VALUE
//                           the same, counting only the calls whose argument I (from 0) is VALUE
//   syscall-fail NR N ERRNO file "PATH"
//                           the same, counting only the calls whose first argument is a descriptor open on PATH
//   syscall-signal NR N SIG the N-th call of system call number NR runs with the signal SIG made pending for
//                           the calling thread just before it (delivered as it returns, unless blocked)
// Firmware sections, scripted command answers and the access lock: see fw_engine.h.
// The first device is the one the model emulates: its first three non-empty regions are the register
// region, an unused region and the firmware data window.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace hwimodel {

struct Resource {
    uint64_t start = 0, end = 0, flags = 0;
};

struct Device {
    std::string entry;
    std::string vendor = "0x4e2c\n";
    std::string device = "0x1010\n";
    uint16_t revision = 9;
    unsigned config_size = 256;
    std::vector<Resource> resources;
    bool link = true;
};

struct RegInit {
    uint64_t offset = 0;
    std::string bytes;
};

// One system call answered with an error, or run with a signal made pending.
struct SyscallFault {
    long nr = 0;
    uint64_t nth = 0;
    int err = 0;         // the error it fails with; 0 when it runs
    int sig = 0;         // the signal made pending before it runs
    int arg = -1;        // the argument that picks the calls counted; -1 for all calls
    uint64_t value = 0;  // its value
    std::string file;    // when not empty: only the calls on a descriptor open on this path are counted
};

struct Scenario {
    std::vector<Device> devices;
    std::vector<RegInit> regs;
    uint32_t media = 0;
    int affinity_errno = 0;
    bool no_tmpfile = false;
    std::vector<SyscallFault> faults;
    std::vector<std::string> extra;  // lines the base parser does not know, for model extensions
};

// Parses a scenario file; on error fills err and returns false.
bool parse_scenario(const std::string& path, Scenario* out, std::string* err);

// Splits a line into words; quoted words are unescaped. False on a malformed quote.
bool split_words(const std::string& line, std::vector<std::string>* words);

// Value of a number in C notation; false when the text is not one.
bool parse_number(const std::string& s, uint64_t* v);

// The first three non-empty regions of a device, in file order.
std::vector<Resource> mapped_regions(const Device& d);

}  // namespace hwimodel
