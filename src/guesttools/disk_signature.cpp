#include "disk_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_replace.h"
#include "fw_access.h"
#include "fw_rw_utils.h"

namespace {

bool read_all(int fd, uint8_t* buf, size_t n, off_t at) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, buf + got, n - got, at + off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) errno = ENODATA;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// Reads the excerpt of section 0x400 of board 0 into a new file of the working directory (left behind).
bool read_excerpt(uint8_t excerpt[MBR_EXCERPT_LEN]) {
    char name[] = "curr_pt_and_uuid_XXXXXX";
    int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        perror("unable to open current mbr file for read");
        return false;
    }
    close(fd);
    // A failed read leaves the file short, which the read below notices.
    fw_read_file(name, {1, FW_SECTION_BOOT_DISK, MBR_SIGNATURE_OFFSET, MBR_EXCERPT_LEN, 0});
    fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        perror("unable to open current mbr file for read");
        return false;
    }
    bool ok = read_all(fd, excerpt, MBR_EXCERPT_LEN, 0);
    if (!ok) perror("failed to read curr part table");
    close(fd);
    return ok;
}

// Gives the file at path the n bytes of buf, through a new file beside it.
bool replace_file(const char* path, const uint8_t* buf, size_t n) {
    char* real = realpath(path, nullptr);
    std::string target = real ? real : path;
    free(real);
    std::string tmp;
    int fd = open_temp_beside(target.c_str(), &tmp);
    if (fd < 0) {
        perror("unable to open new mbr file for write");
        return false;
    }
    bool ok = write_all(fd, buf, n) == 0;
    if (!ok) unlink(tmp.c_str());
    ok = ok && replace_by_temp(fd, tmp.c_str(), target.c_str()) == 0;
    if (!ok) perror("failed to write new mbr to file");
    close(fd);
    return ok;
}

}  // namespace

bool mbr_merge(uint8_t* image, size_t size, const uint8_t excerpt[MBR_EXCERPT_LEN]) {
    if (size < MBR_IMAGE_MIN) return false;
    memcpy(image + MBR_SIGNATURE_OFFSET, excerpt, MBR_SIGNATURE_LEN);
    memcpy(image + MBR_TABLE_OFFSET, excerpt + (MBR_TABLE_OFFSET - MBR_SIGNATURE_OFFSET),
           MBR_TABLE_LEN);
    return true;
}

int save_disk_signature(const char* path) {
    fw_section_access d = {1, FW_SECTION_BOOT_DISK, MBR_SIGNATURE_OFFSET, 4, 0};
    return fw_read_file(path, d);
}

int update_mbr_image(const char* path) {
    uint8_t excerpt[MBR_EXCERPT_LEN];
    if (!read_excerpt(excerpt)) return 1;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        perror("unable to open new mbr file for read");
        return 1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        perror("unable to open new mbr file for read");
        close(fd);
        return 1;
    }
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "unable to open new mbr file for read: %s is not a regular file\n", path);
        close(fd);
        return 1;
    }
    size_t size = size_t(st.st_size);
    if (size < MBR_IMAGE_MIN) {
        fprintf(stderr, "new mbr file %s has %zu bytes, at least %zu are needed\n", path, size, MBR_IMAGE_MIN);
        close(fd);
        return 1;
    }
    uint8_t* image = static_cast<uint8_t*>(calloc(size, 1));
    if (!image) {
        perror("failed to alloc buffer for new mbr file");
        close(fd);
        return 1;
    }
    bool ok = read_all(fd, image, size, 0);
    close(fd);
    if (!ok) {
        perror("failed to read new mbr");
    } else {
        mbr_merge(image, size, excerpt);
        ok = replace_file(path, image, size);
    }
    free(image);
    return ok ? 0 : 1;
}
