#include "vfd.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fw_protocol.h"
#include "hwi.h"
#include "hwi_exit.h"

vfd_slots_t vfd_driver_slots = {};
char vfd_error_addr[VFD_ADDR_MAX + 1] = {};

namespace {

// Lists the controllers named in the SMBIOS OEM strings of the hypervisor.
constexpr const char* VFD_LIST_COMMAND =
    "dmidecode -t 11 | sed  -e '/(system)/,/=/!d' | tr ' ' '\n' | "
    "egrep ':[0-9a-f]{2,2}:[0-9a-f]{2,2}.[0-9a-f]' | tr '\n' ' ' | sed 's/[ ]$//g' && echo ' ,'";

const char* const KNOWN_DRIVERS[] = {"xhci_hcd", "ehci-pci", "uhci_hcd"};

// What the signal handler needs, prepared before it can run: its register mapping and, for each
// controller taken from its driver, the driver's bind file and the address to write there.
struct bind_target {
    char path[sizeof("/sys/bus/pci/drivers/") + VFD_NAME_MAX + sizeof("/bind")];
    char addr[VFD_ADDR_MAX + 1];
    size_t len;
};
// The handler writes through a mapping of its own, made when it is installed: a signal may come while the
// tool's main mapping (hwi_bar) is being unmapped at the end of a run, and mapping inside a handler is not
// signal-safe.
hwi_bar_entry handler_regs = {nullptr, nullptr, 0, -1};
bind_target handler_targets[VFD_SLOTS];
volatile sig_atomic_t handler_count = 0;

void set_error_addr(const std::string& addr) {
    snprintf(vfd_error_addr, sizeof vfd_error_addr, "%.*s", int(VFD_ADDR_MAX), addr.c_str());
}

std::string control_file(const char* driver, int mode) {
    return std::string(VFD_DRIVERS_DIR) + "/" + driver + (mode == VFD_UNBIND ? "/unbind" : "/bind");
}

// Writes the address to the driver's bind or unbind file; 0 success, -1 failure (reported on standard
// error; the caller's result does not depend on it).
int write_control_file(const char* driver, int mode, const std::string& addr) {
    std::string path = control_file(driver, mode);
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? -1 : write(fd, addr.data(), addr.size());
    int err = errno;
    if (fd >= 0) close(fd);
    if (n == ssize_t(addr.size())) return 0;
    fprintf(stderr, "unable to write %s to %s: %s\n", addr.c_str(), path.c_str(),
            n < 0 ? strerror(err) : "short write");
    return -1;
}

// Remembers a controller about to be taken from its driver, for the signal handler: it is remembered
// before its unbind file is written, so that a signal right after the write still gives it back.
bool remember_unbound(const char* driver, const std::string& addr) {
    int n = handler_count;
    if (n >= VFD_SLOTS) return false;
    bind_target& t = handler_targets[n];
    std::string path = control_file(driver, VFD_BIND);
    snprintf(t.path, sizeof t.path, "%s", path.c_str());
    snprintf(t.addr, sizeof t.addr, "%s", addr.c_str());
    t.len = strlen(t.addr);
    std::atomic_signal_fence(std::memory_order_release);
    handler_count = n + 1;
    return true;
}

// Writes text to fd once, errors and short writes ignored (used from the signal handler).
void write_text_unchecked(int fd, const char* text) {
    ssize_t ignored = write(fd, text, strlen(text));
    (void)ignored;
}

int lookup_in_sysfs(const char* addr, char* slot) {
    DIR* dir = opendir(VFD_DRIVERS_DIR);
    if (!dir) {
        // Says "popen" although it is opendir that failed: kept as installed scripts match this line.
        printf("get_vfd_controller_type : popen err\n");
        return -1;
    }
    int result = -2;
    if (vfd_name_usable(addr)) {
        while (struct dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::string entry = std::string(e->d_name) + "/" + addr;
            struct stat st;
            if (fstatat(dirfd(dir), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            result = vfd_store_name(slot, e->d_name);
            break;
        }
    }
    closedir(dir);
    return result;
}

int lookup_in_kernel_log(const char* addr, char* slot) {
    FILE* p = popen("dmesg", "re");
    if (!p) {
        printf("get_vfd_controller_type : popen err\n");
        return -1;
    }
    int result = -2;
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, p)) >= 0) {
        std::string text(line, size_t(n));
        if (text.find(addr) == std::string::npos || text.find("deregistered") == std::string::npos) continue;
        std::string name = vfd_driver_in_log_line(text, addr);
        if (!name.empty()) result = vfd_store_name(slot, name);
        break;
    }
    free(line);
    pclose(p);
    return result;
}

}  // namespace

