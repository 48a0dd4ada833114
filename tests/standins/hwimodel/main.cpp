// hwimodel: the stand-in for the hypervisor's hwi device.
//
//   hwimodel prepare SCENARIO DIR   writes DIR/pci (a tree for /sys/bus/pci) and DIR/mem (for /dev/mem)
//   hwimodel run SCENARIO LOG -- COMMAND [ARG]...
//                                   runs COMMAND under the tracer with the device model answering its
//                                   register accesses; LOG receives one line per access; exits with
//                                   COMMAND's status
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "guest_side.h"
#include "hwi_model.h"
#include "model_cli.h"
#include "scenario.h"
#include "tracer.h"

namespace {

using model_cli::write_text;

const char kUsage[] = "usage: hwimodel prepare SCENARIO DIR | hwimodel run SCENARIO LOG -- COMMAND [ARG]...\n";

// Builds the fixture: a PCI tree with devices, drivers and hw directories, and a sparse mem file
// large enough for every device resource. A device with link gets its real directory under hw and
// a symlink under devices, otherwise a plain directory under devices.
int prepare(const hwimodel::Scenario& sc, const std::string& dir) {
    std::string pci = dir + "/pci";
    mkdir(dir.c_str(), 0755);
    mkdir(pci.c_str(), 0755);
    mkdir((pci + "/devices").c_str(), 0755);
    mkdir((pci + "/drivers").c_str(), 0755);
    mkdir((pci + "/hw").c_str(), 0755);
    uint64_t mem_size = 1 << 20;
    for (const auto& d : sc.devices) {
        std::string hw = pci + "/hw/" + d.entry;
        std::string entry = pci + "/devices/" + d.entry;
        if (d.link) {
            mkdir(hw.c_str(), 0755);
            if (symlink(("../hw/" + d.entry).c_str(), entry.c_str()) != 0) return perror(entry.c_str()), 1;
        } else {
            hw = entry;
            mkdir(hw.c_str(), 0755);
        }
        std::string res;
        for (const auto& r : d.resources) {
            char line[80];
            snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n", (unsigned long long)r.start,
                     (unsigned long long)r.end, (unsigned long long)r.flags);
            res += line;
            // Resources starting at 0 do not grow the file, and the size never drops below 1 MiB.
            if (r.start && r.end + 1 > mem_size) mem_size = r.end + 1;
        }
        std::string config(d.config_size, '\0');
        // The revision goes to config bytes 8 and 9, low byte first; a shorter config stays all
        // zero.
        if (d.config_size > 9) {
            config[8] = char(d.revision & 0xFF);
            config[9] = char(d.revision >> 8);
        }
        if (!write_text(hw + "/vendor", d.vendor) || !write_text(hw + "/device", d.device) ||
            !write_text(hw + "/resource", res) || !write_text(hw + "/config", config))
            return perror(hw.c_str()), 1;
    }
    std::string err;
    if (!hwimodel::prepare_drivers(sc, pci, &err)) return fprintf(stderr, "hwimodel: %s\n", err.c_str()), 1;
    // Rounds up to a 4096-byte page: an end of 0x100000 needs 0x100001 bytes, stored as 0x101000.
    mem_size = (mem_size + 4095) & ~uint64_t(4095);
    int fd = open((dir + "/mem").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, off_t(mem_size)) != 0) return perror("mem"), 1;
    close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return model_cli::usage(kUsage);
    std::string mode = argv[1];
    hwimodel::Scenario sc;
    std::string err;
    // The scenario is parsed before the mode is checked; setup errors exit 125, apart from the
    // command's own status.
    if (!hwimodel::parse_scenario(argv[2], &sc, &err)) {
        fprintf(stderr, "hwimodel: %s\n", err.c_str());
        return 125;
    }
    if (mode == "prepare" && argc == 4) return prepare(sc, argv[3]);
    // run needs the -- and at least one command word.
    if (mode != "run" || argc < 6 || strcmp(argv[4], "--") != 0) return model_cli::usage(kUsage);
    // The e flag opens the log close-on-exec, so the traced command does not inherit it.
    FILE* log = fopen(argv[3], "we");
    if (!log) {
        fprintf(stderr, "hwimodel: %s: %s\n", argv[3], strerror(errno));
        return 125;
    }
    hwimodel::HwiModel model(sc, log);
    if (!model.open_memory(&err)) {
        fprintf(stderr, "hwimodel: %s\n", err.c_str());
        return 125;
    }
    std::vector<std::string> cmd(argv + 5, argv + argc);
    tracer::Session session;
    int status = session.run(cmd, model);
    fclose(log);
    // The dump is written only after the command ended, from the final section contents; its
    // failure replaces the command's status with 125.
    if (!model.finish(&err)) {
        fprintf(stderr, "hwimodel: %s\n", err.c_str());
        return 125;
    }
    return status;
}
