/*
 * Moves configuration sections between an image and the INI dictionary through one temporary file
 * per process, and prepares files that go into sections. load_config_dictionary copies the section
 * bytes into that file and parses them. write_dictionary_to_section first checks every line a dump
 * would write, then dumps into the same file and copies it into the section. The merge and
 * key-copy helpers work on dictionaries already loaded, and copy_keys_to_secondary ties load, copy
 * and write together for the secondary image. stage_config_file and read_file_to_buffer turn a -c
 * file into one full section that ends with a line feed.
 */
#include "config_section.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boot_image.h"
#include "bootsmith_msg.h"
#include "bootsmith_status.h"
#include "image_file.h"
#include "ini_parser.h"
#include "path_split.h"
#include "work_dir.h"

// The list is built once, on the first call, and kept for the whole run, so the returned pointer
// stays valid. It holds 14 fixed names plus two names for each i from 0 to 23, 62 in all.
const std::string* secondary_key_list(size_t& count) {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k = {"term_type",
                                      "console_redirection",
                                      "diag_device",
                                      "vmid",
                                      "serial_log_delay",
                                      "backplane",
                                      "sm",
                                      "max_phys_mem",
                                      "board_memory",
                                      "cpus_per_socket",
                                      "tulmprof",
                                      "tulmstat",
                                      "sa",
                                      "failure_time_trigger"};
        for (int i = 0; i < 24; ++i) {
            k.push_back("backplane_dev" + std::to_string(i));
            k.push_back("scaling_dev" + std::to_string(i));
        }
        return k;
    }();
    count = keys.size();
    return keys.data();
}

// The process id keeps concurrent runs apart. Within one run, the load and the dump reuse this
// single name, and build_cleanup removes it.
std::string temp_ini_name(const std::string& dir) { return dir + "/bootsmith_tmp" + std::to_string(getpid()); }

namespace {

// Path of the temporary INI file in the private directory; 0 or BS_OPEN_FAILED.
int temp_ini_path(std::string& path) {
    std::string dir;
    int status = work_dir_path(dir);
    if (status) return status;
    path = temp_ini_name(dir);
    return 0;
}

}  // namespace

int load_config_dictionary(int image, ini_dict*& dict) {
    dict = nullptr;
    std::string tmp;
    // ini_load takes a path, so the section bytes are first written to a file in the private
    // directory.
    if (temp_ini_path(tmp) != 0) return BS_OPEN_FAILED;
    int fd = work_file_create(tmp);
    if (fd < 0) return BS_OPEN_FAILED;
    // The seek only proves that the offset is reachable; the read below gives its own offset.
    if (!seek_to(image, CONFIG_SECTION_OFFSET)) {
        close(fd);
        return BS_SEEK_FAILED;
    }
    std::vector<unsigned char> area(CONFIG_SECTION_LEN);
    long long got = read_full_at(image, area.data(), area.size(), CONFIG_SECTION_OFFSET);
    // A short read, such as an image that ends inside the section, is refused rather than parsed
    // in part.
    if (got < (long long)area.size()) {
        close(fd);
        bs_error(173, "cannot read config section from image");
        return BS_READ_FAILED;
    }
    bool written = write_all_at(fd, area.data(), area.size(), 0) == 0;
    // The file is closed, and the close checked, before it is parsed, so a lost write is reported
    // instead of an incomplete file being read.
    if (!close_checked(fd) || !written) return BS_WRITE_FAILED;
    dict = ini_load(tmp.c_str());
    if (!dict) {
        bs_error(188, "cannot load current image config parameters");
        return BS_READ_FAILED;
    }
    return 0;
}

int dump_dictionary_to_file(const ini_dict* dict, const std::string& path) {
    int fd = work_file_create(path);
    // fdopen takes over fd; fd is closed here only when fdopen fails.
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!f) {
        if (fd >= 0) close(fd);
        bs_error(414, "cannot open temp file for writing");
        return BS_OPEN_FAILED;
    }
    ini_dump(dict, f);
    // Buffered write errors show only at flush or close, so both are checked, and the close runs
    // even after a failed flush.
    bool ok = fflush(f) == 0 && !ferror(f);
    ok = (fclose(f) == 0) && ok;
    if (!ok) {
        bs_error(419, "cannot write temp file");
        return BS_WRITE_FAILED;
    }
    return 0;
}

void merge_dictionaries(ini_dict* dst, const ini_dict* src) {
    // Empty slots have a null key and are skipped. ini_set replaces an existing entry, so src wins
    // on every name the two share.
    for (int32_t i = 0; i < src->size; ++i)
        if (src->keys[i]) ini_set(dst, src->keys[i], src->values[i]);
}

ini_dict* merge_keys_and_config(ini_dict* keys, ini_dict* config, bool keys_before_config) {
    // The dictionary that is not chosen is left unchanged, and the caller still owns and frees
    // both.
    ini_dict* dst = keys_before_config ? keys : config;
    ini_dict* src = keys_before_config ? config : keys;
    merge_dictionaries(dst, src);
    return dst;
}

