/*
 * Does the byte-level work on image files: positioned copies of up to IMG_COPY_LIMIT bytes, zero
 * padding up to IMG_MIN_LENGTH, and the log magic. It also writes fixed-size sections whole, from
 * a file or a buffer, with zeros after the content. On the read side it reads the configuration
 * section, whose first byte tells whether it holds anything, and the section table that splits an
 * image into one file per section. run_image_mode runs the single non-build mode a run asks for,
 * checked in the order log device, configuration dump, section extract, and returns false when
 * none applies.
 */
#include "image_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "boot_image.h"
#include "bootsmith_msg.h"
#include "bootsmith_status.h"
#include "branding.h"
#include "config_section.h"
#include "full_io.h"

bool seek_to(int fd, uint64_t offset) { return lseek(fd, off_t(offset), SEEK_SET) == off_t(offset); }

bool close_checked(int fd) { return close(fd) == 0; }

int copy_image_through(int dst, int src, char* piece, size_t piece_len) {
    // The source's size comes from its end, and only its first IMG_COPY_LIMIT bytes are ever
    // copied.
    off_t end = lseek(src, 0, SEEK_END);
    if (end < 0) return BS_SEEK_FAILED;
    uint64_t limit = uint64_t(end) < IMG_COPY_LIMIT ? uint64_t(end) : IMG_COPY_LIMIT;
    if (!seek_to(dst, 0) || !seek_to(src, 0)) return BS_SEEK_FAILED;
    uint64_t done = 0;
    // In-kernel copy first; where it stops for any reason, plain reads and writes go on from there and
    // report what really failed.
    while (done < limit) {
        // Explicit offsets leave both file positions alone and let the fallback loop resume at
        // done.
        loff_t in = loff_t(done), out = loff_t(done);
        ssize_t n = copy_file_range(src, &in, dst, &out, size_t(limit - done), 0);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0, or any error other than EINTR, ends this loop; the loop below copies the
        // rest.
        if (n <= 0) break;
        done += uint64_t(n);
    }
    while (done < limit) {
        size_t want = size_t(std::min<uint64_t>(piece_len, limit - done));
        ssize_t n = pread(src, piece, want, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            bs_error(917, "cannot read image file [%s]", strerror(errno));
            return BS_READ_FAILED;
        }
        // A source that ends before limit stops the copy with status 0.
        if (n == 0) break;
        if (write_all_at(dst, piece, size_t(n), off_t(done)) != 0) {
            bs_error(919, "cannot write to image file");
            return BS_WRITE_FAILED;
        }
        done += uint64_t(n);
    }
    return 0;
}

int copy_image_file(int dst, int src) {
    std::vector<char> piece(1 << 20);
    return copy_image_through(dst, src, piece.data(), piece.size());
}

int pad_image(int fd) {
    off_t len = lseek(fd, 0, SEEK_END);
    // An empty image, or one whose end cannot be found, counts as a seek failure.
    if (len <= 0) return BS_SEEK_FAILED;
    if (uint64_t(len) < IMG_MIN_LENGTH) {
        // The padding is written, not merely declared, so that a full disk shows here.
        std::vector<char> zeros(1 << 20, 0);
        uint64_t at = uint64_t(len);
        // Example: a file 1 MiB + 10 bytes short of IMG_MIN_LENGTH gets one 1 MiB write and then
        // one 10-byte write.
        while (at < IMG_MIN_LENGTH) {
            size_t n = size_t(std::min<uint64_t>(zeros.size(), IMG_MIN_LENGTH - at));
            if (write_all_at(fd, zeros.data(), n, at) != 0) {
                bs_error(135, "failed padding image file with zeros");
                return BS_WRITE_FAILED;
            }
            at += n;
        }
    }
    // Leaves the position at 0 for the next step.
    if (lseek(fd, 0, SEEK_SET) != 0) return BS_SEEK_FAILED;
    return 0;
}

