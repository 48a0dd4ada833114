// Decoding of the x86-64 instructions that move data between a register and memory,
// as far as a trapped device access needs: length, direction, width and operand.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tracer {

// How a decoded load writes its destination.
enum class LoadKind {
    Plain,    // mov: 8/16-bit keep the rest of the register, 32-bit clears the upper half
    ZeroExt,  // movzx, and 32-bit destinations
    SignExt,  // movsx / movsxd
    Xmm,      // SSE register destination
};

// One decoded memory access.
struct MemAccess {
    size_t length = 0;        // instruction length in bytes
    bool store = false;       // true: register/immediate to memory
    unsigned width = 0;       // bytes moved in memory: 1, 2, 4, 8 or 16
    unsigned dest_width = 0;  // loads: width of the destination register operand
    LoadKind kind = LoadKind::Plain;
    int reg = -1;            // register number 0-15 (general or xmm); -1 for an immediate
    bool high_byte = false;  // 8-bit register ah/ch/dh/bh
    bool has_imm = false;    // store of an immediate
    uint64_t imm = 0;        // the immediate, sign-extended to the width
};

// Decodes the instruction at code (at most avail bytes); false when it is not a supported move.
bool decode_mem_access(const uint8_t* code, size_t avail, MemAccess* out);

}  // namespace tracer
