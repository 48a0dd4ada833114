/*
 * Decodes the one x86-64 instruction at a faulting address as far as the tracer needs to emulate
 * it: the MOV-family loads and stores between memory and general or XMM registers.
 * decode_mem_access skips legacy prefixes, takes an optional REX, reads a one- or two-byte opcode,
 * measures the memory operand with modrm_length, then fills a MemAccess with widths, extension
 * kind, register, immediate and total length. Every other instruction, and every register-only
 * form, returns false.
 */
#include "x86_access.h"

namespace tracer {

namespace {

// Length of a ModRM memory operand (ModRM byte included); 0 for a register operand.
size_t modrm_length(const uint8_t* p, size_t avail) {
    if (avail < 1) return 0;
    unsigned mod = p[0] >> 6, rm = p[0] & 7;
    // Mod 3 names a register, not memory, so the result 0 also rejects register-only forms.
    if (mod == 3) return 0;
    size_t n = 1;
    if (rm == 4) {
        if (avail < 2) return 0;
        unsigned base = p[1] & 7;
        n += 1;
        // A SIB byte follows when rm is 4, and a SIB base of 5 under mod 0 means a 32-bit
        // displacement with no base; mod 0 with rm 5 is RIP-relative with disp32.
        if (mod == 0 && base == 5) n += 4;
    } else if (mod == 0 && rm == 5) {
        n += 4;
    }
    // Bytes 0x44 0x24 0x08 (mod 1, rm 4) give 1 + 1 SIB byte + 1 displacement byte = 3.
    if (mod == 1) n += 1;
    if (mod == 2) n += 4;
    return n <= avail ? n : 0;
}

uint64_t read_le(const uint8_t* p, unsigned n) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

uint64_t sign_extend(uint64_t v, unsigned from_bytes) {
    unsigned bits = from_bytes * 8;
    if (bits >= 64) return v;
    uint64_t m = uint64_t(1) << (bits - 1);
    v &= (uint64_t(1) << bits) - 1;
    return (v ^ m) - m;
}

}  // namespace

bool decode_mem_access(const uint8_t* code, size_t avail, MemAccess* out) {
    size_t i = 0;
    bool opsize = false, rep = false, repne = false;
    // 0x66 selects 16-bit operands or the 66-prefixed SSE forms, and F3 and F2 pick the other SSE
    // forms; address-size, lock and segment prefixes are skipped.
    while (i < avail) {
        uint8_t b = code[i];
        if (b == 0x66)
            opsize = true;
        else if (b == 0xF3)
            rep = true;
        else if (b == 0xF2)
            repne = true;
        else if (b == 0x67 || b == 0xF0 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x26 || b == 0x64 || b == 0x65) {
        } else
            break;
        ++i;
    }
    unsigned rex = 0;
    // REX.W gives 64-bit operands and takes precedence over 0x66; REX.R adds 8 to the ModRM reg
    // field to reach r8 to r15.
    if (i < avail && (code[i] & 0xF0) == 0x40) rex = code[i++];
    if (i >= avail) return false;
    bool w = rex & 8;
    unsigned rex_r = (rex & 4) ? 8 : 0;
    unsigned gpr_width = w ? 8 : (opsize ? 2 : 4);
    MemAccess a;
    uint8_t op = code[i++];
    bool two_byte = false;
    uint8_t op2 = 0;
    if (op == 0x0F) {
        if (i >= avail) return false;
        two_byte = true;
        op2 = code[i++];
    }
    size_t mlen = modrm_length(code + i, avail - i);
    if (mlen == 0) return false;
    unsigned reg = ((code[i] >> 3) & 7) | rex_r;
    size_t after = i + mlen;
    a.reg = int(reg);

    auto gpr8 = [&](unsigned r) {
        a.reg = int(r);
        // Without REX, byte registers 4 to 7 are ah, ch, dh and bh, the second byte of registers 0
        // to 3; with any REX they are the low bytes of registers 4 to 7.
        if (!rex && r >= 4 && r < 8) {
            a.high_byte = true;
            a.reg = int(r - 4);
        }
    };

    if (!two_byte) {
        switch (op) {
        case 0x8B:
            a.width = a.dest_width = gpr_width;
            a.kind = gpr_width == 4 ? LoadKind::ZeroExt : LoadKind::Plain;
            break;
        case 0x89:
            a.store = true;
            a.width = gpr_width;
            break;
        case 0x8A:
            a.width = a.dest_width = 1;
            gpr8(reg);
            break;
        case 0x88:
            a.store = true;
            a.width = 1;
            gpr8(reg);
            break;
        // With REX.W the 32-bit load is sign-extended to 64 bits; without it the 32-bit result
        // clears the upper half.
        case 0x63:
            a.width = 4;
            a.dest_width = w ? 8 : 4;
            a.kind = w ? LoadKind::SignExt : LoadKind::ZeroExt;
            break;
        case 0xC7:
        case 0xC6: {
            // Only reg field 0 of these opcodes is a MOV.
            if (reg & 7) return false;
            a.store = true;
            a.width = op == 0xC6 ? 1 : gpr_width;
            // The immediate is 1 byte for 0xC6, 2 bytes with 0x66 and no REX.W, and otherwise 4
            // bytes even for a 64-bit store, sign-extended: REX.W C7 with 0xFFFFFFFF stores
            // 0xFFFFFFFFFFFFFFFF.
            unsigned imm_bytes = op == 0xC6 ? 1 : (opsize && !w ? 2 : 4);
            if (after + imm_bytes > avail) return false;
            a.has_imm = true;
            a.reg = -1;
            a.imm = sign_extend(read_le(code + after, imm_bytes), imm_bytes);
            after += imm_bytes;
            break;
        }
        default:
            return false;
        }
    } else {
        switch (op2) {
        case 0xB6:
        case 0xB7:
        case 0xBE:
        case 0xBF:
            // Bit 0 of the opcode selects a 2-byte source and bit 3 sign extension: 0F BF gives
            // width 2 with SignExt.
            a.width = (op2 & 1) ? 2 : 1;
            a.dest_width = gpr_width;
            a.kind = (op2 & 8) ? LoadKind::SignExt : LoadKind::ZeroExt;
            break;
        case 0x6F:
        case 0x10:
        case 0x28:
            if (op2 == 0x6F && !opsize && !rep) return false;  // MMX
            // The F2 forms (movsd) move 8 bytes, not 16, and are rejected.
            if (repne) return false;
            if (op2 == 0x10 && rep) return false;  // movss
            a.width = a.dest_width = 16;
            a.kind = LoadKind::Xmm;
            break;
        case 0x7F:
        case 0x11:
        case 0x29:
            if (op2 == 0x7F && !opsize && !rep) return false;
            if (repne || (op2 == 0x11 && rep)) return false;
            a.store = true;
            a.width = 16;
            a.kind = LoadKind::Xmm;
            break;
        case 0x7E:
            // With F3 this is an 8-byte load into an XMM register; with 0x66 it stores 4 or 8
            // bytes of one.
            if (rep) {
                a.width = a.dest_width = 8;
                a.kind = LoadKind::Xmm;
                break;
            }  // movq xmm, m64
            if (!opsize) return false;
            a.store = true;
            a.width = w ? 8 : 4;
            a.kind = LoadKind::Xmm;  // movd/movq m, xmm
            break;
        case 0x6E:
            if (!opsize) return false;
            a.width = a.dest_width = w ? 8 : 4;
            a.kind = LoadKind::Xmm;  // movd/movq xmm, m
            break;
        case 0xD6:
            if (!opsize) return false;
            a.store = true;
            a.width = 8;
            a.kind = LoadKind::Xmm;  // movq m64, xmm
            break;
        default:
            return false;
        }
    }
    // Prefixes, opcode, memory operand and immediate together; emulate_access advances rip by
    // this.
    a.length = after;
    *out = a;
    return true;
}

}  // namespace tracer