int write_log_magic(int fd) {
    unsigned char magic[8];
    // Byte i holds bits 8i to 8i+7, so the magic is stored least significant byte first on any
    // host.
    for (int i = 0; i < 8; ++i) magic[i] = static_cast<unsigned char>(LOG_MAGIC >> (8 * i));
    if (write_all_at(fd, magic, sizeof magic, LOG_MAGIC_OFFSET) != 0) {
        bs_error(476, "can't write log magic");
        return BS_WRITE_FAILED;
    }
    return 0;
}

// Fills an area of area_len bytes at area_offset with content followed by zero bytes.
static int write_area(int image, const char* content, uint64_t len, uint64_t area_len, uint64_t area_offset) {
    // Bytes past len stay zero, so the whole area is always rewritten and its old content cleared.
    // Callers keep len within area_len.
    std::vector<char> area(area_len, 0);
    if (len) memcpy(area.data(), content, len);
    if (write_all_at(image, area.data(), area.size(), area_offset) != 0) {
        bs_error(266, "cannot write to image file");
        return BS_WRITE_FAILED;
    }
    return 0;
}

int write_file_to_section(int image, const std::string& path, uint64_t area_len, uint64_t area_offset, uint64_t skip) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        bs_error(230, "cannot open file %s", path.c_str());
        return BS_OPEN_FAILED;
    }
    // The length comes from seeking to the end, so a file that cannot seek, such as a pipe, fails
    // here.
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) {
        close(fd);
        return BS_SEEK_FAILED;
    }
    uint64_t len = uint64_t(end);
    // The first skip bytes are left out. A file no longer than skip writes an all-zero area.
    uint64_t to_write = len > skip ? len - skip : 0;
    if (to_write > area_len) {
        close(fd);
        bs_error(254, "image section is too small");
        return BS_SECTION_TOO_SMALL;
    }
    // At least one byte, so that data() points to storage even when nothing is read.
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
    // Read without overflow, so a longer file is cut at the buffer's length.
    if (read_file_to_buffer(theme_path, theme.data(), theme.size()) != 0) {
        int e = errno;
        bs_error(448, "failed to read branding file: %d [%s]", e, strerror(e));
        return BS_COPY_FAILED;
    }
    return 0;
}

int write_theme_section(int image, const std::vector<unsigned char>& theme) {
    // Only the bytes after the head go into the image, always one whole branding section.
    return write_area(image, reinterpret_cast<const char*>(theme.data()) + THEME_HEAD_LEN, BRANDING_SECTION_SIZE,
                      BRANDING_SECTION_SIZE, BRANDING_SECTION_OFFSET);
}

int read_config_section(int image, unsigned char* buf) {
    // Cleared first, so a short read leaves zeros after the data.
    memset(buf, 0, CONFIG_SECTION_LEN);
    if (!seek_to(image, CONFIG_SECTION_OFFSET)) {
        bs_error(319, "cfg section missing");
        return BS_SEEK_FAILED;
    }
    if (read_full_at(image, buf, CONFIG_SECTION_LEN, CONFIG_SECTION_OFFSET) <= 0) {
        bs_error(325, "failed read input file");
        return BS_READ_FAILED;
    }
    // Returns the first byte, so 0 means an empty section; callers test only for nonzero.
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
    // Any nonzero result, error statuses included, gives 1.
    return first != 0 ? 1 : 0;
}

int mark_log_device(int image) {
    if (!seek_to(image, IMG_MARKER_OFFSET)) {
        // The image is closed on every path, so the caller must not close it again.
        close(image);
        bs_error(851, "failed to seek in order to zero image");
        return BS_SEEK_FAILED;
    }
    // The marker and its terminating NUL, bytes 427 to 440.
    bool ok = write_all_at(image, IMG_MARKER_LOG, sizeof IMG_MARKER_LOG, IMG_MARKER_OFFSET) == 0;
    ok = close_checked(image) && ok;
    if (!ok) {
        bs_error(856, "failed to write to file");
        return BS_WRITE_FAILED;
    }
    printf("Image updated successfully\n");
    return 0;
}

