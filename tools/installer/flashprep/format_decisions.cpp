/*
 * Decides whether and how an NVMe namespace is formatted. do_format_needed starts from the current
 * class's format_needed. For Optane devices it may turn that into "no" from three inputs: the
 * distribution id (os-release, else issue), the running kernel compared with FORMAT_REF_KERNEL,
 * and the namespace's current LBA format against the best one. do_format_timeout and do_format
 * share the capacity-based Optane time-out. do_format sends Format NVM with the best LBA format,
 * then re-reads the partition table. The text and image parsers take their input as arguments, and
 * the file and uname readers feed them.
 */
#include "format_decisions.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "nvme_admin.h"
#include "nvme_capacity.h"
#include "vpci_dev_list.h"

namespace {

// Longest text read at a time from os-release, as fgets into a 511-byte buffer.
constexpr std::size_t OS_RELEASE_CHUNK = 510;
// Longest first word of /etc/issue kept, in characters.
constexpr std::size_t ISSUE_WORD_MAX = 511;
// Bytes of os-release or issue after which reading stops (1 MiB), a bound for a file without end.
constexpr std::size_t SMALL_FILE_MAX = 1u << 20;
// LBA data size, as a power of two, of 4096-byte blocks.
constexpr std::uint8_t LBADS_4096 = 12;
// Optane format time-out: 1.5 seconds for every whole 10^9 bytes of capacity.
constexpr std::uint64_t BYTES_PER_GB = 1000000000ull;
// For example, 960197124096 bytes is 960 whole units, giving 960 × 1.5 × 1000 = 1440000 ms.
constexpr double OPTANE_FORMAT_SECONDS_PER_GB = 1.5;
constexpr double MS_PER_SECOND = 1000.0;
// Distribution family on whose kernels before FORMAT_REF_KERNEL an Optane namespace is not formatted.
constexpr const char* FORMAT_FAMILY[] = {"fedora", "rhel", "centos"};

// True when the distribution id is one of FORMAT_FAMILY.
bool in_format_family(const std::optional<std::string>& distro) {
    if (!distro) return false;
    for (const char* name : FORMAT_FAMILY)
        if (*distro == name) return true;
    return false;
}

// These are the characters an os-release id may hold, so ID="rhel" stops at the closing quote.
bool id_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// The size test comes after each fread, so text can pass SMALL_FILE_MAX by up to one 4096-byte
// block. ok only reports that the file opened: a read error still returns the text read so far,
// with ok true.
std::string read_small_file(const char* path, bool* ok) {
    std::string text;
    std::FILE* f = std::fopen(path, "r");
    *ok = f != nullptr;
    if (!f) return text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < SMALL_FILE_MAX) text.append(buf, n);
    std::fclose(f);
    return text;
}

// Leading digits of a component as a non-negative number, saturating; 0 without digits.
long component_value(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool neg = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    long v = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
        v = v > (LONG_MAX - 9) / 10 ? LONG_MAX : v * 10 + (s[i] - '0');
    return neg ? -v : v;
}

std::vector<std::string> split_dots(const std::string& s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string::npos) dot = s.size();
        // Empty pieces are dropped: "3..10." gives {"3", "10"}. The <= in the loop lets a final
        // piece with no dot after it be taken.
        if (dot > start) parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

bool is_optane() { return device_is_Ryv___optane(&nvme_dev) != 0; }

}  // namespace

// Only descriptors without metadata (ms 0) can replace best. A lower rp wins outright, and on
// equal rp a 4096-byte format wins. With {lbads 9, rp 0} at 0 and {lbads 12, rp 0} at 1, i = 1 has
// equal rp and lbads 12, so 1 is returned.
std::uint8_t nvme_best_lba_format(const void* ns, std::uint8_t nlbaf) {
    // nlbaf counts from zero, so it is the last index itself; it is clamped to the descriptor
    // table.
    const unsigned last = nlbaf < NVME_MAX_LBAF ? nlbaf : NVME_MAX_LBAF - 1;
    std::uint8_t best = 0;
    for (unsigned i = 0; i <= last; ++i) {
        const nvme_lba_format f = nvme_ns_lbaf(ns, i), b = nvme_ns_lbaf(ns, best);
        if (f.ms != 0) continue;
        if (f.rp == b.rp && f.lbads == b.lbads) continue;
        if (f.rp < b.rp)
            best = static_cast<std::uint8_t>(i);
        else if (f.rp == b.rp && f.lbads == LBADS_4096)
            best = static_cast<std::uint8_t>(i);
    }
    return best;
}

std::string os_release_id_in(const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        // Lines longer than 510 characters are taken in 510-character pieces, as fgets into the
        // 511-byte buffer would. Only a piece starting ID=" is looked at, so an unquoted ID= line
        // is not matched.
        if (end - pos > OS_RELEASE_CHUNK) end = pos + OS_RELEASE_CHUNK;
        const std::string chunk = text.substr(pos, end - pos);
        pos = end;
        if (chunk.compare(0, 4, "ID=\"") != 0) continue;
        std::size_t n = 4;
        while (n < chunk.size() && id_char(chunk[n])) ++n;
        // An empty quoted id, ID="", yields nothing and the scan goes on to later lines.
        if (n > 4) return chunk.substr(4, n - 4);
    }
    return "";
}

std::string issue_id_in(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::string word;
    // "CentOS Linux" gives "centos"; the word stops at the first blank or after 511 characters.
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && word.size() < ISSUE_WORD_MAX)
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i++])));
    return word;
}

