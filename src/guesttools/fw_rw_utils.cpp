/*
 * Moves data between files and the device's firmware sections through hwi registers and a shared
 * data window. fw_write_file maps its input and fw_read_file opens a replacement for its output;
 * both call do_rw. do_rw checks the span, takes the system-wide access lock, stops any command in
 * progress, then lets move_chunks program each window-sized chunk, issue the command and poll for
 * its status. fw_poll_status and fw_wait_status reduce the command register's WAIT, DELAY and
 * PENDING answers to one final status. The lock is destroyed on every path after it is acquired.
 */
#include "fw_rw_utils.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "file_lock.h"
#include "file_replace.h"
#include "full_io.h"
#include "fw_chunk.h"
#include "fw_protocol.h"
#include "fw_status_hwi.h"
#include "hwi.h"

namespace {

// Set by set_progress_display. When on, do_rw makes stdout unbuffered and each chunk prints its
// percentage in place.
bool progress_display = false;

// Seconds a run of WAIT and DELAY answers may last before the wait gives up.
constexpr long WAIT_LIMIT_SECONDS = 25;

// The monotonic clock keeps a clock change during a wait from shortening or stretching the
// 25-second limit.
long monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec);
}

const char* status_text(uint32_t status, char* buf, size_t size) { return fw_strerror(uint16_t(status), buf, size); }

// ESC[s saves the cursor and ESC[u restores it, so each percentage overwrites the last. The
// trailing spaces wipe digits of a longer earlier value.
void print_progress(int percent) { printf("\033[s%d%%  \033[u", percent); }

// The chunk loop, run while the lock is held and STOP has been answered.
int move_chunks(const char* name, int out_fd, const uint8_t* src, uint32_t cmd, int max_iter, fw_section_access d) {
    // The window is plain shared memory: the hypervisor looks at it only at a register access.
    uint8_t* window = const_cast<uint8_t*>(hwi_bar[BAR_FW].addr);
    uint64_t window_size = hwi_bar[BAR_FW].size;
    const uint32_t total = d.len;
    // Repeats of the current chunk. It is reset after every completed chunk, so the resend limit
    // applies per chunk.
    int resends = 0;
    char text[256];
    while (d.len) {
        uint32_t chunk = fw_chunk_len(window_size, d.len);
        if (hwi_debug)
            fprintf(stderr, "boardmask=%llx, section=%d offset=%x len=%x\n", (unsigned long long)d.boardmask, d.section,
                    d.offset, chunk);
        // The parameter registers are written before TULM_FIRMWARE_CMD, and written again on every
        // resend.
        hwi_write32(TULM_FIRMWARE_BOARDMASK_LOW, uint32_t(d.boardmask));
        hwi_write32(TULM_FIRMWARE_BOARDMASK_HIGH, uint32_t(d.boardmask >> 32));
        hwi_write32(TULM_FIRMWARE_SECTION, d.section);
        hwi_write32(TULM_FIRMWARE_OFFSET, d.offset);
        hwi_write32(TULM_FIRMWARE_LENGTH, chunk);
        if (src) {
            if (hwi_debug) fprintf(stderr, "copy %d bytes from %p\n", chunk, (const void*)src);
            // For a write, the chunk is copied into the window before the command. For a read, the
            // window is copied out only once the status says done.
            memcpy(window, src, chunk);
        }
        hwi_write32(TULM_FIRMWARE_CMD, cmd);
        if (hwi_debug) fprintf(stderr, "len = 0x%x\nmax_iter = %d\n", chunk, max_iter);
        uint32_t s = fw_poll_status(max_iter);
        if (hwi_debug) fprintf(stderr, "poll_status=%x\n", s);
        switch (fw_chunk_verdict(s, resends)) {
        case fw_chunk_step::end_silent:
            if (hwi_debug) fputs("section missing!", stderr);
            return int(s);
        case fw_chunk_step::resend:
            // continue resends the same chunk: d.offset, d.len and src have not moved.
            ++resends;
            continue;
        case fw_chunk_step::fail:
            fprintf(stderr, "\nTULM_FIRMWARE_CMD FAILED with status %x: %s\n", s, status_text(s, text, sizeof text));
            return int(s);
        case fw_chunk_step::unfinished:
            fprintf(stderr, "\nTULM_FIRMWARE_CMD FAILED with status %x: %s\n", FW_ERR_TIMEOUT,
                    status_text(FW_ERR_TIMEOUT, text, sizeof text));
            return int(FW_ERR_TIMEOUT);
        case fw_chunk_step::done:
            break;
        }
        // The device reports how many bytes it moved, and this may be fewer than asked. Example:
        // with chunk 0x1000 and moved 0x800, the offset advances by 0x800 and the next chunk
        // starts at the remaining bytes.
        uint32_t moved = hwi_read32(TULM_FIRMWARE_LENGTH);
        // A count of zero would repeat the same chunk forever. A count above the chunk would write
        // past what was copied and could underflow d.len.
        if (!fw_count_valid(moved, chunk)) {
            fprintf(stderr, "\nTULM_FIRMWARE_LENGTH reports %u bytes moved for a chunk of %u\n", moved, chunk);
            return int(FW_ERR_UNEXPECTED);
        }
        if (!src) {
            if (hwi_debug) fprintf(stderr, "write %d bytes into file\n", moved);
            if (write_all(out_fd, window, moved) != 0) {
                fprintf(stderr, "\nwrite(%s): %s\n", name, strerror(errno));
                return FW_FILE_CREATE_FAILED;
            }
        } else {
            src += moved;
        }
        d.len -= moved;
        d.offset += moved;
        resends = 0;
        if (progress_display) print_progress(fw_progress_percent(total, d.len));
        fflush(stdout);
    }
    return 0;
}

}  // namespace

