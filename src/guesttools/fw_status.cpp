/*
 * Turns firmware status words into messages and adjusts statuses reported by older hardware
 * revisions. A fixed list of code/text pairs is spread at static initialisation into a table
 * indexed by a status's low 15 bits, with unlisted slots left null. fw_strerror_product picks a
 * template from that table and hands it to fill_msg_template, which writes it into the caller's
 * buffer. There it puts the product name in place of the first "%s" and cuts the result to fit.
 * The remap and retry functions are pure bit tests that share no state with the table.
 */
#include "fw_status.h"

#include <cstring>

#include "fw_protocol.h"

namespace {

// One pair of the source list; code is the table index its text lands at.
struct slot {
    uint16_t code;
    const char* text;
};

// Codes need not be contiguous or sorted, but each must be below FW_ERROR_TABLE_SIZE (0x9B), so
// 0x9A is the highest usable code; adding a higher one means raising that constant.
constexpr slot slots[] = {
    {0x01, "Operation Aborted: another operation in progress"},
    {0x02, "Operation interrupted."},
    {0x03, "Timeout."},
    {0x12, "Invalid section argument"},
    {0x13, "Attempt to access past section bounds"},
    {0x14, "Attempt to access past %s Device bounds"},
    {0x15, "Length too big"},
    {0x16, "Invalid boardmask"},
    {0x17, "Invalid command"},
    {0x18, "WARNING: NO corresponding Device for the section"},
    {0x19, "NO permission to perform the specified command to the section"},
    {0x20, "Corrupted flash GUIDS"},
    {0x21, "Corrupted image GUIDS"},
    {0x22, "FLASH_VERIFY operation failed."},
    {0x23, "FLASH_OPEN failed."},
    {0x24, "FLASH_READ failed."},
    {0x25, "FLASH_WRITE failed."},
    {0x26, "FLASH_WRITE_ERASE_START failed."},
    {0x27, "FLASH_WRITE_ERASE_STEP failed."},
    {0x28, "TID mismatch in GET_STATUS."},
    {0x30, "TID mismatch in WRITE_STEP."},
    {0x31, "Invalid state in WRITE_STEP."},
    {0x32, "Invalid step in WRITE_STEP."},
    {0x33, "Nothing to do in WRITE_STEP."},
    {0x40, "TID mismatch in WRITE_ERASE."},
    {0x41, "Invalid state in WRITE_ERASE."},
    {0x42, "Invalid step in WRITE_ERASE."},
    {0x50, "Command not implemented."},
    {0x51, "Unexpected error."},
    {0x52, "Invalid Step."},
    {0x54, "Firmware access operations are not supported for network deployment"},
    {0x55, "Firmware access operations are not supported for this VFD"},
    {0x60, "%s Device: reset timeout."},
    {0x61, "%s Device: reset failed."},
    {0x62, "%s Device: select failed."},
    {0x63, "%s Device: probe timeout."},
    {0x64, "%s Device: probe failed."},
    {0x65, "%s Device: does not support LBA."},
    {0x66, "%s Device: read timeout."},
    {0x67, "%s Device: read DRQ timeout."},
    {0x68, "%s Device: write timeout."},
    {0x69, "%s Device: write DRQ timeout."},
    {0x80, "%s Device ERROR: Address Mark Not Found."},
    {0x81, "%s Device ERROR: Track 0 Not Found."},
    {0x82, "%s Device ERROR Aborted."},
    {0x83, "%s Device ERROR: Media Change Requested."},
    {0x84, "%s Device ERROR: ID Not Found."},
    {0x85, "%s Device ERROR: Media Changed."},
    {0x86, "%s Device ERROR: Uncorrectable Data Error."},
    {0x87, "%s Device ERROR: reserved code."},
    {0x90, "%s Device ERROR: unable to get device capacity."},
    {0x91, "%s Device ERROR: unable to find port."},
    {0x92, "%s Device ERROR: unable to init device."},
    {0x93, "%s Device ERROR: unable to read."},
    {0x94, "%s Device ERROR: unable to write."},
    {0x95, "%s Device ERROR: port initialization failed."},
    {0x96, "%s Device ERROR: wait for val error."},
    {0x97, "%s Device ERROR: wait for val timeout."},
    {0x98, "%s Device ERROR: get port speed."},
    {0x99, "%s Device ERROR: got error interrupt."},
    {0x9A, "%s Device ERROR: got error on command completion."},
};

// Starts from an all-null array and writes each text at its code; a code listed twice keeps the
// later text, and unlisted codes such as 0x04 stay null.
constexpr std::array<const char*, FW_ERROR_TABLE_SIZE> build_table() {
    std::array<const char*, FW_ERROR_TABLE_SIZE> t{};
    for (const slot& s : slots) t[s.code] = s.text;
    return t;
}

// Appends src to dst[*pos..size-1] without overflowing, keeping room for the terminator.
void append_cut(char* dst, size_t size, size_t* pos, const char* src, size_t n) {
    // Once only the terminator's byte is left (size 8, *pos 7) nothing more is copied, so *pos
    // never passes size - 1.
    if (*pos + 1 >= size) return;
    // Example: size 8, *pos 5, n 10 gives room 2, so two bytes are copied and *pos becomes 7.
    size_t room = size - 1 - *pos;
    if (n > room) n = room;
    memcpy(dst + *pos, src, n);
    *pos += n;
}

}  // namespace

