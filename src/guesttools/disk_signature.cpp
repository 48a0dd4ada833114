/*
 * Refreshes an MBR image file with the disk signature and partition table now on board 0's boot
 * disk section, and saves the bare 4-byte signature to a file. update_mbr_image first pulls one
 * excerpt, running from the signature through the table, into a temporary file via fw_read_file.
 * It then reads the whole image into memory, lets mbr_merge overlay the two pieces, and hands the
 * buffer to replace_file. save_disk_signature is a single direct fw_read_file of the signature
 * bytes.
 */
#include "disk_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_replace.h"
#include "full_io.h"
#include "fw_access.h"
#include "fw_protocol.h"
#include "fw_rw_utils.h"

namespace {

// Reads exactly n bytes at offset at; false (errno set, ENODATA for a short file) when they are not there.
bool read_all(int fd, uint8_t* buf, size_t n, off_t at) {
    // A non-negative count below n means the file ended early. ENODATA gives the callers' perror a
    // reason for that case.
    long long got = read_full_at(fd, buf, n, at);
    if (got >= 0 && size_t(got) < n) errno = ENODATA;
    return got >= 0 && size_t(got) == n;
}

// Reads the excerpt of section 0x400 of board 0 into a new file of the working directory (left behind).
bool read_excerpt(uint8_t excerpt[MBR_EXCERPT_LEN]) {
    char name[] = "curr_pt_and_uuid_XXXXXX";
    // mkostemp fills in the XXXXXX and creates the file. Only the name is needed, so the
    // descriptor is closed at once and fw_read_file opens the path itself.
    int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        perror("unable to open current mbr file for read");
        return false;
    }
    close(fd);
    // A failed read leaves the file short, which the read below notices.
    fw_read_file(name, {1, FW_SECTION_BOOT_DISK, MBR_SIGNATURE_OFFSET, MBR_EXCERPT_LEN, 0});
    // The name is reopened after the transfer. O_NOFOLLOW refuses a symlink put in its place
    // instead of reading through it.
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

// Gives the file at path the n bytes of buf (see file_replace.h).
bool replace_file(const char* path, const uint8_t* buf, size_t n) {
    replacement out;
    if (replace_open(out, path, O_WRONLY) != 0) {
        perror("unable to open new mbr file for write");
        return false;
    }
    if (replace_all_with(out, buf, n) != 0) {
        perror("failed to write new mbr to file");
        return false;
    }
    return true;
}

}  // namespace

bool mbr_merge(uint8_t* image, size_t size, const uint8_t excerpt[MBR_EXCERPT_LEN]) {
    if (size < MBR_IMAGE_MIN) return false;
    // The excerpt starts at MBR_SIGNATURE_OFFSET of the disk, so the table lies at
    // MBR_TABLE_OFFSET - MBR_SIGNATURE_OFFSET within it. Both pieces land at their disk offsets in
    // image, and every other byte of image stays as it was.
    memcpy(image + MBR_SIGNATURE_OFFSET, excerpt, MBR_SIGNATURE_LEN);
    memcpy(image + MBR_TABLE_OFFSET, excerpt + (MBR_TABLE_OFFSET - MBR_SIGNATURE_OFFSET), MBR_TABLE_LEN);
    return true;
}

int save_disk_signature(const char* path) {
    // Board mask 1 selects board 0 only.
    fw_section_access d = {1, FW_SECTION_BOOT_DISK, MBR_SIGNATURE_OFFSET, 4, 0};
    return fw_read_file(path, d, true);
}

int update_mbr_image(const char* path) {
    uint8_t excerpt[MBR_EXCERPT_LEN];
    if (!read_excerpt(excerpt)) return 1;
    // O_NONBLOCK keeps the open from hanging on a FIFO or device node, which the S_ISREG check
    // below then rejects.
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
    // Checked here, before allocating, so the later mbr_merge cannot refuse and its result need
    // not be tested.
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
    // The whole image is read, not only the merged ranges, because replace_file writes the full
    // buffer back.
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