std::optional<std::string> os_release_id() {
    bool ok;
    std::string text = read_small_file("/etc/os-release", &ok);
    // Once os-release opens, its answer stands even when empty: /etc/issue is read only when
    // os-release cannot be opened.
    if (ok) return os_release_id_in(text);
    text = read_small_file("/etc/issue", &ok);
    if (ok) return issue_id_in(text);
    return std::nullopt;
}

int kernel_release_at_least(const char* release, const char* ref) {
    std::string rel(release);
    std::size_t hyphen = rel.find('-');
    // Only the first hyphen becomes a dot. "3.10.0-514.el7" splits into 3, 10, 0, 514, el7, and
    // only the first four are compared with the reference's four, all equal, so 1 is returned.
    if (hyphen != std::string::npos) rel[hyphen] = '.';
    const std::vector<std::string> a = split_dots(rel), b = split_dots(ref);
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (component_value(a[i]) < component_value(b[i])) return 0;
    return 1;
}

int kernel_at_least_ref() {
    struct utsname u;
    // A failed uname counts as an older kernel, which makes a family distribution answer no.
    if (uname(&u) != 0) return 0;
    return kernel_release_at_least(u.release, FORMAT_REF_KERNEL);
}

std::uint32_t optane_format_timeout(std::uint64_t capacity_bytes) {
    const std::uint64_t gb = capacity_bytes / BYTES_PER_GB;
    const double ms = static_cast<double>(gb) * OPTANE_FORMAT_SECONDS_PER_GB * MS_PER_SECOND;
    // The fraction of a millisecond is dropped.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

// Each test can only clear the answer, never set it, so a start of 0 always stays 0. A null ns
// leaves only the distribution test.
int optane_format_needed(int start, const std::optional<std::string>& distro, int kernel_ok, const void* ns) {
    int answer = start;
    if (in_format_family(distro) && !kernel_ok) answer = 0;
    if (ns) {
        const auto* b = static_cast<const std::uint8_t*>(ns);
        const unsigned cur = nvme_ns_format_index(ns);
        const nvme_lba_format f = nvme_ns_lbaf(ns, cur);
        // The current format has no metadata and blocks of at most 4096 bytes, or it already is
        // the best format: either way it is kept.
        if (f.ms == 0 && f.lbads <= LBADS_4096)
            answer = 0;
        else if (cur == nvme_best_lba_format(ns, b[NVME_ID_NS_NLBAF]))
            answer = 0;
    }
    return answer;
}

int do_format_needed(int fd) {
    int answer = static_cast<int>(nvme_cur_class->format_needed);
    if (is_optane()) {
        const std::optional<std::string> distro = os_release_id();
        // The kernel is checked only on a family distribution; elsewhere it counts as new enough.
        const int kernel_ok = in_format_family(distro) ? kernel_at_least_ref() : 1;
        alignas(8) std::uint8_t ns[NVME_IDENTIFY_DATA_SIZE] = {};
        const bool have_ns = nvme_identify_ns(fd, ns, static_cast<std::uint32_t>(nvme_nsid)) == 0;
        answer = optane_format_needed(answer, distro, kernel_ok, have_ns ? ns : nullptr);
    }
    // Only exactly 1 prints yes.
    std::printf("%s\n", answer == 1 ? "yes" : "no");
    return 0;
}

int do_format_timeout(int fd) {
    // For example, 0 bytes gives 0 ms on Optane, and any other device gets the fixed 120000 ms.
    const std::uint32_t t = is_optane() ? optane_format_timeout(nvme_capacity_bytes(fd)) : FORMAT_TIMEOUT_DEFAULT_MS;
    std::printf("%u\n", t);
    return 0;
}

int do_format(int fd) {
    alignas(8) std::uint8_t ns[NVME_IDENTIFY_DATA_SIZE] = {};
    if (nvme_identify_ns_status(fd, ns, static_cast<std::uint32_t>(nvme_nsid)) != 0) {
        std::fprintf(stderr, "failed to retreive namespace data");
        return -1;
    }
    const std::uint8_t best = nvme_best_lba_format(ns, ns[NVME_ID_NS_NLBAF]);
    std::uint32_t ses = NVME_FMT_SES_USER_DATA_ERASE, timeout = FORMAT_CMD_TIMEOUT_MS;
    if (is_optane()) {
        // An Optane device is formatted with no secure-erase setting and a time-out scaled to its
        // capacity; other devices get a user-data erase and the fixed 600000 ms.
        ses = 0;
        timeout = optane_format_timeout(nvme_capacity_bytes(fd));
    }
    nvme_admin_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.opcode = NVME_ADMIN_FORMAT_NVM;
    cmd.nsid = static_cast<std::uint32_t>(nvme_nsid);
    cmd.cdw10 = nvme_format_index_cdw10(best) | ses;
    cmd.timeout_ms = timeout;
    const int status = nvme_send_admin_cmd_status(fd, &cmd);
    // A negative status is a failed call, reported through errno; a positive one is the
    // controller's own status, printed in hexadecimal.
    if (status < 0) {
        std::perror("failed to format device.");
        return -1;
    }
    if (status > 0) {
        std::fprintf(stderr, "failed to format device.: controller status 0x%x\n", static_cast<unsigned>(status));
        return -1;
    }
    // This re-reads the partition table after the format; if it fails the format has still run,
    // but -1 is returned.
    if (ioctl(fd, BLKRRPART) < 0) {
        std::perror("failed to perform post-format BLKRRPART.");
        return -1;
    }
    return 0;
}
