#include "image_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "boot_image.h"
#include "bootsmith_msg.h"
#include "bootsmith_status.h"
#include "branding.h"
#include "config_section.h"

bool seek_to(int fd, uint64_t offset) { return lseek(fd, off_t(offset), SEEK_SET) == off_t(offset); }

bool close_checked(int fd) { return close(fd) == 0; }

int copy_image_file(int dst, int src) {
    off_t end = lseek(src, 0, SEEK_END);
    if (end < 0) return BS_SEEK_FAILED;
    uint64_t limit = uint64_t(end) < IMG_COPY_LIMIT ? uint64_t(end) : IMG_COPY_LIMIT;
    if (!seek_to(dst, 0) || !seek_to(src, 0)) return BS_SEEK_FAILED;
    uint64_t done = 0;
    // In-kernel copy first; where it stops for any reason, plain reads and writes go on from there and
    // report what really failed.
    while (done < limit) {
        loff_t in = loff_t(done), out = loff_t(done);
        ssize_t n = copy_file_range(src, &in, dst, &out, size_t(limit - done), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += uint64_t(n);
    }
    std::vector<char> buf(1 << 20);
    while (done < limit) {
        size_t want = size_t(std::min<uint64_t>(buf.size(), limit - done));
        ssize_t n = pread(src, buf.data(), want, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            bs_error(917, "cannot read image file [%s]", strerror(errno));
            return BS_READ_FAILED;
        }
        if (n == 0) break;
        if (write_all_at(dst, buf.data(), size_t(n), done) != 0) {
            bs_error(919, "cannot write to image file");
            return BS_WRITE_FAILED;
        }
        done += uint64_t(n);
    }
    return 0;
}

int pad_image(int fd) {
    off_t len = lseek(fd, 0, SEEK_END);
    if (len <= 0) return BS_SEEK_FAILED;
    if (uint64_t(len) < IMG_MIN_LENGTH) {
        // The padding is written, not merely declared, so that a full disk shows here.
        std::vector<char> zeros(1 << 20, 0);
        uint64_t at = uint64_t(len);
        while (at < IMG_MIN_LENGTH) {
            size_t n = size_t(std::min<uint64_t>(zeros.size(), IMG_MIN_LENGTH - at));
            if (write_all_at(fd, zeros.data(), n, at) != 0) {
                bs_error(135, "failed padding image file with zeros");
                return BS_WRITE_FAILED;
            }
            at += n;
        }
    }
    if (lseek(fd, 0, SEEK_SET) != 0) return BS_SEEK_FAILED;
    return 0;
}

int write_log_magic(int fd) {
    unsigned char magic[8];
    for (int i = 0; i < 8; ++i) magic[i] = static_cast<unsigned char>(LOG_MAGIC >> (8 * i));
    if (write_all_at(fd, magic, sizeof magic, LOG_MAGIC_OFFSET) != 0) {
        bs_error(476, "can't write log magic");
        return BS_WRITE_FAILED;
    }
    return 0;
}

// Fills an area of area_len bytes at area_offset with content followed by zero bytes.
static int write_area(int image, const char* content, uint64_t len, uint64_t area_len, uint64_t area_offset) {
    std::vector<char> area(area_len, 0);
    if (len) memcpy(area.data(), content, len);
    if (write_all_at(image, area.data(), area.size(), area_offset) != 0) {
        bs_error(266, "cannot write to image file");
        return BS_WRITE_FAILED;
    }
    return 0;
}

int write_file_to_section(int image, const std::string& path, uint64_t area_len, uint64_t area_offset,
                          uint64_t skip) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        bs_error(230, "cannot open file %s", path.c_str());
        return BS_OPEN_FAILED;
    }
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) {
        close(fd);
        return BS_SEEK_FAILED;
    }
    uint64_t len = uint64_t(end);
    uint64_t to_write = len > skip ? len - skip : 0;
    if (to_write > area_len) {
        close(fd);
        bs_error(254, "image section is too small");
        return BS_SECTION_TOO_SMALL;
    }
    std::vector<char> content(to_write ? to_write : 1);
    long long got = to_write ? read_full_at(fd, content.data(), to_write, skip) : 0;
    close(fd);
    if (got < 0 || uint64_t(got) < to_write) {
        bs_error(280, "cannot read input file");
        return BS_READ_FAILED;
    }
    return write_area(image, content.data(), to_write, area_len, area_offset);
}

int write_welcome_section(int image, const std::string& path) {
    return write_file_to_section(image, path, WELCOME_SECTION_LEN, WELCOME_SECTION_OFFSET, 0);
}

int write_config_section(int image, const std::string& path) {
    return write_file_to_section(image, path, CONFIG_SECTION_LEN, CONFIG_SECTION_OFFSET, 0);
}

int read_theme_file(const std::string& theme_path, std::vector<unsigned char>& theme) {
    // The head and at most one branding section; what the file does not fill stays zero.
    theme.assign(THEME_HEAD_LEN + BRANDING_SECTION_SIZE, 0);
    if (read_file_to_buffer(theme_path, theme.data(), theme.size()) != 0) {
        int e = errno;
        bs_error(448, "failed to read branding file: %d [%s]", e, strerror(e));
        return BS_COPY_FAILED;
    }
    return 0;
}

int write_theme_section(int image, const std::vector<unsigned char>& theme) {
    return write_area(image, reinterpret_cast<const char*>(theme.data()) + THEME_HEAD_LEN, BRANDING_SECTION_SIZE,
                      BRANDING_SECTION_SIZE, BRANDING_SECTION_OFFSET);
}

int read_config_section(int image, unsigned char* buf) {
    memset(buf, 0, CONFIG_SECTION_LEN);
    if (!seek_to(image, CONFIG_SECTION_OFFSET)) {
        bs_error(319, "cfg section missing");
        return BS_SEEK_FAILED;
    }
    if (read_full_at(image, buf, CONFIG_SECTION_LEN, CONFIG_SECTION_OFFSET) <= 0) {
        bs_error(325, "failed read input file");
        return BS_READ_FAILED;
    }
    return buf[0];
}

int image_has_config(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        bs_error(339, "cannot open img file");
        return BS_IMAGE_REFUSED;
    }
    std::vector<unsigned char> buf(CONFIG_SECTION_LEN);
    int first = read_config_section(fd, buf.data());
    close(fd);
    return first != 0 ? 1 : 0;
}
