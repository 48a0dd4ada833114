// Decisions of the chunked section transfer, free of any device access.
#pragma once
#include <cstdint>

// Repeats of one chunk after a device time-out status (seven sends in all).
constexpr int FW_MAX_RESENDS = 6;

// What the transfer does after a chunk's command answered.
enum class fw_chunk_step {
    done,        // the chunk finished: read the moved count
    resend,      // a device time-out: send the same chunk again
    end_silent,  // no device for the section: end without a message
    fail,        // an error: print it and end with it
    unfinished,  // still PENDING after the last permitted wait
};

// Step for a chunk's final status, given the repeats already made of it.
fw_chunk_step fw_chunk_verdict(uint32_t status, int resends);

// True when a transfer of len bytes from offset stays within the 32-bit offsets of a section (it may end
// exactly at 4 GiB).
bool fw_span_fits(uint32_t offset, uint32_t len);

// Bytes of the next chunk: the smaller of the window and what is left.
uint32_t fw_chunk_len(uint64_t window, uint32_t left);

// True when a moved count can be taken: at least one byte, at most the chunk.
bool fw_count_valid(uint32_t moved, uint32_t chunk);

// Percentage done (0 to 100) of a transfer of total bytes with left bytes still to move.
int fw_progress_percent(uint32_t total, uint32_t left);

// Bytes of one unit of the window in which the poll limits are counted.
constexpr uint64_t FW_WINDOW_UNIT = 4;
// Most window units counted, so that the write poll limit stays within an int.
constexpr int FW_MAX_CHUNKS_LIMIT = 0x0FFFFFFF;

// Poll limit of a write, in PENDING answers: so many per window unit, plus a fixed margin.
constexpr int FW_WRITE_POLLS_PER_UNIT = 3;
constexpr int FW_WRITE_POLLS_MARGIN = 4;
// Poll limit of a read, in PENDING answers: one per window unit, plus this margin.
constexpr int FW_READ_POLLS_MARGIN = 1;

// Window size in 4-byte units, the base of the poll limits, clamped to FW_MAX_CHUNKS_LIMIT.
int fw_max_chunks(uint64_t window);

// Poll limit of a write command and of a read command for a window (the poll constants above).
int fw_max_iter_write(uint64_t window);
int fw_max_iter_read(uint64_t window);

// Exit status for a final status: its low 8 bits, or 255 for a failure whose low 8 bits are 0.
int fw_exit_status(int status);
