// USB controllers of the hypervisor's virtual boot device: finding them, taking them from their Linux
// drivers (unbind), giving them back (bind), and a signal handler that gives them back on interruption.
#pragma once
#include <csignal>
#include <cstddef>
#include <string>
#include <vector>

// Number of driver slots (one per controller position).
constexpr int VFD_SLOTS = 64;
// Longest driver name a slot holds.
constexpr size_t VFD_NAME_MAX = 8;
// Longest controller address (domain:bus:device.function).
constexpr size_t VFD_ADDR_MAX = 12;
// Size of the address list text buffer.
constexpr size_t VFD_LIST_SIZE = 768;

// Modes of the lookups and of vfd_bind_unbind.
constexpr int VFD_BIND = 0;
constexpr int VFD_UNBIND = 1;

// Directory of the PCI drivers in sysfs.
constexpr const char* VFD_DRIVERS_DIR = "/sys/bus/pci/drivers";

// One driver name per controller position; empty = not known yet.
using vfd_slots_t = char[VFD_SLOTS][VFD_NAME_MAX + 1];

// The process's driver slots.
extern vfd_slots_t vfd_driver_slots;

// First characters of the controller address at which the last unbind or bind failed.
extern char vfd_error_addr[VFD_ADDR_MAX + 1];

// Runs the fixed SMBIOS listing command into a VFD_LIST_SIZE buffer; 0 success, -1 failure.
int get_vfd_controllers_pci_address(char* buf);

// Finds the driver of a controller (mode 1: now, in sysfs; mode 0: before, in the kernel log) into the
// slot; 0 found, -1 the lookup cannot be run or the name does not fit, -2 none found.
int get_vfd_controller_type(const char* addr, char* slot, int mode);

// Unbinds (mode 1) or binds (mode 0) every listed controller; 0 success, else the negative code of a
// failed listing or lookup (a bind or unbind file that cannot be written is reported on standard error
// and does not change the result).
int vfd_bind_unbind(int mode, vfd_slots_t slots);

// vfd_bind_unbind in mode 1: 0 success, 1 failure.
int vfd_unbind_controllers(vfd_slots_t slots);

// vfd_bind_unbind in mode 0: 0 success, 1 failure.
int vfd_rebind_controllers(vfd_slots_t slots);

// 0 when FORCE is exactly "yes" or "YES", else 1.
int vfd_not_forced();

// Stores the k-th name of a comma-separated list in slot k of vfd_driver_slots (null: nothing); a name
// longer than a slot is reported and cut to VFD_NAME_MAX characters.
void parse_vfd_driver_list(const char* list);

// Exit status of a run ended by one of VFD_HANDLED_SIGNALS.
constexpr int VFD_EXIT_INTERRUPTED = 1;

// The signals that end a run through the handler, in the order it is installed for them: the three of an
// interruption, then a hang-up of the terminal and a write to a pipe that nobody reads, which would otherwise
// end the process with the controllers still taken.
inline constexpr int VFD_HANDLED_SIGNALS[] = {SIGQUIT, SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Gives the controllers back and ends the process (VFD_EXIT_INTERRUPTED) on each of VFD_HANDLED_SIGNALS.
void vfd_signal_handler(int sig);

// Prepares what the handler needs (its own register mapping; when it cannot be made the process ends with
// HWI_EXIT_MMAP_FAILED) and installs it for VFD_HANDLED_SIGNALS (those that the process does not ignore).
void vfd_install_signal_handlers(void (*handler)(int));

// The addresses of an address list text: the words before its first comma, split at blanks.
std::vector<std::string> vfd_list_addresses(const char* text);

// Driver named in a kernel-log line that holds the address and "deregistered"; empty when none.
std::string vfd_driver_in_log_line(const std::string& line, const std::string& addr);

// 1 when a driver name is a single path component (not empty, no "/", not "." or ".."), else 0.
int vfd_name_usable(const char* name);

// Stores a driver name in a slot; 0, or -1 (slot unchanged, reported on standard error) when it is longer
// than VFD_NAME_MAX.
int vfd_store_name(char* slot, const std::string& name);
