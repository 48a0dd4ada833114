/*
 * Emulates an NVMe controller for a traced program: it answers the NVMe and BLKRRPART ioctls, and
 * uname when a release is set. parse_scenario fills a Scenario, and ctrl_image and ns_image build
 * Identify data from it on demand. admin reads each admin command from tracee memory, consults
 * fault_for, then writes the data and result back. Set Features and Format NVM change the
 * Scenario, so later commands see the new state.
 */
#include "nvme_model.h"

#include <linux/fs.h>
#include <linux/nvme_ioctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "nvme_common_defs.h"

namespace nvmemodel {

namespace {

constexpr size_t ID_SIZE = 4096;
constexpr size_t PAGE_SIZE_MAX = 8192;

void put(std::vector<uint8_t>& b, size_t off, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

bool parse_u64(const std::string& s, uint64_t& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = strtoull(s.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

// Block count of the same bytes in blocks of 2^to bytes from count blocks of 2^from bytes, rounded down
// and held at the largest count when it does not fit; any data size up to 255 is a clean case.
uint64_t rescale_blocks(uint64_t count, unsigned from, unsigned to) {
    // Going to larger blocks divides by 2^(to-from). For example, 1000 blocks with from 9 and to
    // 12 give 125. A shift of 64 or more gives 0.
    if (from <= to) return to - from >= 64 ? 0 : count >> (to - from);
    const unsigned up = from - to;
    if (count == 0) return 0;
    // Going to smaller blocks multiplies: 125 blocks with from 12 and to 9 give 1000. A product
    // past 64 bits is held at all ones.
    if (up >= 64 || count > (~0ull >> up)) return ~0ull;
    return count << up;
}

// NLBAF of the scenario: the zero-based number of its formats.
uint8_t nlbaf(const Scenario& sc) { return uint8_t(sc.lbaf.empty() ? 0 : sc.lbaf.size() - 1); }

// Index of the format in use, read as flashprep reads it.
unsigned current_format(const Scenario& sc) { return nvme_flbas_format_index(sc.flbas, nlbaf(sc)); }

// Needs exactly two hex digits per byte, so "0011223344556677" gives the bytes 00, 11 through 77.
bool parse_hex_bytes(const std::string& s, uint8_t* out, size_t n) {
    if (s.size() != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
        uint64_t v;
        if (!parse_u64("0x" + s.substr(2 * i, 2), v)) return false;
        out[i] = uint8_t(v);
    }
    return true;
}

}  // namespace

bool parse_scenario(const std::string& text, Scenario& sc, std::string& err) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        std::istringstream ls(line);
        std::string key;
        if (!(ls >> key) || key[0] == '#') continue;
        std::vector<std::string> w;
        for (std::string x; ls >> x;) w.push_back(x);
        std::vector<uint64_t> v;
        for (const auto& x : w) {
            uint64_t u;
            // A word that is not a number reads as all ones, so numeric keys take that value
            // instead of failing.
            v.push_back(parse_u64(x, u) ? u : ~0ull);
        }
        auto need = [&](size_t k) { return w.size() >= k; };
        bool ok = true;
        std::string rest;
        // serial and model take the remaining words joined by single spaces, so runs of spaces
        // collapse and an empty value is allowed.
        for (size_t i = 0; i < w.size(); ++i) rest += (i ? " " : "") + w[i];
        if (key == "nsid" && need(1))
            sc.nsid = uint32_t(v[0]);
        else if (key == "pci" && need(6)) {
            // The PCI ids are read as hexadecimal whether or not they carry "0x".
            for (int i = 0; i < 5; ++i) sc.pci[i] = unsigned(strtoul(w[i].c_str(), nullptr, 16));
            sc.address = w[5];
        } else if (key == "serial")
            sc.serial = rest;
        else if (key == "model")
            sc.model = rest;
        else if (key == "cntlid" && need(1))
            sc.cntlid = uint16_t(v[0]);
        else if (key == "tnvmcap" && need(1))
            sc.tnvmcap[0] = v[0], sc.tnvmcap[1] = need(2) ? v[1] : 0;
        else if (key == "ncap" && need(1))
            sc.ncap = v[0];
        else if (key == "lbaf" && need(3))
            sc.lbaf.push_back({uint16_t(v[0]), uint8_t(v[1]), uint8_t(v[2])});
        else if (key == "flbas" && need(1))
            sc.flbas = uint8_t(v[0]);
        else if (key == "eui64" && need(1))
            ok = parse_hex_bytes(w[0], sc.eui64, 8);
        else if (key == "feature" && need(2))
            sc.feature_result[int(v[0])] = uint32_t(v[1]);
        else if (key == "feature_data" && need(3)) {
            auto& d = sc.feature_data[int(v[0])];
            // Each feature's data page is PAGE_SIZE_MAX bytes. Several feature_data lines fill
            // different words of the same page.
            if (d.size() < PAGE_SIZE_MAX) d.resize(PAGE_SIZE_MAX);
            ok = v[1] + 8 <= PAGE_SIZE_MAX;
            if (ok) put(d, v[1], v[2], 8);
        } else if (key == "feature_clamp" && need(2)) {
            sc.feature_clamp[int(v[0])] = v[1];
        } else if (key == "log_entry" && need(5)) {
            sc.logs[int(v[0])].push_back({uint32_t(v[1]), uint32_t(v[2]), uint32_t(v[3]), v[4]});
        } else if (key == "fail" && need(2)) {
            // The Fault fields are opcode, id, errno, status and after, where an id of -1 matches
            // any command. fail sets only the errno; status sets only the status.
            sc.faults.push_back({int(v[0]), need(3) ? int(v[2]) : -1, int(v[1]), 0, need(4) ? int(v[3]) : 0});
        } else if (key == "status" && need(2)) {
            sc.faults.push_back({int(v[0]), need(3) ? int(v[2]) : -1, 0, int(v[1]), need(4) ? int(v[3]) : 0});
        } else if (key == "fail_id" && need(1))
            sc.fail_id = int(v[0]);
        else if (key == "fail_rrpart" && need(1))
            sc.fail_rrpart = int(v[0]);
        else if (key == "uname" && need(1))
            sc.uname_release = w[0];
        else if (key == "pci_missing" && need(1))
            sc.pci_missing.push_back(w[0]);
        else
            ok = false;
        // An unknown key, or a key with too few words, stops parsing and reports the line's number
        // and text.
        if (!ok) {
            err = "line " + std::to_string(n) + ": " + line;
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> ctrl_image(const Scenario& sc) {
    std::vector<uint8_t> b(ID_SIZE, 0);
    // Serial (bytes 4-23) and model (24-63) are space-padded and cut to their field widths. cntlid
    // goes at 78, and tnvmcap at 280 as two little-endian words.
    std::memset(&b[4], ' ', 20);
    std::memcpy(&b[4], sc.serial.data(), std::min<size_t>(20, sc.serial.size()));
    std::memset(&b[24], ' ', 40);
    std::memcpy(&b[24], sc.model.data(), std::min<size_t>(40, sc.model.size()));
    put(b, 78, sc.cntlid, 2);
    put(b, 280, sc.tnvmcap[0], 8);
    put(b, 288, sc.tnvmcap[1], 8);
    return b;
}

std::vector<uint8_t> ns_image(const Scenario& sc) {
    std::vector<uint8_t> b(ID_SIZE, 0);
    // Size and capacity both take ncap. Byte 25 holds the zero-based format count, 26 FLBAS and
    // 120 the EUI-64. From byte 128, each format takes four bytes: metadata size, data size
    // exponent and relative performance.
    put(b, 0, sc.ncap, 8);
    put(b, 8, sc.ncap, 8);
    b[25] = nlbaf(sc);
    b[26] = sc.flbas;
    std::memcpy(&b[120], sc.eui64, 8);
    for (size_t i = 0; i < sc.lbaf.size() && i < 64; ++i) {
        put(b, 128 + 4 * i, sc.lbaf[i].ms, 2);
        b[128 + 4 * i + 2] = sc.lbaf[i].lbads;
        b[128 + 4 * i + 3] = sc.lbaf[i].rp;
    }
    return b;
}

std::vector<long> NvmeModel::syscalls() {
    std::vector<long> nrs{SYS_ioctl};
    if (!sc_.uname_release.empty()) nrs.push_back(SYS_uname);
    return nrs;
}

const Fault* NvmeModel::fault_for(int opcode, uint32_t cdw10) {
    for (auto& f : sc_.faults) {
        // Matches on opcode and, when id is not negative, on cdw10's low byte. The first matching
        // fault decides.
        if (f.opcode != opcode || (f.id >= 0 && f.id != int(cdw10 & 0xFF))) continue;
        if (f.after > 0) {
            // While after is above zero, each matching command uses one count and runs normally.
            // So after 2 lets two commands pass and fails the third, and from then on the fault
            // keeps applying.
            --f.after;
            return nullptr;
        }
        return &f;
    }
    return nullptr;
}

long NvmeModel::admin(tracer::Session& s, uint64_t addr) {
    nvme_admin_cmd cmd;
    if (!s.read_mem(addr, &cmd, sizeof cmd)) return -EFAULT;
    long ret = 0;
    std::vector<uint8_t> out;
    const int id = int(cmd.cdw10 & 0xFF);
    if (const Fault* f = fault_for(cmd.opcode, cmd.cdw10)) {
        // A negative errno means the ioctl fails, a positive value is an NVMe status for a
        // completed command, and 0 means success.
        ret = f->err ? -f->err : f->status;
    } else {
        switch (cmd.opcode) {
        case 0x06:
            // cdw10's low byte picks 1 for controller data and 0 for namespace data. Any other
            // value completes with status 0x2.
            out = id == 1 ? ctrl_image(sc_) : id == 0 ? ns_image(sc_) : std::vector<uint8_t>();
            if (out.empty()) ret = 0x2;
            break;
        case 0x0A:
            if (sc_.feature_result.count(id) || sc_.feature_data.count(id)) {
                out = sc_.feature_data.count(id) ? sc_.feature_data[id] : std::vector<uint8_t>();
                cmd.result = sc_.feature_result.count(id) ? sc_.feature_result[id] : 0;
            } else {
                ret = 0x2;
            }
            break;
        case 0x09: {
            // At most PAGE_SIZE_MAX bytes are read and the rest is zero-filled, so the word at
            // byte 4 always exists. A clamp caps that word before the page replaces the stored
            // data.
            std::vector<uint8_t> payload(std::min<size_t>(cmd.data_len, PAGE_SIZE_MAX));
            if (!payload.empty() && !s.read_mem(cmd.addr, payload.data(), payload.size())) return -EFAULT;
            payload.resize(PAGE_SIZE_MAX);
            auto clamp = sc_.feature_clamp.find(id);
            uint64_t w;
            std::memcpy(&w, &payload[4], 8);
            if (clamp != sc_.feature_clamp.end() && w > clamp->second) put(payload, 4, clamp->second, 8);
            sc_.feature_data[id] = payload;
            break;
        }
        case 0x02: {
            auto it = sc_.logs.find(id);
            if (it == sc_.logs.end()) {
                ret = 0x9;
                break;
            }
            out.assign(PAGE_SIZE_MAX, 0);
            for (const auto& e : it->second) {
                uint8_t ent[16] = {};
                std::memcpy(ent, &e.length, 4);
                std::memcpy(ent + 4, &e.key, 4);
                std::memcpy(ent + 8, &e.value, 8);
                // Each entry is 16 bytes (length, key and value) placed at its offset. Bytes past
                // the page end are dropped.
                for (size_t i = 0; i < 16 && e.offset + i < out.size(); ++i) out[e.offset + i] = ent[i];
            }
            // cdw10's upper 16 bits are a zero-based dword count. For example, cdw10 0x000F0002
            // asks for 16 dwords, which is 64 bytes.
            out.resize(std::min<size_t>(out.size(), size_t((cmd.cdw10 >> 16) + 1) * 4));
            break;
        }
        case 0x80: {
            // cdw10 bits 0-3 and bits 12-13 form the index. For example, cdw10 0x1003 gives 3 |
            // 1<<4 = 19.
            const unsigned f = (cmd.cdw10 & 0xFu) | (((cmd.cdw10 >> 12) & 0x3u) << 4);
            if (f >= sc_.lbaf.size()) {
                ret = 0x10A;
                break;
            }
            const unsigned old = current_format(sc_);
            // Capacity is rescaled to the new block size only when the old index names a scenario
            // format.
            if (old < sc_.lbaf.size()) sc_.ncap = rescale_blocks(sc_.ncap, sc_.lbaf[old].lbads, sc_.lbaf[f].lbads);
            // FLBAS bits 4 and 7 are kept. The index's low four bits go to bits 0-3 and its bits
            // 4-5 to bits 5-6, so index 19 gives 0x23.
            sc_.flbas = uint8_t((sc_.flbas & 0x90) | (f & 0xF) | ((f >> 4) << 5));
            break;
        }
        default:
            ret = 0x1;
        }
    }
    // Data is copied back only on success, cut to the caller's buffer length.
    if (ret == 0 && !out.empty() && cmd.addr && cmd.data_len) {
        out.resize(std::min<size_t>(out.size(), cmd.data_len));
        if (!s.write_mem(cmd.addr, out.data(), out.size())) return -EFAULT;
    }
    // The result dword is written back for any completed command, including one with a status, but
    // not after an errno failure.
    if (ret >= 0) s.write_mem(addr + offsetof(nvme_admin_cmd, result), &cmd.result, sizeof cmd.result);
    fprintf(log_,
            "admin opcode=0x%02x nsid=0x%x cdw10=0x%x cdw11=0x%x cdw12=0x%x cdw13=0x%x len=%u timeout=%u"
            " -> %ld\n",
            cmd.opcode, cmd.nsid, cmd.cdw10, cmd.cdw11, cmd.cdw12, cmd.cdw13, cmd.data_len, cmd.timeout_ms, ret);
    if (cmd.opcode == 0x80 && ret == 0)
        fprintf(log_, "format flbas=%u ncap=%llu\n", sc_.flbas, (unsigned long long)sc_.ncap);
    if (cmd.opcode == 0x09 && ret == 0) {
        uint64_t w;
        std::memcpy(&w, &sc_.feature_data[id][4], 8);
        fprintf(log_, "feature 0x%x byte0=0x%x word4=0x%llx\n", id, sc_.feature_data[id][0], (unsigned long long)w);
    }
    return ret;
}

bool NvmeModel::syscall_entry(tracer::Session& s, tracer::Syscall& sc) {
    if (sc.nr == SYS_uname) {
        struct utsname u;
        uname(&u);
        snprintf(u.release, sizeof u.release, "%s", sc_.uname_release.c_str());
        sc.result = s.write_mem(sc.args[0], &u, sizeof u) ? 0 : -EFAULT;
        return true;
    }
    const unsigned long req = sc.args[1];
    if (req == NVME_IOCTL_ID) {
        sc.result = sc_.fail_id ? -sc_.fail_id : long(sc_.nsid);
        fprintf(log_, "id -> %ld\n", sc.result);
    } else if (req == NVME_IOCTL_ADMIN_CMD) {
        sc.result = admin(s, sc.args[2]);
    } else if (req == BLKRRPART) {
        sc.result = sc_.fail_rrpart ? -sc_.fail_rrpart : 0;
        fprintf(log_, "rrpart -> %ld\n", sc.result);
    } else {
        // Any other ioctl request is left to run unchanged.
        return false;
    }
    fflush(log_);
    return true;
}

}  // namespace nvmemodel
