/*
 * Models a firmware access engine reached through 32-bit register reads and writes by a traced
 * program. parse turns scenario lines into section contents, per-send answer scripts, stop answers
 * and lock behaviour, and prepare then sets up the lock file before tracing. write32 latches mask,
 * section, offset and length, and a write to the command register runs a command that copies bytes
 * between the window and the sections and queues the statuses that later command-register reads
 * hand out. sends_ numbers the data commands so scripts can target one send, and finish dumps
 * every section and the lock file's kind.
 */
#include "fw_engine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "scenario.h"

namespace hwimodel {

namespace {

// finish reports this path's kind, as a symlink, a regular file with its mode, another kind, or
// absent.
constexpr const char* kLockPath = "/var/lock/tulm_hwi-fw_access";

constexpr uint64_t REG_MASK_LOW = 0xA0, REG_SECTION = 0xA4, REG_OFFSET = 0xA8, REG_MASK_HIGH = 0xAC, REG_LENGTH = 0xB0,
                   REG_CMD = 0xB8;
constexpr uint32_t CMD_WRITE = 1, CMD_STOP = 2, CMD_WRITE_ENC = 3, CMD_FINISH = 5, CMD_EXPOSE = 6, CMD_READ = 0x57EB;
constexpr uint32_t ST_WAIT = 1, ST_PENDING = 2, ST_DELAY = 3;
constexpr uint64_t FOREVER = UINT64_MAX;

// Reads "NAME", "NAME*N" or "NAME*forever", where NAME is wait, delay, pending or a number;
// "wait*3" yields status 1 repeated 3 times, and "*0" or an unparsable count is rejected. Exactly
// one status is stored.
bool parse_answer(const std::string& w, std::vector<uint32_t>* statuses, uint64_t* repeat) {
    std::string word = w, times;
    size_t star = w.find('*');
    if (star != std::string::npos) {
        word = w.substr(0, star);
        times = w.substr(star + 1);
    }
    uint64_t v = 0;
    if (word == "wait")
        v = ST_WAIT;
    else if (word == "delay")
        v = ST_DELAY;
    else if (word == "pending")
        v = ST_PENDING;
    else if (!parse_number(word, &v))
        return false;
    statuses->assign(1, uint32_t(v));
    *repeat = 1;
    if (times == "forever")
        *repeat = FOREVER;
    else if (!times.empty() && (!parse_number(times, repeat) || *repeat == 0))
        return false;
    return true;
}

}  // namespace

// Lines that do not split, or that start with an unknown key, are skipped; a known key with a bad
// shape fails with the line in err.
bool FwEngine::parse(const std::vector<std::string>& extra, std::string* err) {
    std::vector<std::string> w;
    for (const auto& line : extra) {
        if (!split_words(line, &w) || w.empty()) continue;
        const std::string& k = w[0];
        uint64_t a = 0, b = 0, c = 0;
        auto bad = [&] {
            *err = "bad " + k + " line: " + line;
            return false;
        };
        // "count N" must be the final two words; it sets the value the length register reports
        // after the command.
        auto answers = [&](size_t from, Script* s) {
            for (size_t i = from; i < w.size(); ++i) {
                if (w[i] == "count") {
                    if (i + 2 != w.size() || !parse_number(w[i + 1], &c)) return false;
                    s->has_count = true;
                    s->count = uint32_t(c);
                    return true;
                }
                std::vector<uint32_t> st;
                uint64_t rep = 0;
                if (!parse_answer(w[i], &st, &rep)) return false;
                s->answers.push_back({st[0], rep});
            }
            return true;
        };
        if (k == "section") {
            if (w.size() < 4 || !parse_number(w[1], &a) || !parse_number(w[2], &b)) return bad();
            std::string content;
            // "section BOARD SECTION size N" makes N zero bytes, and "section BOARD SECTION FILE"
            // loads the file; a repeated key replaces the earlier content.
            if (w.size() == 5 && w[3] == "size" && parse_number(w[4], &c)) {
                content.assign(size_t(c), '\0');
            } else if (w.size() == 4) {
                std::ifstream f(w[3], std::ios::binary);
                if (!f) return *err = "cannot read " + w[3], false;
                std::ostringstream ss;
                ss << f.rdbuf();
                content = ss.str();
            } else {
                return bad();
            }
            sections_[{uint32_t(a), uint32_t(b)}] = content;
        } else if (k == "dump" && w.size() == 2) {
            dump_dir_ = w[1];
        } else if (k == "stop") {
            stop_ = {};
            if (!answers(1, &stop_) || stop_.answers.empty()) return bad();
        } else if (k == "answer") {
            // Scripts are keyed by send number, and sends_ is incremented before lookup, so the
            // first data command is 1 and 0 can never match.
            if (w.size() < 3 || !parse_number(w[1], &a) || a == 0) return bad();
            Script s;
            if (!answers(2, &s)) return bad();
            scripts_[uint32_t(a)] = s;
        } else if (k == "wait-cost" && w.size() == 2 && parse_number(w[1], &a)) {
            // The value is in milliseconds; 5 charges 5000000 ns to the traced clock on every wait
            // status read.
            wait_cost_ns_ = a * 1000000;
        } else if (k == "lock-hold" && w.size() == 2) {
            if (w[1] == "forever")
                lock_hold_s_ = INT64_MAX;
            else if (parse_number(w[1], &a))
                lock_hold_s_ = int64_t(a);
            else
                return bad();
        } else if (k == "lock-link" && w.size() == 2) {
            lock_link_ = w[1];
        }
    }
    return true;
}

bool FwEngine::prepare(std::string* err) {
    // symlink fails if the path already exists, so the link must be made before any lock file is
    // created.
    if (!lock_link_.empty() && symlink(lock_link_.c_str(), kLockPath) != 0) {
        *err = std::string("lock-link: ") + strerror(errno);
        return false;
    }
    // A non-negative hold takes the exclusive lock without blocking, so the traced program's flock
    // finds it taken until before_flock releases it.
    if (lock_hold_s_ >= 0) {
        lock_fd_ = open(kLockPath, O_RDONLY | O_CREAT | O_CLOEXEC, 0444);
        if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
            *err = std::string("lock-hold: ") + strerror(errno);
            return false;
        }
    }
    return true;
}

