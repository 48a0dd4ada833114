// Firmware sections of the hwi device model: the command protocol of section transfers, scripted
// answers per command, and a firmware access lock held by the model for a number of virtual seconds.
//
// Scenario lines (numbers in C notation):
//   section BOARD NUMBER FILE     a firmware section of a board, its initial content read from FILE
//   section BOARD NUMBER size N   a firmware section of N zero bytes
//   dump DIR                      at the end, write each section to DIR/section-BOARD-NUMBER (NUMBER in
//                                 hexadecimal) and the state of the lock file to DIR/lockfile
//   stop ANSWER...                answers to TULM_FIRMWARE_CMD_STOP (default 0x8002)
//   answer SEND ANSWER... [count N]
//                                 answers to the SEND-th data command (1 = the first, resends counted);
//                                 count N is what the length register reports afterwards
//   wait-cost MS                  virtual milliseconds that pass with each WAIT answer (default 0)
//   lock-hold SECONDS|forever     the model holds the lock file's flock until that much virtual time passed
//   lock-link TARGET              the lock file is a symbolic link to TARGET
// ANSWER: wait, delay, pending or a status number, each optionally repeated as WORD*N or WORD*forever.
// Each read of the command register takes the next answer; the last one is then repeated. Without a
// script a command answers what it did: 0, 0x8013 past a section's end, 0x8016 for board mask 0,
// 0x8018 for a section a board lacks, 0x8017 for an unknown command. Data moves only when the last
// answer is 0 and the command could run; a read takes its bytes from the lowest board of the mask.
// A data command that moves nothing scribbles over the window, so a chunk sent again must be copied again.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tracer.h"

namespace hwimodel {

class FwEngine {
public:
    // Takes the scenario lines it knows; false with err on a malformed one of them.
    bool parse(const std::vector<std::string>& extra, std::string* err);
    // Sets the lock file up before the tool runs (link, held lock).
    bool prepare(std::string* err);
    // The data window the model shares with the tool.
    void set_window(uint8_t* window, uint64_t size) {
        window_ = window;
        window_size_ = size;
    }
    // A 32-bit register load; false when the register is not one of the firmware registers in use.
    bool read32(tracer::Session& s, uint64_t off, uint32_t* value);
    // A 32-bit register store to a firmware register (others are ignored).
    void write32(tracer::Session& s, uint64_t off, uint32_t value);
    // A flock call of the tool is about to run: release the model's lock when its time is over.
    void before_flock(tracer::Session& s);
    // Writes the dump, when asked for.
    bool finish(std::string* err);

private:
    struct Answer {
        uint32_t status;
        uint64_t repeat;  // UINT64_MAX: forever
    };
    struct Script {
        std::vector<Answer> answers;
        bool has_count = false;
        uint32_t count = 0;
    };
    uint32_t run_command(uint32_t cmd, const Script* script);
    uint32_t natural_status(uint32_t cmd) const;

    std::map<std::pair<uint32_t, uint32_t>, std::string> sections_;  // (board, number) -> content
    std::map<uint32_t, Script> scripts_;                             // send number -> script
    Script stop_;
    std::string dump_dir_;
    uint64_t wait_cost_ns_ = 0;
    int64_t lock_hold_s_ = -1;  // -1: not held, INT64_MAX: forever
    std::string lock_link_;
    int lock_fd_ = -1;

    uint8_t* window_ = nullptr;
    uint64_t window_size_ = 0;
    uint32_t mask_low_ = 0, mask_high_ = 0, section_ = 0, offset_ = 0, length_ = 0;
    uint32_t sends_ = 0;
    bool reported_ = false;  // a data command ran: the length register reports its count
    uint32_t count_ = 0;
    std::vector<Answer> queue_;
};

}  // namespace hwimodel
