#include "boardtune.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boardtune_status.h"
#include "control_record.h"
#include "file_replace.h"
#include "full_io.h"
#include "fw_chunk.h"
#include "fw_protocol.h"
#include "fw_rw_utils.h"
#include "hwi.h"

namespace {

// Piece size of the zero fill of a configuration image.
constexpr size_t ZERO_PIECE = 4000;

// Opens a working file of the current directory for writing, never through a symbolic link.
int open_working_file(const char* path, int extra_flags) {
    return above_std(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | extra_flags, 0666));
}

// Reads the whole file into memory; false when it cannot (reported).
bool read_whole(const char* path, std::vector<uint8_t>* data) {
    long long size = get_file_size(path);
    if (size < 0) {
        printf("unable to get file size");
        return false;
    }
    try {
        data->assign(size_t(size), 0);
    } catch (...) {
        printf("unable to create read buffer. size : %d\n", int(size));
        return false;
    }
    return read_file_into(path, data->data(), data->size()) == 0;
}

void report_too_big(const char* src, long long size) {
    printf("file %s , is too big for this section [%d]\n", src, int(size));
}

// Reads a source that has no size of its own (a pipe, a device) up to its end, at most one byte more than
// an image holds; false when it cannot give its bytes or they do not fit (reported).
bool read_stream(const char* src, std::vector<uint8_t>* data) {
    int fd = open(src, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("can't open file %s\n", src);
        return false;
    }
    try {
        data->assign(size_t(BT_CONFIG_IMAGE_SIZE) + 1, 0);
    } catch (...) {
        printf("unable to create read buffer. size : %d\n", int(BT_CONFIG_IMAGE_SIZE) + 1);
        close(fd);
        return false;
    }
    long long got = read_full(fd, data->data(), data->size());
    close(fd);
    if (got < 0) {
        printf("unable to create read the file");
        return false;
    }
    if (got > BT_CONFIG_IMAGE_SIZE) {
        report_too_big(src, got);
        return false;
    }
    data->resize(size_t(got));
    return true;
}

// Whether the source (its status given) is the destination, which is never opened through a symbolic
// link; a destination that does not exist yet is no file of the source.
bool is_destination(const struct stat& src, const char* dst) {
    struct stat st;
    return lstat(dst, &st) == 0 && st.st_dev == src.st_dev && st.st_ino == src.st_ino;
}

// Reads the text a configuration image is made of: a regular file as its size says, anything else as
// many bytes as it gives; false when it cannot be read, is the destination or does not fit an image
// (reported).
bool read_config_source(const char* src, const char* dst, std::vector<uint8_t>* data) {
    struct stat st;
    if (stat(src, &st) != 0) {
        printf("unable to get file size");
        return false;
    }
    if (is_destination(st, dst)) {
        printf("file %s is the same file as the working file %s\n", src, dst);
        return false;
    }
    if (!S_ISREG(st.st_mode)) return read_stream(src, data);
    if (st.st_size > BT_CONFIG_IMAGE_SIZE) {
        report_too_big(src, (long long)st.st_size);
        return false;
    }
    return read_whole(src, data);
}

}  // namespace

void boardtune_usage(const char* prog) {
    fprintf(stderr,
            "Usage: %s <options> \n\nOptions:\n  -v\t\t- prints tulm version\n  -b\t\t- print the number of boards\n"
            "  -m mask\t- board bitmask\n  -e\t\t- edit single board config file (default board mask is 1)\n"
            "  -r\t\t- read single board config file (default board mask is 1)\n"
            "  -w file\t- writes the file to the config section in the %s Device\n"
            " \t\t  use this option by itself (default board mask is 1).\n  -d\t\t- add debug output\n\n",
            prog, tulm_product_name);
    exit(BT_EXIT_USAGE);
}

long long get_file_size(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? (long long)st.st_size : -1;
}

int read_file_into(const char* path, uint8_t* buf, size_t n) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("can't open file %s\n", path);
        return 1;
    }
    ssize_t got = n ? read(fd, buf, n) : 0;
    close(fd);
    if (got != ssize_t(n)) {
        printf("unable to create read the file");
        return 1;
    }
    return 0;
}

long long kept_length_before_nul(const uint8_t* data, size_t n) {
    const void* nul = memchr(data, 0, n);
    if (!nul) return -1;
    size_t i = size_t(static_cast<const uint8_t*>(nul) - data);
    return (i > 0 && data[i - 1] == '\n') ? (long long)(i - 1) : (long long)i;
}

