/*
 * Pure helpers that size chunks, judge each chunk's status, bound polling and turn a final status
 * into an exit code for the chunk loop of the transfer. None of them touch the device, so each can
 * be checked on its own.
 */
#include "fw_chunk.h"

#include "fw_protocol.h"
#include "fw_status.h"

fw_chunk_step fw_chunk_verdict(uint32_t status, int resends) {
    // Tested before the error bit, so a missing device always ends quietly, whatever its other
    // bits.
    if (status == FW_ERR_NO_DEVICE) return fw_chunk_step::end_silent;
    if (status & FW_STATUS_ERROR_BIT) {
        // resends counts repeats already made. With FW_MAX_RESENDS 6, a seventh retryable failure
        // falls through to fail.
        if (fw_status_is_retryable(status) && resends < FW_MAX_RESENDS) return fw_chunk_step::resend;
        return fw_chunk_step::fail;
    }
    if (status == TULM_FIRMWARE_STATUS_PENDING) return fw_chunk_step::unfinished;
    return fw_chunk_step::done;
}

// Summed in 64 bits: offset 0xFFFFF000 with len 0x1000 reaches exactly 2^32 and fits, while len
// 0x1001 does not.
bool fw_span_fits(uint32_t offset, uint32_t len) { return uint64_t(offset) + len <= (uint64_t(1) << 32); }

uint32_t fw_chunk_len(uint64_t window, uint32_t left) { return window < left ? uint32_t(window) : left; }

bool fw_count_valid(uint32_t moved, uint32_t chunk) { return moved >= 1 && moved <= chunk; }

int fw_progress_percent(uint32_t total, uint32_t left) {
    if (total == 0) return 100;
    // The 64-bit difference keeps the multiply by 100 from overflowing. Example: total 0x3000 with
    // left 0x1000 gives 0x2000*100/0x3000 = 66.
    return int((uint64_t(total) - left) * 100 / total);
}

int fw_max_chunks(uint64_t window) {
    uint64_t n = window / FW_WINDOW_UNIT;
    // Example: a 4096-byte window gives 1024 units, so the write limit is 3*1024+4 = 3076 polls
    // and the read limit 1025.
    return n > uint64_t(FW_MAX_CHUNKS_LIMIT) ? FW_MAX_CHUNKS_LIMIT : int(n);
}

int fw_max_iter_write(uint64_t window) {
    return FW_WRITE_POLLS_PER_UNIT * fw_max_chunks(window) + FW_WRITE_POLLS_MARGIN;
}

int fw_max_iter_read(uint64_t window) { return fw_max_chunks(window) + FW_READ_POLLS_MARGIN; }

int fw_exit_status(int status) {
    int low = status & 0xFF;
    // Exit codes keep 8 bits. Status 0x300 would become 0 and read as success, so it maps to 255,
    // while 0x1A5 gives 0xA5.
    return status != 0 && low == 0 ? 255 : low;
}