void set_progress_display(int on) { progress_display = on != 0; }

uint32_t fw_wait_status() {
    // The 25-second limit covers the whole run of WAIT and DELAY answers, counted from entry
    // rather than per answer.
    long start = monotonic_seconds();
    for (;;) {
        if (monotonic_seconds() - start > WAIT_LIMIT_SECONDS) {
            fputs("\nError: WAIT/DELAY for too long\n", stderr);
            return FW_ERR_TIMEOUT;
        }
        uint32_t s = hwi_read32(TULM_FIRMWARE_CMD);
        // WAIT is re-read at once in a busy loop; DELAY sleeps 200 ms between reads.
        if (s == TULM_FIRMWARE_STATUS_WAIT) continue;
        if (s == TULM_FIRMWARE_STATUS_DELAY) {
            usleep(200000);
            continue;
        }
        if (s == FW_ERR_NO_DEVICE && hwi_debug) fputs("\nNo such section!\n", stderr);
        return s;
    }
}

uint32_t fw_poll_status(int max_iter) {
    uint32_t s;
    for (int i = 0;;) {
        s = fw_wait_status();
        if (hwi_debug) {
            fprintf(stderr, "spin_status=%d\n", s);
            if (i != 0) fprintf(stderr, "%03d: status=%x\n", i, s);
            if (i > max_iter) fprintf(stderr, "Warning: counter %d > %d\n", i, max_iter);
        }
        // The exit is checked before the counter rises. With PENDING still answered, the loop
        // stops after max_iter + 12 reads and passes the last status on, which fw_chunk_verdict
        // turns into unfinished.
        if (i > max_iter + 10) break;
        ++i;
        if (s != TULM_FIRMWARE_STATUS_PENDING) break;
    }
    // Callers compare only this remapped value, never the raw register status.
    return fw_status_remap(s);
}

int do_rw(const char* name, int out_fd, const uint8_t* src, uint32_t cmd, int max_iter, fw_section_access d) {
    if (hwi_debug) fprintf(stderr, "do_rw(%s, %x, %p, %x, %x)\n", name, out_fd, (const void*)src, cmd, max_iter);
    // Offsets are 32-bit: a request past 4 GiB would go on at the section's start.
    if (!fw_span_fits(d.offset, d.len)) {
        fprintf(stderr, "%s: offset 0x%x + length 0x%x goes past the 4 GiB a section offset can reach\n", name,
                d.offset, d.len);
        return int(FW_ERR_PAST_SECTION);
    }
    if (progress_display) {
        fflush(stdout);
        // The flush sends anything already buffered; after that, unbuffered stdout shows each
        // percentage at once.
        setvbuf(stdout, nullptr, _IONBF, 0);
        print_progress(0);
    }
    lock_data lock{};
    // All transfers go through this one lock file, so two tools never drive the firmware registers
    // at the same time. A failure to init or acquire returns FW_ERR_ABORTED, with the lock code
    // printed.
    int rc = file_lock_init(FW_ACCESS_LOCK_PATH, &lock);
    if (rc) {
        fprintf(stderr, "\nUnable to init firmware access lock. Error : %d\n", rc);
        return int(FW_ERR_ABORTED);
    }
    rc = file_lock_acquire(&lock);
    if (rc) {
        fprintf(stderr, "\nUnable to acquire firmware access lock. Error : %d\n", rc);
        file_lock_destroy(&lock);
        return int(FW_ERR_ABORTED);
    }
    int status;
    // STOP ends any command left in progress. Only FW_ERR_INTERRUPTED is accepted as its answer
    // before the chunks are moved.
    hwi_write32(TULM_FIRMWARE_CMD, TULM_FIRMWARE_CMD_STOP);
    uint32_t s = fw_poll_status(0);
    if (s != FW_ERR_INTERRUPTED) {
        char text[256];
        fprintf(stderr, "\nTULM_FIRMWARE_CMD_STOP FAILED with status %x: %s\n", s, status_text(s, text, sizeof text));
        // An answer without the error bit would read as success although nothing moved.
        status = (s & FW_STATUS_ERROR_BIT) ? int(s) : int(FW_ERR_UNEXPECTED);
    } else {
        status = move_chunks(name, out_fd, src, cmd, max_iter, d);
    }
    // Reached on both the STOP-failure and transfer paths, so the lock is always given up before
    // returning.
    file_lock_destroy(&lock);
    return status;
}