int trim_at_first_nul(const char* path) {
    std::vector<uint8_t> data;
    if (!read_whole(path, &data)) return 1;
    long long keep = kept_length_before_nul(data.data(), data.size());
    if (keep < 0) return 0;
    replacement out;
    if (replace_open(out, path, O_WRONLY | O_NOFOLLOW) != 0) {
        printf("can't open file for writing %s\n", path);
        return 1;
    }
    if (replace_all_with(out, data.data(), size_t(keep)) != 0) {
        printf("unable to write the new file");
        return 1;
    }
    return 0;
}

int prepare_config_image(const char* src, const char* dst) {
    std::vector<uint8_t> data;
    if (!read_config_source(src, dst, &data)) return 1;
    int fd = open_working_file(dst, 0);
    if (fd < 0) {
        printf("can't open file %s\n", dst);
        return 1;
    }
    bool ok = write_all(fd, data.data(), data.size()) == 0;
    static const uint8_t zeros[ZERO_PIECE] = {};
    for (size_t left = size_t(BT_CONFIG_IMAGE_SIZE) - data.size(); ok && left > 0;) {
        size_t piece = left < ZERO_PIECE ? left : ZERO_PIECE;
        ok = write_all(fd, zeros, piece) == 0;
        left -= piece;
    }
    if (close(fd) != 0) ok = false;
    if (!ok) {
        printf("unable to prepare the config file");
        return 1;
    }
    return 0;
}

void config_section_access(fw_section_access* d, uint64_t mask) {
    if (!d) return;
    *d = {mask, FW_SECTION_CONFIG, 0, BT_CONFIG_LEN, 0};
}

bool editor_ran(int system_status) {
    if (system_status == -1 || !WIFEXITED(system_status)) return false;
    const int code = WEXITSTATUS(system_status);
    return code != 126 && code != 127 && code <= 128;
}

int count_boards(uint64_t mask) { return std::popcount(mask); }

bt_mask_verdict check_board_mask(uint64_t mask, int write) {
    int n = count_boards(mask);
    if (!write) return n > 1 ? BT_MASK_MANY_NODES : BT_MASK_OK;
    return (mask & 1) && n > 1 ? BT_MASK_PRIMARY_AND_SECONDARY : BT_MASK_OK;
}

int read_config(uint64_t mask) {
    // config.tmp is emptied first, so that a read that fails leaves no earlier board's text behind.
    int dest = open_working_file(BT_CONFIG_TMP, O_NONBLOCK);
    if (dest < 0) {
        fprintf(stderr, "..open(%s): %s\n", BT_CONFIG_TMP, strerror(errno));
        return FW_FILE_CREATE_FAILED;
    }
    close(dest);
    fw_section_access d;
    config_section_access(&d, mask);
    return fw_read_file(BT_CONFIG_TMP, d);
}

namespace {

// Fills the 342-byte control record with hide_ws set.
void build_control_record(uint8_t* out) {
    control_record rec = {};
    memcpy(rec.marker, CONTROL_RECORD_MARKER, CONTROL_RECORD_MARKER_LEN);
    rec.hide_ws = 1;
    memcpy(out, &rec, sizeof rec);
}

// Writes the control record into its working file; 0, or 1 when the file cannot be written.
int prepare_control_record() {
    uint8_t rec[sizeof(control_record)];
    build_control_record(rec);
    int fd = open_working_file(BT_HIDE_WS_TMP, 0);
    if (fd < 0) {
        printf("can't open temp file ");
        return 1;
    }
    bool ok = write_all(fd, rec, sizeof rec) == 0;
    if (close(fd) != 0 || !ok) {
        printf("can't write temp file %s\n", BT_HIDE_WS_TMP);
        return 1;
    }
    return 0;
}

// Sends the control record's working file to board 0's control section; the transfer's status.
int send_control_record() {
    fw_section_access d = {1, FW_SECTION_CONTROL, 0, uint32_t(sizeof(control_record)), 0};
    return fw_write_file(BT_HIDE_WS_TMP, d);
}

}  // namespace

int write_control_record() { return prepare_control_record() != 0 ? 1 : send_control_record(); }

int prepare_config(const char* path) { return prepare_config_image(path, BT_PREPARED_TMP); }

int send_config(uint64_t mask) {
    printf("writing new configuration to the %s Device.\n", tulm_product_name);
    fw_section_access d;
    config_section_access(&d, mask);
    int status = fw_write_file(BT_PREPARED_TMP, d);
    unlink(BT_PREPARED_TMP);
    return status;
}

int write_config(const char* path, uint64_t mask) { return prepare_config(path) != 0 ? 1 : send_config(mask); }
