// nvmemodel: the stand-in for an NVMe controller behind a namespace block device.
//
//   nvmemodel prepare SCENARIO BLOCKDEV DIR   writes DIR/block, a tree for /sys/dev/block in which BLOCKDEV's
//                                             device/device is the scenario's PCI function
//   nvmemodel run SCENARIO LOG -- COMMAND [ARG]...
//                                             runs COMMAND under the tracer with the controller model
//                                             answering its NVMe ioctls; LOG receives one line per command
//
// Scenario lines (numbers in C notation, "#" starts a comment):
//   nsid N                        namespace id answered to NVME_IOCTL_ID
//   pci VEN DEV SUBVEN SUBDEV CLASS ADDRESS   PCI ids (hexadecimal) and the function's directory name
//   pci_missing NAME              leave the sysfs attribute NAME out
//   serial TEXT / model TEXT / cntlid N / tnvmcap LOW [HIGH]   Identify Controller fields
//   ncap N / lbaf MS LBADS RP (repeated) / flbas N / eui64 HEX16 Identify Namespace fields; Format NVM
//                                 takes format index bits 4-5 from cdw10 bits 12-13 and FLBAS carries
//                                 them in bits 5-6, which name the format in use only when the index
//                                 they form is one of the scenario's formats
//   feature FID RESULT            Get Features completion dword 0
//   feature_data FID OFFSET U64   Get Features data word; Set Features replaces the data
//   feature_clamp FID MAX         Set Features caps the data word at byte 4
//   log_entry LID OFFSET LEN KEY VALUE   a length/key/value entry in a log page
//   fail OPCODE ERRNO [ID [AFTER]]     the ioctl fails (ID: cdw10 low byte to match, -1 any; AFTER:
//                                      matching commands that succeed before the fault applies)
//   status OPCODE STATUS [ID [AFTER]]  the command completes with a status
//   fail_id ERRNO / fail_rrpart ERRNO    NVME_IOCTL_ID or BLKRRPART fails
//   uname RELEASE                 kernel release that uname reports
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "model_cli.h"
#include "nvme_model.h"
#include "tracer.h"

namespace {

using model_cli::write_text;

const char kUsage[] =
    "usage: nvmemodel prepare SCENARIO BLOCKDEV DIR\n"
    "       nvmemodel run SCENARIO LOG -- COMMAND [ARG]...\n";

bool load(const char* path, nvmemodel::Scenario& sc) {
    std::ifstream in(path);
    if (!in) return fprintf(stderr, "nvmemodel: cannot read %s\n", path), false;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string err;
    if (!nvmemodel::parse_scenario(ss.str(), sc, err))
        return fprintf(stderr, "nvmemodel: %s: %s\n", path, err.c_str()), false;
    return true;
}

int prepare(const nvmemodel::Scenario& sc, const char* blockdev, const std::string& dir) {
    struct stat st;
    if (stat(blockdev, &st) != 0 || !S_ISBLK(st.st_mode))
        return fprintf(stderr, "nvmemodel: %s: no block device\n", blockdev), 1;
    char node[64];
    snprintf(node, sizeof node, "%u:%u", major(st.st_rdev), minor(st.st_rdev));
    const std::string block = dir + "/block", fn = dir + "/pci/" + sc.address, ctrl = block + "/" + node + "/device";
    for (const std::string& d : {dir, block, dir + "/pci", fn, block + "/" + node, ctrl})
        if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) return perror(d.c_str()), 1;
    // Absolute target: the tree is bound over /sys/dev/block, where a relative one would not resolve.
    char* real = realpath(fn.c_str(), nullptr);
    if (!real) return perror(fn.c_str()), 1;
    int linked = symlink(real, (ctrl + "/device").c_str());
    free(real);
    if (linked != 0) return perror("symlink"), 1;
    const char* names[] = {"vendor", "device", "subsystem_vendor", "subsystem_device", "class"};
    for (int i = 0; i < 5; ++i) {
        bool missing = false;
        for (const auto& m : sc.pci_missing) missing |= m == names[i];
        if (missing) continue;
        char v[32];
        snprintf(v, sizeof v, i == 4 ? "0x%06x\n" : "0x%04x\n", sc.pci[i]);
        if (!write_text(fn + "/" + names[i], v)) return perror(names[i]), 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return model_cli::usage(kUsage);
    nvmemodel::Scenario sc;
    if (!load(argv[2], sc)) return 125;
    if (strcmp(argv[1], "prepare") == 0 && argc == 5) return prepare(sc, argv[3], argv[4]);
    if (strcmp(argv[1], "run") != 0 || argc < 6 || strcmp(argv[4], "--") != 0) return model_cli::usage(kUsage);
    FILE* log = fopen(argv[3], "we");
    if (!log) return perror(argv[3]), 125;
    nvmemodel::NvmeModel model(sc, log);
    tracer::Session session;
    int status = session.run(std::vector<std::string>(argv + 5, argv + argc), model);
    fclose(log);
    return status;
}