std::vector<std::string> vfd_list_addresses(const char* text) {
    std::vector<std::string> out;
    std::string s(text);
    s = s.substr(0, s.find(','));
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find(' ', i);
        if (j == std::string::npos) j = s.size();
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::string vfd_driver_in_log_line(const std::string& line, const std::string& addr) {
    if (line.find(addr) == std::string::npos || line.find("deregistered") == std::string::npos) return "";
    size_t best = std::string::npos;
    std::string name;
    for (const char* d : KNOWN_DRIVERS) {
        size_t at = line.find(d);
        if (at < best) {
            best = at;
            name = d;
        }
    }
    return name;
}

int vfd_name_usable(const char* name) {
    if (!name[0] || strchr(name, '/')) return 0;
    return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

int vfd_store_name(char* slot, const std::string& name) {
    if (name.size() > VFD_NAME_MAX) {
        fprintf(stderr, "driver name %s is longer than %zu characters\n", name.c_str(), VFD_NAME_MAX);
        return -1;
    }
    memcpy(slot, name.c_str(), name.size() + 1);
    return 0;
}

int get_vfd_controllers_pci_address(char* buf) {
    fflush(stdout);
    FILE* p = popen(VFD_LIST_COMMAND, "re");
    if (!p) {
        printf("get_vfd_controllers_pci_address : popen err\n");
        return -1;
    }
    memset(buf, 0, VFD_LIST_SIZE);
    size_t n = fread(buf, 1, VFD_LIST_SIZE - 1, p);
    pclose(p);
    if (n == 0) {
        printf("get_vfd_controllers_pci_address : fread err");
        return -1;
    }
    return 0;
}

int get_vfd_controller_type(const char* addr, char* slot, int mode) {
    if (mode == VFD_UNBIND) return lookup_in_sysfs(addr, slot);
    fflush(stdout);
    return lookup_in_kernel_log(addr, slot);
}

int vfd_bind_unbind(int mode, vfd_slots_t slots) {
    char buf[VFD_LIST_SIZE] = {};
    if (get_vfd_controllers_pci_address(buf) != 0) return -1;
    std::vector<std::string> addrs = vfd_list_addresses(buf);
    int result = 0;
    for (size_t i = 0; i < addrs.size() && i < size_t(VFD_SLOTS); ++i) {
        const std::string& addr = addrs[i];
        if (addr.size() > VFD_ADDR_MAX) {
            printf("virt pci address %s to long %d\n", addr.c_str(), int(addr.size()));
            set_error_addr(addr);
            return -1;
        }
        char* slot = slots[i];
        if (!slot[0]) {
            int r = get_vfd_controller_type(addr.c_str(), slot, mode);
            if (mode == VFD_UNBIND && r == -2) return 0;
            if (mode == VFD_UNBIND && r != 0) {
                set_error_addr(addr);
                return -1;
            }
            if (mode == VFD_BIND) result = r;
        }
        if (!vfd_name_usable(slot)) continue;
        bool remembered = mode == VFD_UNBIND && remember_unbound(slot, addr);
        if (write_control_file(slot, mode, addr) != 0 && remembered)
            handler_count = handler_count - 1;  // it stays where it was
    }
    if (mode == VFD_BIND) handler_count = 0;
    sleep(1);
    return result;
}

int vfd_unbind_controllers(vfd_slots_t slots) { return vfd_bind_unbind(VFD_UNBIND, slots) != 0 ? 1 : 0; }

int vfd_rebind_controllers(vfd_slots_t slots) { return vfd_bind_unbind(VFD_BIND, slots) != 0 ? 1 : 0; }

int vfd_not_forced() {
    const char* f = getenv("FORCE");
    if (!f || !f[0]) return 1;
    return strcmp(f, "yes") == 0 || strcmp(f, "YES") == 0 ? 0 : 1;
}

void parse_vfd_driver_list(const char* list) {
    if (!list) return;
    std::string s(list);
    int k = 0;
    size_t i = 0;
    while (i <= s.size() && k < VFD_SLOTS) {
        size_t j = s.find(',', i);
        if (j == std::string::npos) j = s.size();
        if (j > i) {
            // A name given on the command line that does not fit is reported and kept cut to the slot.
            std::string name = s.substr(i, j - i);
            if (vfd_store_name(vfd_driver_slots[k], name) != 0)
                vfd_store_name(vfd_driver_slots[k], name.substr(0, VFD_NAME_MAX));
            ++k;
        }
        i = j + 1;
    }
}

void vfd_signal_handler(int sig) {
    bool handled = false;
    for (int s : VFD_HANDLED_SIGNALS) handled = handled || s == sig;
    if (!handled) return;
    bar_write32(handler_regs, TULM_FIRMWARE_CMD, TULM_FIRMWARE_CMD_EXPOSE);
    int n = handler_count;
    for (int i = 0; i < n; ++i) {
        const bind_target& t = handler_targets[i];
        int fd = open(t.path, O_WRONLY | O_CLOEXEC);
        ssize_t w = fd < 0 ? -1 : write(fd, t.addr, t.len);
        if (fd >= 0) close(fd);
        if (w != ssize_t(t.len)) {
            write_text_unchecked(2, "unable to write ");
            write_text_unchecked(2, t.addr);
            write_text_unchecked(2, " to ");
            write_text_unchecked(2, t.path);
            write_text_unchecked(2, "\n");
        }
    }
    _exit(VFD_EXIT_INTERRUPTED);
}

void vfd_install_signal_handlers(void (*handler)(int)) {
    if (!handler_regs.addr) {
        hwi_map_regs_copy(&handler_regs);
        if (!handler_regs.addr) {
            perror("mmap");
            exit(HWI_EXIT_MMAP_FAILED);
        }
    }
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    for (int s : VFD_HANDLED_SIGNALS) sigaddset(&sa.sa_mask, s);
    // A signal the caller ignores stays ignored: it cannot end the run.
    for (int s : VFD_HANDLED_SIGNALS) {
        struct sigaction old = {};
        if (sigaction(s, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &sa, nullptr);
    }
}