int set_section_key(ini_dict* dict, const std::string& key, const char* value, const std::string& section) {
    std::string entry = section + ":" + key;
    return ini_set(dict, entry.c_str(), value);
}

const char* lookup_primary_key(const std::string& entry, const ini_dict* dict) {
    return ini_get_string(dict, entry.c_str(), nullptr);
}

int copy_key_to_secondary(const ini_dict* primary, ini_dict* secondary, const std::string& key) {
    // Only section "tulm" is read. A missing entry, or one without value, is skipped with status
    // 0.
    const char* value = lookup_primary_key("tulm:" + key, primary);
    if (!value) return 0;
    int status = set_section_key(secondary, key, value, "tulm");
    if (status != 0) {
        bs_error(522, "cannot add %s ini entry.[err = %d]", key.c_str(), status);
        return BS_KEY_NOT_STORED;
    }
    return 0;
}

int copy_keys_to_secondary(const ini_dict* primary, int secondary) {
    ini_dict* dict = nullptr;
    int status = load_config_dictionary(secondary, dict);
    if (status) {
        bs_error(543, "cannot load config section from file.[err = %d]", status);
        return status;
    }
    size_t n;
    const std::string* keys = secondary_key_list(n);
    // Every key is tried. The result is the sum of the statuses, so two failed keys give twice
    // BS_KEY_NOT_STORED, and the section is then not written.
    int sum = 0;
    for (size_t i = 0; i < n; ++i) sum += copy_key_to_secondary(primary, dict, keys[i]);
    if (sum) {
        bs_error(574, "adding parameters to secondary image failed.[err = %d]", sum);
        ini_free(dict);
        return sum;
    }
    status = write_dictionary_to_section(dict, secondary, {581, "dumping ini to temp file failed.[err = %d]"},
                                         {588, "dumping config section to image failed.[err = %d]"});
    ini_free(dict);
    return status;
}

int write_dictionary_to_section(const ini_dict* dict, int image, const step_message& dump_failed,
                                const step_message& write_failed) {
    // A refused entry returns here, before any step message can be printed.
    int status = check_dump_lines(dict);
    if (status) return status;
    std::string tmp;
    status = temp_ini_path(tmp);
    if (!status) status = dump_dictionary_to_file(dict, tmp);
    // Until the dump succeeds, any failure, a failed temporary path included, carries
    // dump_failed's message. A message numbered 0 is not printed.
    const step_message* failed = &dump_failed;
    if (!status) {
        status = write_config_section(image, tmp);
        failed = &write_failed;
    }
    if (status && failed->number) bs_error(failed->number, failed->text, status);
    return status;
}

int check_dest_folder(const std::string& path) {
    // Only the directory part is tested, by opening it; the file itself need not exist.
    const std::string dir = split_path(path).dir;
    DIR* d = opendir(dir.c_str());
    if (!d) {
        int e = errno;
        bs_error(1083, "failed to open dest folder %s. [err = %d (%s)]", dir.c_str(), e, strerror(e));
        return -1;
    }
    closedir(d);
    return 0;
}

// Bytes from the current position up to the first NUL byte or the end, and the last of them; -1 when a
// read fails.
static long long text_left(int fd, char& last) {
    // Reads in 64 KiB chunks. When no text byte follows, last keeps the caller's value. Example:
    // 10 more bytes and then a NUL give 10, with last set to the tenth byte.
    std::vector<char> chunk(1 << 16);
    long long count = 0;
    for (;;) {
        long long n = read_full(fd, chunk.data(), chunk.size());
        if (n < 0) return -1;
        const char* nul = static_cast<const char*>(memchr(chunk.data(), 0, size_t(n)));
        long long text = nul ? nul - chunk.data() : n;
        if (text > 0) last = chunk[size_t(text - 1)];
        count += text;
        // read_full gives 0 at the file's end, which ends the count.
        if (nul || n == 0) return count;
    }
}

int read_file_to_buffer(const std::string& path, unsigned char* buf, size_t len, uint64_t* overflow) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("can't open file %s [%s]\n", path.c_str(), strerror(errno));
        return BS_OPEN_FAILED;
    }
    // Cleared so that the message below shows only an error from this read.
    errno = 0;
    long long got = read_full(fd, buf, len);
    if (overflow) {
        *overflow = 0;
        // Only a full buffer with no NUL can hold text that runs on. Example: len 8 filled with
        // "abcdefgh", with the file going on with "ij\n", gives more 3 and last '\n', so overflow
        // is 3. With plain "ij" instead, overflow is 2 + 1, counting the line feed still needed.
        if (got == (long long)len && len > 0 && !memchr(buf, 0, len)) {
            char last = char(buf[len - 1]);
            long long more = text_left(fd, last);
            if (more < 0)
                got = -1;
            else if (more > 0)
                *overflow = uint64_t(more) + (last == '\n' ? 0 : 1);
        }
    }
    int e = errno;
    close(fd);
    // An empty file (got 0) counts as a failed read as well.
    if (got <= 0) {
        printf("unable to open file %s for read [%s]\n", path.c_str(), strerror(e));
        errno = e;
        return BS_READ_FAILED;
    }
    return 0;
}

