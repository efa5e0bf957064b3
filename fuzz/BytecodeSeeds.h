// The seed programs of the bytecode fuzz target: small valid programs, one per family of
// instructions (constants and conversions, arithmetic and comparison, strings, branches and
// loops, calls of built-ins and of the program itself, try blocks, with-blocks, duplicates and
// rotations, variables and arguments, the break family). Each is the input format of
// fuzz_bytecode: the program's words, little-endian.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Code/Code_VM.h"
#include "Files/Script/Script_Table.h"

namespace bytecode_fuzz {

// The built-ins the target registers, by index.
constexpr int32_t kFnCount = 0;     // answers its argument count
constexpr int32_t kFnTryHook = 1;
constexpr int32_t kFnThrow = 2;     // throws a text
constexpr int32_t kFnCallstack = 3;
// The program itself is script 0.
constexpr int32_t kSelfScript = kScriptIdBase;

// Writes instruction words (opcode bits 24-28, types 16-23, the 16-bit field, bit 30 for an
// operand) with forward and backward word offsets given directly.
class SeedWriter {
 public:
  SeedWriter& Word(uint32_t op, uint32_t t1 = 0, uint32_t t2 = 0, uint32_t field = 0, bool operand = false) {
    words_.push_back((op & 31u) << 24 | (t2 & 15u) << 20 | (t1 & 15u) << 16 | (field & 0xFFFFu) | (operand ? kVMOperandBit : 0u));
    return *this;
  }
  SeedWriter& Raw(uint32_t w) {
    words_.push_back(w);
    return *this;
  }
  SeedWriter& PushD(double d) {
    uint32_t parts[2];
    memcpy(parts, &d, 8);
    return Word(VMOP_PUSH, VMT_DOUBLE, 0, 0, true).Raw(parts[0]).Raw(parts[1]);
  }
  SeedWriter& PushI(int32_t i) { return Word(VMOP_PUSH, VMT_INT, 0, 0, true).Raw(static_cast<uint32_t>(i)); }
  SeedWriter& PushS(uint32_t index) { return Word(VMOP_PUSH, VMT_DEBUGSTRING, 0, 0, true).Raw(index); }
  SeedWriter& PushArg(int32_t k) { return Word(VMOP_PUSH, VMT_VAR, 0, static_cast<uint16_t>(-13), true).Raw(0xA0000000u | static_cast<uint32_t>(k)); }
  SeedWriter& PopArg(int32_t k) { return Word(VMOP_POP, VMT_VAR, VMT_VAR, static_cast<uint16_t>(-13), true).Raw(0xA0000000u | static_cast<uint32_t>(k)); }
  SeedWriter& Op2(uint32_t op, uint32_t tb, uint32_t ta, uint32_t field = 0) { return Word(op, tb, ta, field); }
  SeedWriter& Conv(uint32_t from, uint32_t to) { return Word(VMOP_CONV, from, to); }
  SeedWriter& Call(int32_t function, int32_t argc) {
    return Word(VMOP_CALL, VMT_INT, 0, static_cast<uint32_t>(argc), true).Raw(static_cast<uint32_t>(function));
  }
  SeedWriter& Break(int16_t kind) { return Raw(0xFF000000u | (VMT_INT << 16) | static_cast<uint16_t>(kind)).Raw(0); }
  // A branch-like instruction by a word offset from itself.
  SeedWriter& Jump(uint32_t op, int32_t offset, uint32_t extraBits = 0) {
    return Raw((op & 31u) << 24 | extraBits | (static_cast<uint32_t>(offset) & 0x7FFFFFu));
  }
  int32_t Here() const { return static_cast<int32_t>(words_.size()); }
  // Points the branch-like instruction at word `at` to the next word to be written.
  SeedWriter& PatchToHere(int32_t at) {
    words_[static_cast<size_t>(at)] |= static_cast<uint32_t>(Here() - at) & 0x7FFFFFu;
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out(words_.size() * 4);
    if (!out.empty()) memcpy(out.data(), words_.data(), out.size());
    return out;
  }