void FwEngine::before_flock(tracer::Session& s) {
    if (lock_fd_ < 0 || lock_hold_s_ == INT64_MAX) return;
    // With a hold of 2 the lock is released at the first flock seen once the traced run has spent
    // 2000000000 ns.
    if (s.elapsed_ns() >= uint64_t(lock_hold_s_) * 1000000000ull) {
        close(lock_fd_);
        lock_fd_ = -1;
    }
}

// The checks run in order and the first failure wins: command kind, empty mask, length beyond the
// window, then for each set mask bit a missing section or an offset plus length past its end.
// Offset 8 and length 16 on a 20-byte section give 24 > 20, so 0x8013.
uint32_t FwEngine::natural_status(uint32_t cmd) const {
    if (cmd != CMD_WRITE && cmd != CMD_WRITE_ENC && cmd != CMD_READ) return 0x8017;
    uint64_t mask = uint64_t(mask_high_) << 32 | mask_low_;
    if (mask == 0) return 0x8016;
    if (uint64_t(length_) > window_size_) return 0x8015;
    for (uint32_t b = 0; b < 64; ++b) {
        if (!(mask >> b & 1)) continue;
        auto it = sections_.find({b, section_});
        if (it == sections_.end()) return 0x8018;
        if (uint64_t(offset_) + length_ > it->second.size()) return 0x8013;
    }
    return 0;
}