const std::array<const char*, FW_ERROR_TABLE_SIZE> fw_error_table = build_table();

void fill_msg_template(char* dst, const char* tmpl, size_t size, const char* product) {
    // A null or zero-sized dst gets nothing written, not even a terminator.
    if (!dst || size == 0) return;
    size_t pos = 0;
    // Only the first "%s" is replaced and later ones stay literal; product is read only on this
    // branch, so it must be non-null when the template has a marker.
    const char* mark = strstr(tmpl, "%s");
    if (mark) {
        // Text before the marker, then the product, then what follows the two marker characters:
        // "%s Device: reset timeout." with product "X" becomes "X Device: reset timeout.".
        append_cut(dst, size, &pos, tmpl, size_t(mark - tmpl));
        append_cut(dst, size, &pos, product, strlen(product));
        append_cut(dst, size, &pos, mark + 2, strlen(mark + 2));
    } else {
        append_cut(dst, size, &pos, tmpl, strlen(tmpl));
    }
    // append_cut keeps pos at most size - 1, so the terminator lands inside dst even when the text
    // was cut.
    dst[pos] = '\0';
}

const char* fw_strerror_product(uint16_t status, char* buf, size_t size, const char* product) {
    // Without the error bit the status counts as success whatever its other bits; buf is left
    // untouched.
    if (!(status & FW_STATUS_ERROR_BIT)) return "Success";
    // Only the low 15 bits choose the slot; low bits 0x17, for example, pick "Invalid command".
    unsigned idx = status & 0x7FFF;
    // This and the success case return a static string without writing buf, so callers must use
    // the returned pointer, not buf.
    if (idx >= FW_ERROR_TABLE_SIZE) return "Invalid error code";
    const char* text = fw_error_table[idx];
    // A slot inside the table with no text, such as 0x04, gives "Unknown Error code" in buf.
    fill_msg_template(buf, text ? text : "Unknown Error code", size, product);
    return buf;
}

uint32_t fw_status_remap_rev(uint32_t status, unsigned revision) {
    if (revision > 5) return status;
    // Bit 0x100 is tested before 0x200, so a status with both takes this branch. Example: 0x8100 &
    // 0xF09F is 0x8000, and | 0x60 gives 0x8060.
    if (status & 0x100) return (status & 0xF09F) | 0x60;
    // Example: 0x8205 & 0xF07F is 0x8005, and | 0x80 gives 0x8085.
    if (status & 0x200) return (status & 0xF07F) | 0x80;
    return status;
}

bool fw_status_is_retryable(uint32_t status) {
    // Exact equality: a status carrying any bit beyond one of the three constants is not
    // retryable.
    return status == FW_ERR_READ_TIMEOUT || status == FW_ERR_WRITE_TIMEOUT || status == FW_ERR_WAIT_VAL_TIMEOUT;
}