 private:
  std::vector<uint32_t> words_;
};

inline std::vector<std::vector<uint8_t>> BytecodeSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  // Constants through every conversion back to a variable.
  seeds.push_back(SeedWriter().PushD(2.5).Conv(VMT_DOUBLE, VMT_INT).Conv(VMT_INT, VMT_LONG).Conv(VMT_LONG, VMT_STRING)
                      .Conv(VMT_STRING, VMT_VAR).Conv(VMT_VAR, VMT_BOOL).Conv(VMT_BOOL, VMT_VAR).Word(VMOP_RET, VMT_VAR).Bytes());
  // Arithmetic and comparison of each pair of kinds.
  seeds.push_back(SeedWriter().PushI(7).PushI(2).Op2(VMOP_DIV, VMT_INT, VMT_INT).PushD(1.5).Op2(VMOP_MUL, VMT_DOUBLE, VMT_INT)
                      .PushS(1).Op2(VMOP_SUB, VMT_DEBUGSTRING, VMT_DOUBLE).PushArg(0).Op2(VMOP_ADD, VMT_VAR, VMT_DOUBLE)
                      .PushI(3).Word(VMOP_SET, VMT_INT, VMT_VAR, VMCMP_GE << 8).Conv(VMT_BOOL, VMT_VAR).Word(VMOP_RET, VMT_VAR).Bytes());
  // Strings: joined, repeated, compared, negated as numbers.
  seeds.push_back(SeedWriter().PushS(0).PushS(1).Op2(VMOP_ADD, VMT_DEBUGSTRING, VMT_DEBUGSTRING).PushI(3).PushS(0)
                      .Op2(VMOP_MUL, VMT_DEBUGSTRING, VMT_INT).Word(VMOP_SET, VMT_STRING, VMT_STRING, VMCMP_LT << 8)
                      .Word(VMOP_POPZ, VMT_BOOL).PushS(3).Word(VMOP_NEG, VMT_DEBUGSTRING).Conv(VMT_DOUBLE, VMT_VAR).Word(VMOP_RET, VMT_VAR).Bytes());
  // A counted loop calling a built-in: i = 0; while (i < 10) { test_count(i); i += 1 }.
  {
    SeedWriter w;
    w.PushI(0);
    const int32_t top = w.Here();
    w.Word(VMOP_DUP, VMT_INT).PushI(10).Word(VMOP_SET, VMT_INT, VMT_INT, VMCMP_LT << 8);
    const int32_t exitAt = w.Here();
    w.Jump(VMOP_BF, 0);
    w.Word(VMOP_DUP, VMT_INT).Conv(VMT_INT, VMT_VAR).Call(kFnCount, 1).Word(VMOP_POPZ, VMT_VAR);
    w.PushI(1).Op2(VMOP_ADD, VMT_INT, VMT_INT);
    w.Jump(VMOP_B, top - w.Here());
    w.PatchToHere(exitAt).Conv(VMT_INT, VMT_VAR).Word(VMOP_RET, VMT_VAR);
    seeds.push_back(w.Bytes());
  }
  // Recursion through the script table: depth(n) = n <= 0 ? 0 : depth(n - 1) + 1, called with 1.
  {
    SeedWriter w;
    w.PushArg(0).PushI(0).Word(VMOP_SET, VMT_INT, VMT_VAR, VMCMP_LE << 8).Jump(VMOP_BF, 5);
    w.PushI(0).Conv(VMT_INT, VMT_VAR).Word(VMOP_RET, VMT_VAR);
    w.PushArg(0).PushI(1).Op2(VMOP_SUB, VMT_INT, VMT_VAR).Call(kSelfScript, 1).PushI(1).Op2(VMOP_ADD, VMT_INT, VMT_VAR)
        .Word(VMOP_RET, VMT_VAR);
    seeds.push_back(w.Bytes());
  }
  // A try block: the hook with the catch position, then a throw; the catch returns the value.
  {
    SeedWriter w;
    w.PushI(-1).Conv(VMT_INT, VMT_VAR).PushI(0).Conv(VMT_INT, VMT_VAR).Call(kFnTryHook, 2).Word(VMOP_POPZ, VMT_VAR);
    w.Call(kFnThrow, 0).Word(VMOP_POPZ, VMT_VAR).PushS(0).Conv(VMT_DEBUGSTRING, VMT_VAR).Word(VMOP_RET, VMT_VAR);
    const int32_t catchAt = w.Here() * 4;
    w.Word(VMOP_RET, VMT_VAR);
    std::vector<uint8_t> bytes = w.Bytes();
    const uint32_t position = static_cast<uint32_t>(catchAt);
    memcpy(bytes.data() + 4 * 4, &position, 4);  // the operand of the second int push
    seeds.push_back(bytes);
  }
  // A with-block over self (-1) around a built-in call, then the call stack.
  seeds.push_back(SeedWriter().PushI(-1).Jump(VMOP_PUSHENV, 4).Call(kFnCount, 0).Word(VMOP_POPZ, VMT_VAR)
                      .Jump(VMOP_POPENV, -3).Call(kFnCallstack, 0).Word(VMOP_RET, VMT_VAR).Bytes());
  // Duplicates and rotations, then assignment to an argument and its read back.
  seeds.push_back(SeedWriter().PushS(0).Conv(VMT_DEBUGSTRING, VMT_VAR).PushD(4).Conv(VMT_DOUBLE, VMT_VAR)
                      .Word(VMOP_DUP, VMT_VAR, 0, 1).Word(VMOP_DUP, VMT_VAR, 0, 0x8000u | (1u << 11) | 1u)
                      .Word(VMOP_POPZ, VMT_VAR).Word(VMOP_POPZ, VMT_VAR).PopArg(1).Word(VMOP_POPZ, VMT_VAR).PushArg(1)
                      .Word(VMOP_RET, VMT_VAR).Bytes());
  // The break family: nullish check, array index check, a reference push.
  seeds.push_back(SeedWriter().PushArg(5).Break(-10).Word(VMOP_POPZ, VMT_BOOL).Word(VMOP_POPZ, VMT_VAR).PushI(3).Break(-1)
                      .Word(VMOP_POPZ, VMT_INT).Raw(0xFF000000u | kVMOperandBit | (VMT_INT << 16) | static_cast<uint16_t>(-11))
                      .Raw(0x01000002u).Word(VMOP_RET, VMT_VAR).Bytes());
  return seeds;
}

}  // namespace bytecode_fuzz
