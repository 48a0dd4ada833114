/*
 * Wraps the device model for tests: the constructor writes the scenario into a private directory
 * and builds the fixture with hwimodel prepare, and run starts the tool in the testbed, with the
 * fixture's PCI tree at /sys/bus/pci and its mem file as /dev/mem, under hwimodel run, which
 * writes regs.log for log and log_lines to read.
 */
#include "hwirig.h"

#include <sys/stat.h>

#include <cstdlib>

#include <sstream>

namespace hwirig {

Rig::Rig(const std::string& scenario) {
    tsupport::write_file(dir_ / "scenario.conf", scenario);
    mkdir((dir_ / "work").c_str(), 0755);
    auto r = tsupport::run({tsupport::bin("hwimodel"), "prepare", dir_ / "scenario.conf", dir_ / "fixture"});
    // A failed prepare marks the test failed, but construction goes on.
    if (r.status != 0) ADD_FAILURE() << "hwimodel prepare failed: " << r.err;
}

tsupport::RunResult Rig::run(const std::vector<std::string>& argv, const tsupport::RunOptions& opt,
                             const std::vector<std::string>& testbed_args) {
    std::vector<std::string> cmd = {tsupport::bin("testbed"),
                                    "--bind",
                                    dir_ / "fixture/pci" + ":/sys/bus/pci",
                                    "--devmem",
                                    dir_ / "fixture/mem",
                                    "--cwd",
                                    workdir(),
                                    "--path",
                                    tsupport::stub_dir()};
    cmd.insert(cmd.end(), {"--env", "MARROW_KMSG=" + dir_ / "kmsg"});
    // Extra testbed options go before the -- that starts the model's command line.
    cmd.insert(cmd.end(), testbed_args.begin(), testbed_args.end());
    cmd.insert(cmd.end(), {"--", tsupport::bin("hwimodel"), "run", dir_ / "scenario.conf", dir_ / "regs.log", "--"});
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    return tsupport::run(cmd, opt);
}

std::string Rig::log() const { return tsupport::read_file(dir_ / "regs.log"); }

std::vector<std::string> Rig::log_lines(const std::string& prefix) const {
    std::vector<std::string> out;
    std::istringstream in(log());
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

}  // namespace hwirig
