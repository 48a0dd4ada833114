// Block device names, process search through /proc and in-place file scrambling.
#include "utils_proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_replace.h"
#include "fw_enc.h"
#include "utils_file.h"
#include "utils_log.h"
#include "utils_text.h"

namespace {

// One row of the prefix table: a device-name prefix and the kind number that dev_name_kind returns
// for it.
struct dev_kind_row {
    const char* prefix;
    int kind;
};

// Scanned in order and the first prefix that matches wins, so a name such as "/dev/sdb" gives 1
// and "/dev/loop3" gives 3.
const dev_kind_row dev_kind_table[] = {
    {"/dev/sd", 1}, {"/dev/hd", 1}, {"/dev/nvme", 1}, {"/dev/sr", 2}, {"/dev/md", 3}, {"/dev/loop", 3},
};

bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// Largest buffer size read_cmdline_file accepts; larger sizes leave the buffer untouched.
constexpr int CMDLINE_MAX = 65536;
// Only the first 255 bytes of each process command line are compared, so text beyond that is never
// seen by the search.
constexpr int CMDLINE_SEEN = 256;
// Cap on the search strings, so the prefix and word comparisons stay bounded even for very long
// program or argument text.
constexpr size_t SEARCH_TEXT_MAX = 4094;

}  // namespace

int dev_name_kind(const char* name) {
    if (!name) return 0;
    for (const dev_kind_row& r : dev_kind_table)
        if (starts_with(name, r.prefix)) return r.kind;
    return 0;
}

// Partition names follow three forms: "/dev/sda" with 1 gives "/dev/sda1", "/dev/nvme0n1" with 2
// gives "/dev/nvme0n1p2" (the "p" keeps the digits apart), and "/dev/sr0" or any number 0 gives
// the device name itself.
void partition_device_name(char* out, const char* device, int size, uint32_t number) {
    if (!out || !device || size <= 0) return;
    if (starts_with(device, "/dev/sr") || number == 0)
        snprintf(out, static_cast<size_t>(size), "%s", device);
    else if (starts_with(device, "/dev/nvme") || starts_with(device, "/dev/md") || starts_with(device, "/dev/loop"))
        snprintf(out, static_cast<size_t>(size), "%sp%u", device, number);
    else
        snprintf(out, static_cast<size_t>(size), "%s%u", device, number);
}

// Command-line files hold NUL-separated arguments; clearing the buffer first and reading at most
// size - 1 bytes keeps the result NUL-terminated even when the file fills the buffer.
void read_cmdline_file(const char* path, char* buf, int size) {
    if (!buf || size <= 0 || size > CMDLINE_MAX) return;
    memset(buf, 0, static_cast<size_t>(size));
    FILE* f = path ? fopen(path, "r") : nullptr;
    if (!f) return;
    size_t n = fread(buf, 1, static_cast<size_t>(size - 1), f);
    // The terminator of the last argument is read too, so "prog\0arg\0" becomes "prog arg ", with
    // a trailing blank that the word search relies on.
    for (size_t i = 0; i < n; i++)
        if (buf[i] == '\0') buf[i] = ' ';
    fclose(f);
}

int is_numeric_name(const char* text) {
    if (!text || !*text || is_blank_char(static_cast<unsigned char>(*text))) return 0;
    char* end = nullptr;
    // Any form strtod accepts counts, such as "12" or "1.5"; the name is numeric only when nothing
    // is left after the parsed part.
    strtod(text, &end);
    return *end == '\0' ? 1 : 0;
}

int find_process_by_cmdline(const char* program, const char* argument) {
    if (!program) return -1;
    DIR* d = opendir("/proc");
    if (!d) return -1;
    // The trailing blank makes "prog" match "prog arg " but not "program ", because the blank that
    // replaced the argument NUL must follow the name.
    std::string head = std::string(program) + " ";
    if (head.size() > SEARCH_TEXT_MAX) head.resize(SEARCH_TEXT_MAX);
    std::string word;
    if (argument && *argument) {
        // Blanks on both sides make the argument match only as a whole word; since the final NUL
        // also becomes a blank, the last argument matches as well.
        word = std::string(" ") + argument + " ";
        if (word.size() > SEARCH_TEXT_MAX) word.resize(SEARCH_TEXT_MAX);
    }
    int result = -1;
    while (struct dirent* e = readdir(d)) {
        if (!is_numeric_name(e->d_name)) continue;
        std::string dir = std::string("/proc/") + e->d_name;
        struct stat st;
        // An entry can vanish between readdir and stat when its process ends; it is reported and
        // the scan goes on.
        if (stat(dir.c_str(), &st) != 0) {
            printf("failed to stat %s, (%d) [%s]\n", dir.c_str(), errno, strerror(errno));
            continue;
        }
        if (!S_ISDIR(st.st_mode)) continue;
        char cmdline[CMDLINE_SEEN];
        read_cmdline_file((dir + "/cmdline").c_str(), cmdline, sizeof cmdline);
        if (strncmp(cmdline, head.c_str(), head.size()) != 0) continue;
        if (!word.empty() && !strstr(cmdline, word.c_str())) continue;
        // The numeric directory name is the process id; the first match in readdir order ends the
        // scan.
        result = atoi(e->d_name);
        break;
    }
    closedir(d);
    return result;
}

int scramble_file_in_place(const char* path, uint32_t position) {
    char* buf = nullptr;
    int size = 0;
    // The whole file is read into one allocated buffer; on any read failure the file is left as it
    // was.
    if (!path || read_file_alloc(path, 0, &buf, &size) != 0) {
        UTILS_TRACE("Failed to read from %s", path ? path : "(null)");
        return 1;
    }
    // The scrambling is done entirely in memory, and nothing is written until the whole buffer is
    // ready.
    fw_enc_scramble(buf, position, static_cast<uint32_t>(size));
    replacement out;
    // The scrambled bytes go through a replacement opened for writing; the buffer is freed whether
    // or not the write worked.
    bool ok = replace_open(out, path, O_WRONLY) == 0 && replace_all_with(out, buf, static_cast<size_t>(size)) == 0;
    free(buf);
    if (!ok) {
        UTILS_TRACE("Failed to write to %s", path);
        return 1;
    }
    return 0;
}
