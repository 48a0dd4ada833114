// ringlat's queries of the machine, most through shell commands: the report header's host name and version
// text, and the system figures of the version and control tools. Each query gives its answer through its
// argument; its result ends the run when the shell cannot be started or a figure cannot be read.
#pragma once

#include "ringlat_status.h"

// Runs a command through the shell and captures its output (one line, or all of it) in buf.
step_result get_cmd_string(const char* cmd, char* buf, int size, int one_line);

// Host name up to its first '-' or '_'; empty when the command prints nothing.
step_result get_host(const char*& host);

// Whole output of the product's version tool.
step_result get_tulm_longversion(const char*& text);

// Board count from the control tool.
step_result get_num_boards(int& boards);

// Kernel release.
step_result get_kernel(const char*& text);

// Hypervisor version number from the version tool.
step_result get_tulmversion(const char*& text);

// Processor model name.
step_result get_cpu_string(const char*& text);

// Total memory as the version tool reports it.
step_result get_tulm_total_memory(const char*& text);

// System memory as the version tool reports it.
step_result get_tulm_memory(const char*& text);

// Processor sockets from the version tool.
step_result get_sockets(int& sockets);

// Cores per socket times threads per core from the version tool.
step_result get_cores(int& cores);

// Hardware threads of the machine as the version tool reports them.
step_result get_tulm_cpus(int& cpus);

// Configured processors as the C library counts them.
int get_cpus();