uint32_t FwEngine::run_command(uint32_t cmd, const Script* script) {
    // The natural status is computed even when a script supplies answers: data moves only if the
    // script's last answer and the natural status are both 0.
    uint32_t natural = natural_status(cmd);
    queue_.clear();
    if (script && !script->answers.empty())
        queue_ = script->answers;
    else
        queue_.push_back({natural, 1});
    uint32_t last = queue_.back().status;
    uint32_t moved = 0;
    if (last == 0 && natural == 0) {
        // A scripted count caps the move only when smaller: count 4 with length 16 moves 4 bytes.
        moved = script && script->has_count && script->count < length_ ? script->count : length_;
        uint64_t mask = uint64_t(mask_high_) << 32 | mask_low_;
        bool first = true;
        for (uint32_t b = 0; b < 64; ++b) {
            if (!(mask >> b & 1)) continue;
            std::string& sec = sections_[{b, section_}];
            if (cmd == CMD_READ) {
                // A read copies from the first selected board only, while a write copies the
                // window into every selected board.
                if (first) memcpy(window_, sec.data() + offset_, moved);
            } else {
                memcpy(sec.data() + offset_, window_, moved);
            }
            first = false;
        }
    } else if (window_) {
        memset(window_, 0xEE, window_size_);  // a failed command leaves the window's content undefined
    }
    // A scripted count is reported even when the command failed; otherwise the length register
    // shows the bytes moved, 0 on failure.
    count_ = script && script->has_count ? script->count : moved;
    return last;
}

void FwEngine::write32(tracer::Session&, uint64_t off, uint32_t value) {
    switch (off) {
    case REG_MASK_LOW:
        mask_low_ = value;
        break;
    case REG_MASK_HIGH:
        mask_high_ = value;
        break;
    case REG_SECTION:
        section_ = value;
        break;
    case REG_OFFSET:
        offset_ = value;
        break;
    case REG_LENGTH:
        length_ = value;
        break;
    case REG_CMD:
        if (value == CMD_STOP) {
            // Without a stop script the stop command answers 0x8002 once.
            queue_ = stop_.answers.empty() ? std::vector<Answer>{{0x8002, 1}} : stop_.answers;
        } else if (value == CMD_FINISH || value == CMD_EXPOSE) {
            queue_.assign(1, {0, 1});
        } else {
            // Only data commands advance sends_, so stop, finish and expose writes do not shift
            // answer numbering.
            ++sends_;
            auto it = scripts_.find(sends_);
            run_command(value, it == scripts_.end() ? nullptr : &it->second);
            reported_ = true;
        }
        break;
    default:
        break;
    }
}

bool FwEngine::read32(tracer::Session& s, uint64_t off, uint32_t* value) {
    switch (off) {
    case REG_MASK_LOW:
        *value = mask_low_;
        return true;
    case REG_MASK_HIGH:
        *value = mask_high_;
        return true;
    case REG_SECTION:
        *value = section_;
        return true;
    case REG_OFFSET:
        *value = offset_;
        return true;
    case REG_LENGTH:
        // Before the first data command a length read is left unhandled.
        if (!reported_) return false;
        *value = count_;
        return true;
    case REG_CMD: {
        if (queue_.empty()) return false;
        Answer& a = queue_.front();
        *value = a.status;
        // The last entry is never removed, so it repeats on every later read; [wait*2, 0] reads as
        // 1, 1, 0, 0, and so on.
        if (queue_.size() > 1 && a.repeat != FOREVER && --a.repeat == 0) queue_.erase(queue_.begin());
        if (*value == ST_WAIT) s.advance(wait_cost_ns_);
        return true;
    }
    default:
        return false;
    }
}

bool FwEngine::finish(std::string* err) {
    if (dump_dir_.empty()) return true;
    for (const auto& [key, content] : sections_) {
        char name[64];
        // Board 3 with section 0x1a is dumped as "section-3-1a".
        snprintf(name, sizeof name, "/section-%u-%x", key.first, key.second);
        std::ofstream f(dump_dir_ + name, std::ios::binary | std::ios::trunc);
        f.write(content.data(), std::streamsize(content.size()));
        if (!f) return *err = std::string("cannot write ") + dump_dir_ + name, false;
    }
    struct stat st {};
    std::string state = "absent\n";
    if (lstat(kLockPath, &st) == 0) {
        char buf[64];
        if (S_ISLNK(st.st_mode))
            snprintf(buf, sizeof buf, "symlink\n");
        else if (S_ISREG(st.st_mode))
            snprintf(buf, sizeof buf, "file %04o\n", unsigned(st.st_mode & 07777));
        else
            snprintf(buf, sizeof buf, "other\n");
        state = buf;
    }
    std::ofstream f(dump_dir_ + "/lockfile", std::ios::trunc);
    f << state;
    // Reports failure only if the lock state file could not be written.
    return bool(f) || (*err = "cannot write the lock state", false);
}

}  // namespace hwimodel