int write_buffer_to_file(const std::string& path, const unsigned char* buf, size_t len) {
    int fd = work_file_create(path);
    if (fd < 0) {
        printf("can't open file %s [%s]\n", path.c_str(), strerror(errno));
        return BS_OPEN_FAILED;
    }
    bool ok = write_all_at(fd, buf, len, 0) == 0;
    // errno is taken before the close, so the message names the write's error when there was one.
    int e = errno;
    ok = close_checked(fd) && ok;
    if (!ok) {
        printf("unable to open file to write [%s]\n", strerror(e ? e : errno));
        return BS_WRITE_FAILED;
    }
    return 0;
}

int check_key_line(const std::string& name, const char* section, const char* key, const char* value) {
    // The cases that only break print their message and fall through to BS_BAD_KEY_OPTION below.
    switch (ini_written_form(section, key, value)) {
    case ini_line_form::bare:
    case ini_line_form::double_quoted:
    case ini_line_form::single_quoted:
        return 0;
    case ini_line_form::empty_key:
        bs_error(740, "empty key in section %s", section);
        break;
    case ini_line_form::comment_key:
        bs_error(741, "key %s begins with '#' or ';', which makes its line a comment", name.c_str());
        break;
    case ini_line_form::no_form:
        bs_error(742, "value of %s cannot be written so that it reads back unchanged", name.c_str());
        break;
    case ini_line_form::line_too_long:
        bs_error(743, "line of %s would be longer than the 1023 characters the reader takes", name.c_str());
        break;
    case ini_line_form::name_too_long:
        bs_error(745, "entry name %s is longer than the 1024 characters the reader takes", name.c_str());
        break;
    }
    return BS_BAD_KEY_OPTION;
}

int check_section_line(const char* name) {
    switch (ini_written_section(name)) {
    case ini_section_form::line:
    case ini_section_form::blank:
        return 0;
    case ini_section_form::colon:
        bs_error(744, "section name %s holds ':', which the dictionary takes for a key", name);
        break;
    case ini_section_form::bracket:
        bs_error(746, "section name %s holds ']', which ends the name of a section line", name);
        break;
    case ini_section_form::line_feed:
        bs_error(747, "a section name holds a line feed, which ends a section line");
        break;
    case ini_section_form::too_long:
        bs_error(743, "line of [%s] would be longer than the 1023 characters the reader takes", name);
        break;
    }
    return BS_BAD_KEY_OPTION;
}

int check_dump_lines(const ini_dict* dict) {
    for (int32_t i = 0; i < dict->size; ++i) {
        const char* entry = dict->keys[i];
        if (!entry) continue;
        int status = 0;
        // An entry without value is what the reader makes of a section line, ':' in its name or not.
        const char* colon = strchr(entry, ':');
        if (!colon || !dict->values[i]) {
            status = check_section_line(entry);
        } else {
            // The section is the part before the first ':'. A key whose section has no entry of
            // its own is skipped, because the dump does not write it.
            const std::string section(entry, size_t(colon - entry));
            if (ini_has_entry(dict, section.c_str()))
                status = check_key_line(entry, section.c_str(), colon + 1, dict->values[i]);
        }
        if (status) return status;
    }
    return 0;
}

int stage_config_file(const std::string& config_path, std::string& staged_path) {
    std::string dir;
    int status = work_dir_path(dir);
    if (status) return status;
    // The file's base name and the process id in the name keep stagings of different files and
    // runs apart.
    std::string staged = dir + "/bootsmith_tmp-" + split_path(config_path).name + "." + std::to_string(getpid());

    // Zero-filled, so the staged file is one full section with zeros after the text.
    std::vector<unsigned char> buf(CONFIG_SECTION_LEN, 0);
    uint64_t overflow = 0;
    if (read_file_to_buffer(config_path, buf.data(), buf.size(), &overflow) != 0) return BS_COPY_FAILED;
    // len stops at the first NUL, so anything after a NUL in the file is dropped.
    size_t len = strnlen(reinterpret_cast<const char*>(buf.data()), buf.size());
    // A text longer than the section is refused like one that leaves no room for its final line feed.
    if (overflow > 0 || len == 0 || buf[len - 1] != '\n') {
        // With section length S: a file of S bytes without a final line feed has overflow 0 but
        // len S, and is refused with 1. A file of S-1 bytes gets its line feed at buf[S-1]. A file
        // of S+5 bytes ending in a line feed is refused with 5. len 0 happens only when the file
        // starts with a NUL, because an empty file already fails the read, and it then becomes a
        // single line feed.
        if (len == CONFIG_SECTION_LEN) {
            printf("unable to append newline to the end of the file as it overflows the section size by %lu",
                   (unsigned long)(overflow > 0 ? overflow : 1));
            return BS_SECTION_TOO_SMALL;
        }
        buf[len] = '\n';
    }
    // The whole section length is written, not only the text.
    status = write_buffer_to_file(staged, buf.data(), buf.size());
    if (!status) staged_path = staged;
    return status;
}
