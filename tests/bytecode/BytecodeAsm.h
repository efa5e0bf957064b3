// A tiny assembler for interpreter tests: writes instruction words by the instruction format
// (opcode in bits 24-28, types in 16-23, the 16-bit field, bit 30 for an operand), with labels for
// branches and with-blocks, and a holder that makes a code object over the words and runs it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_VM.h"

namespace bytecode_test {

class Asm {
 public:
  // The byte offset of the next instruction.
  int32_t Here() const { return static_cast<int32_t>(words_.size() * 4); }

  Asm& Word(uint32_t op, uint32_t t1 = 0, uint32_t t2 = 0, uint32_t field = 0, bool operand = false) {
    words_.push_back((op & 31u) << 24 | (t2 & 15u) << 20 | (t1 & 15u) << 16 | (field & 0xFFFFu) |
                     (operand ? kVMOperandBit : 0u));
    return *this;
  }
  Asm& Raw(uint32_t w) {
    words_.push_back(w);
    return *this;
  }
  Asm& PushD(double d) {
    Word(VMOP_PUSH, VMT_DOUBLE, 0, 0, true);
    uint32_t parts[2];
    memcpy(parts, &d, 8);
    return Raw(parts[0]).Raw(parts[1]);
  }
  Asm& PushI(int32_t i) { return Word(VMOP_PUSH, VMT_INT, 0, 0, true).Raw(static_cast<uint32_t>(i)); }
  Asm& PushL(int64_t l) {
    Word(VMOP_PUSH, VMT_LONG, 0, 0, true);
    uint32_t parts[2];
    memcpy(parts, &l, 8);
    return Raw(parts[0]).Raw(parts[1]);
  }
  Asm& PushB(bool b) { return Word(VMOP_PUSH, VMT_BOOL, 0, 0, true).Raw(b ? 1u : 0u); }
  Asm& PushI16(int16_t v) { return Word(VMOP_PUSHI, VMT_INT16, 0, static_cast<uint16_t>(v)); }
  // A string of the evaluation's string table (type 7).
  Asm& PushS(uint32_t index) { return Word(VMOP_PUSH, VMT_DEBUGSTRING, 0, 0, true).Raw(index); }
  // A variable of a target given in the field (bit 29 of the reference), with no index (bit 31).
  Asm& PushVar(int16_t target, int32_t id) {
    return Word(VMOP_PUSH, VMT_VAR, 0, static_cast<uint16_t>(target), true).Raw(0xA0000000u | (static_cast<uint32_t>(id) & 0x7FFFFFFu));
  }
  Asm& PopVar(int16_t target, int32_t id, uint32_t valueType = VMT_VAR) {
    return Word(VMOP_POP, VMT_VAR, valueType, static_cast<uint16_t>(target), true).Raw(0xA0000000u | (static_cast<uint32_t>(id) & 0x7FFFFFFu));
  }
  // Two-operand instruction: tb is the type of the top value, ta of the one below.
  Asm& Op2(uint32_t op, uint32_t tb, uint32_t ta, uint32_t field = 0) { return Word(op, tb, ta, field); }
  Asm& Cmp(int32_t kind, uint32_t tb, uint32_t ta) { return Word(VMOP_SET, tb, ta, static_cast<uint32_t>(kind) << 8); }
  Asm& Conv(uint32_t from, uint32_t to) { return Word(VMOP_CONV, from, to); }
  Asm& Dup(uint32_t type, uint32_t field = 0) { return Word(VMOP_DUP, type, 0, field); }
  Asm& PopZ(uint32_t type) { return Word(VMOP_POPZ, type); }
  Asm& Ret(uint32_t type = VMT_VAR) { return Word(VMOP_RET, type); }
  Asm& Exit() { return Word(VMOP_EXIT); }
  Asm& Call(int32_t function, int32_t argc) { return Word(VMOP_CALL, VMT_INT, 0, static_cast<uint32_t>(argc), true).Raw(static_cast<uint32_t>(function)); }
  // The break family's top byte 0xFF includes the operand bit: an int32 operand follows.
  Asm& Break(int16_t kind, uint32_t operand = 0) {
    return Word(VMOP_BREAK, VMT_INT, 0, static_cast<uint16_t>(kind)).Patch(0xFF000000u).Raw(operand);
  }
  // Branch-like instructions to a label, resolved by Finish.
  Asm& Jump(uint32_t op, const std::string& label, uint32_t extraBits = 0) {
    fixups_.push_back({words_.size(), label});
    words_.push_back((op & 31u) << 24 | extraBits);
    return *this;
  }
  Asm& Label(const std::string& name) {
    labels_[name] = Here();
    return *this;
  }
  std::vector<uint32_t> Finish() {
    for (const Fixup& f : fixups_) {
      const int32_t at = static_cast<int32_t>(f.word * 4);
      const int32_t offset = (labels_.at(f.label) - at) / 4;
      words_[f.word] |= static_cast<uint32_t>(offset) & 0x7FFFFFu;
    }
    return words_;
  }

 private:
  Asm& Patch(uint32_t bits) {
    words_.back() |= bits;
    return *this;
  }
  struct Fixup {
    size_t word;
    std::string label;
  };
  std::vector<uint32_t> words_;
  std::vector<Fixup> fixups_;
  std::map<std::string, int32_t> labels_;
};

// A code object over assembled words; the buffer and the code object go with it.
struct Program {
  CCode* code = nullptr;
  explicit Program(const std::vector<uint32_t>& words, const char* name = "test_code", int32_t args = 0,
                   int32_t locals = 0, std::vector<std::string> strings = {}) {
    code = new CCode();
    code->kind = kCodeKindScript;
    code->name = name;
    code->argCount = args;
    code->localsCount = locals;
    code->bytecode = VMBuffer_Create(words.data(), static_cast<int32_t>(words.size()));
    for (std::string& s : strings) {
      code->bytecode->evalStrings.push_back(s);
      code->bytecode->evalStringPresent.push_back(1);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    delete code->bytecode;
    code->bytecode = nullptr;
    delete code;
  }
  // Runs with the given arguments; the result value is released by the caller.
  void Run(RValue* result, QnObjectBase* self = nullptr, std::vector<double> args = {}) {
    std::vector<RValue> values(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      RValue_InitReal(&values[i], args[i]);
      values[i].flags = 0;
    }
    CCode_Execute(code, self, self, result, nullptr, static_cast<int32_t>(values.size()), values.data());
  }
};

// Every test starts with errors suppressed (fatal reports then only stop the code and leave their
// message in g_VM.lastError), no frame running and the interpreter hooks at their defaults.
class BytecodeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    VM_Reset();
    Error_ClearLast();
    Error_SetThrowEnabled(false);
    Exception_Reset();
    g_ErrorsSuppressed = true;
    g_ErrorPending = false;
  }
  void TearDown() override {
    g_ErrorsSuppressed = false;
    g_ErrorPending = false;
    Exception_Reset();
    VM_Reset();
  }
};

}  // namespace bytecode_test
