// Test rig: runs a tool inside the testbed with the hwi device model answering its register accesses.
#pragma once
#include <string>
#include <vector>

#include "proc.h"

namespace hwirig {

class Rig {
public:
    // A rig for one scenario (the text of a scenario file).
    explicit Rig(const std::string& scenario);

    // Runs the command (argv[0] is a path) under the model; the tool's working directory is workdir().
    tsupport::RunResult run(const std::vector<std::string>& argv, const tsupport::RunOptions& opt = {},
                            const std::vector<std::string>& testbed_args = {});

    // The register access log of the last run.
    std::string log() const;

    // The log lines that start with the given prefix (for example "W " or "R 0x0b8").
    std::vector<std::string> log_lines(const std::string& prefix = "") const;

    // The tool's working directory (outside the namespace).
    std::string workdir() const { return dir_ / "work"; }

    // A path in the rig's private directory.
    std::string path(const std::string& name) const { return dir_ / name; }

private:
    tsupport::TempDir dir_;
};

}  // namespace hwirig