int fw_write_file(const char* path, fw_section_access d) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "open(%s): %s\n", path, strerror(errno));
        return FW_FILE_OPEN_FAILED;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        fprintf(stderr, "fstat(%s): %s\n", path, strerror(errno));
        close(fd);
        return FW_FILE_STAT_FAILED;
    }
    // A len of 0, or one longer than the file, means the whole file; a size above UINT32_MAX
    // cannot be a 32-bit length and is refused. Example: a 0x20000-byte file with len 0x100 moves
    // 0x100 bytes, and with len 0 or 0x30000 it moves 0x20000.
    if (d.len == 0 || uint64_t(d.len) > uint64_t(st.st_size)) {
        if (uint64_t(st.st_size) > UINT32_MAX) {
            fprintf(stderr, "%s: %jd bytes are more than one transfer can move (%u)\n", path, intmax_t(st.st_size),
                    UINT32_MAX);
            close(fd);
            return FW_FILE_STAT_FAILED;
        }
        d.len = uint32_t(st.st_size);
    }
    // The whole file is mapped even when only d.len bytes go out. An empty file fails here,
    // because mmap refuses length 0, and returns FW_FILE_MAP_FAILED.
    void* map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        fprintf(stderr, "mmap(%s, %jd): %s\n", path, intmax_t(st.st_size), strerror(errno));
        close(fd);
        return FW_FILE_MAP_FAILED;
    }
    uint64_t window = hwi_bar[BAR_FW].size;
    // "0x" before a decimal number is kept on purpose: scripts parse this debug line as it is.
    if (hwi_debug)
        fprintf(stderr, "hwi_bar[BAR_FW].size = 0x%jd\nmax_chunks = %d\n", intmax_t(window), fw_max_chunks(window));
    // out_fd 0 with a source selects the write direction in do_rw. The enc flag picks the
    // scrambled-write command.
    int status = do_rw(path, 0, static_cast<const uint8_t*>(map),
                       d.enc ? TULM_FIRMWARE_CMD_WRITE_ENC : TULM_FIRMWARE_CMD_WRITE, fw_max_iter_write(window), d);
    munmap(map, size_t(st.st_size));
    close(fd);
    return status;
}

int fw_read_file(const char* path, fw_section_access d, bool plain_failure) {
    if (hwi_debug) fprintf(stderr, "open('%s')...\n", path);
    replacement out;
    // replace_hold runs only after replace_open succeeded. Either failing gives fd -1 and the
    // errno printed below.
    int fd = replace_open(out, path, O_RDWR) == 0 ? replace_hold(out, d.len) : -1;
    // Set before any abort, so replace_abort follows the caller's choice on every failure path.
    out.plain_failure = plain_failure;
    if (fd < 0) {
        fprintf(stderr, "..open(%s): %s\n", path, strerror(errno));
        replace_abort(out);
        return FW_FILE_CREATE_FAILED;
    }
    uint64_t window = hwi_bar[BAR_FW].size;
    // "0x" before a decimal number is kept on purpose: scripts parse this debug line as it is.
    if (hwi_debug)
        fprintf(stderr, "debug printhwi_bar[BAR_FW].size = 0x%zu\nmax_chunks = %d\n", size_t(window),
                fw_max_chunks(window));
    // A read passes the replacement's descriptor and no source, so move_chunks writes each moved
    // chunk to it from the window.
    int status = do_rw(path, fd, nullptr, TULM_FIRMWARE_CMD_READ, fw_max_iter_read(window), d);
    if (status != 0) {
        // Any failed transfer aborts the replacement, and only a full read commits it. A failed
        // commit turns success into FW_FILE_CREATE_FAILED.
        replace_abort(out);
    } else if (replace_commit(out) != 0) {
        fprintf(stderr, "\nwrite(%s): %s\n", path, strerror(errno));
        status = FW_FILE_CREATE_FAILED;
    }
    if (hwi_debug) fprintf(stderr, "res=%d", status);
    return status;
}

void fw_expose() {
    // FINISH goes before EXPOSE. Neither write takes the lock or polls a status, so nothing here
    // confirms that either took effect.
    hwi_write32(TULM_FIRMWARE_CMD, TULM_FIRMWARE_CMD_FINISH);
    hwi_write32(TULM_FIRMWARE_CMD, TULM_FIRMWARE_CMD_EXPOSE);
}