void dump_config(int image) {
    // One zero byte more than the section.
    std::vector<unsigned char> buf(CONFIG_SECTION_LEN + 1, 0);
    if (read_config_section(image, buf.data()) != 0)
        fwrite(buf.data(), 1, strnlen(reinterpret_cast<char*>(buf.data()), CONFIG_SECTION_LEN), stdout);
    else
        fputs("Image has no config section.", stdout);
    fputs("\n", stdout);
}

namespace {

// Creates or truncates a section file in the current directory; 0, BS_OPEN_FAILED or BS_IMAGE_REFUSED. Opened
// without truncation first: a file that is the image itself (same name, or a hard link) is refused before a
// byte of it is lost.
int create_section_file(const char* name, const struct stat& source, int& fd) {
    fd = above_std(open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    struct stat st {};
    bool ok = fd >= 0 && fstat(fd, &st) == 0;
    if (ok && st.st_dev == source.st_dev && st.st_ino == source.st_ino) {
        close(fd);
        bs_error(1071, "output image %s is the source image", name);
        return BS_IMAGE_REFUSED;
    }
    if (!ok || (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)) {
        if (fd >= 0) close(fd);
        bs_error(388, "Error! Failed to open out file");
        return BS_OPEN_FAILED;
    }
    return 0;
}

}  // namespace

int dump_sections(int image, const struct stat& source, int index) {
    std::unique_ptr<unsigned char, void (*)(void*)> whole(static_cast<unsigned char*>(malloc(IMG_COPY_LIMIT)), free);
    if (!whole) {
        bs_error(361, "Error! Memory allocation failed");
        return BS_OUT_OF_MEMORY;
    }
    unsigned char* buf = whole.get();
    if (!seek_to(image, 0)) {
        bs_error(366, "cfg section missing");
        return BS_SEEK_FAILED;
    }
    if (read_full_at(image, buf, IMG_COPY_LIMIT, 0) != (long long)IMG_COPY_LIMIT) {
        bs_error(371, "failed read input file");
        return BS_READ_FAILED;
    }
    const unsigned char* table = buf + SECTION_TABLE_OFFSET;
    // The section count is a single byte.
    int n = table[offsetof(tulm_section_header, count)];
    // Entry 0 is never dumped. Example: with count 5, index 3 dumps only entry 3, while index 0 or
    // 7 dumps entries 1 to 4. A count of 0 or 1 dumps nothing and returns 0.
    int first = 1, last = n - 1;
    if (index > 0 && index < n) first = last = index;
    auto entry = [&](int i) {
        image_section_entry e;
        // The entry is copied out of buf, so entries need no alignment there.
        memcpy(&e, table + offsetof(tulm_section_header, entries) + sizeof e * size_t(i), sizeof e);
        return e;
    };
    // Every selected entry must lie inside what was read before any file is written.
    for (int i = first; i <= last; ++i) {
        image_section_entry e = entry(i);
        if (uint64_t(e.offset) + uint64_t(e.size) > IMG_COPY_LIMIT) {
            bs_error(383, "section %03d lies beyond the first 32 MiB of the image", int32_t(e.id));
            return BS_READ_FAILED;
        }
    }
    for (int i = first; i <= last; ++i) {
        image_section_entry e = entry(i);
        char name[16];
        // An id of 7 gives the file name "007".
        snprintf(name, sizeof name, "%03d", int32_t(e.id));
        int fd = -1;
        int status = create_section_file(name, source, fd);
        if (status) return status;
        // An entry of size 0 counts as a failed write, after its file was already created.
        bool ok = e.size > 0 && write_all_at(fd, buf + e.offset, e.size, 0) == 0;
        ok = close_checked(fd) && ok;
        if (!ok) {
            bs_error(394, "Error! Failed to write to out file");
            return BS_WRITE_FAILED;
        }
    }
    return 0;
}

bool run_image_mode(bootsmith_run& run, int& status) {
    if (run.log_device) {
        status = mark_log_device(run.source_fd);
        // mark_log_device has already closed the image.
        run.source_fd = -1;
        return true;
    }
    if (run.dump_config) {
        dump_config(run.source_fd);
        status = 0;
        return true;
    }
    if (run.extract) {
        status = dump_sections(run.source_fd, run.source_st, run.section_index);
        return true;
    }
    return false;
}
