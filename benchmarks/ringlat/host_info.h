// ringlat's queries of the machine, most through shell commands: the report header's host name and version
// text, and the system figures of the version and control tools.
#pragma once

// Runs a command through the shell and captures its output (one line, or all of it) in buf.
// Returns 0, or 1 when the shell cannot be started (message printed).
int get_cmd_string(const char* cmd, char* buf, int size, int one_line);

// Host name up to its first '-' or '_'; empty when the command prints nothing.
const char* get_host();

// Whole output of the product's version tool.
const char* get_tulm_longversion();

// Board count from the control tool; exits with status 1 when it gives none.
int get_num_boards();

// Kernel release.
const char* get_kernel();

// Hypervisor version number from the version tool.
const char* get_tulmversion();

// Processor model name.
const char* get_cpu_string();

// Total memory as the version tool reports it.
const char* get_tulm_total_memory();

// System memory as the version tool reports it.
const char* get_tulm_memory();

// Processor sockets from the version tool; exits with status 1 when it gives none.
int get_sockets();

// Cores per socket times threads per core from the version tool; exits with status 1 when unreadable.
int get_cores();

// Hardware threads of the machine as the version tool reports them.
int get_tulm_cpus();

// Configured processors as the C library counts them.
int get_cpus();
