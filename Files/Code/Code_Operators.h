// Code_Operators: what compiled scripts do with values: arithmetic with its kind promotion,
// comparisons, the call-frame chain, argument lists for calls, the type-error report, warnings,
// the clean-up of a `with` block on exception paths, and running one code object.
//
// Owns: the call-frame chain head, the code-running switch (cleared by -oldexec).
// Does not: convert or compare values itself (RValue_Convert), print them (RValue_Text), or index
// arrays (RValue). Compound assignments change the left value in place; a left value of a kind
// an operator does not take is reported and left as it was.
// Threads: main thread only.
//
// The binary operators write a new value into a result record that holds no value yet (the
// value record has no copy constructor, so results are not returned by value); the caller owns
// the result and releases it.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class CCode;
struct VMWithEnvironment;

// ---- Call frames -----------------------------------------------------------------------------

// One frame of a compiled script or event; lives in the compiled function's own stack frame.
struct StackTraceNode {
  StackTraceNode* previous;
  const char* name;  // the compiled function's name (vls_Script_..., vls_Object_..., vls_GlobalScript_...)
  int32_t line;      // updated by the compiled code as it runs, counting from 0
};

// Head of the chain (innermost frame), null outside scripts. The link record hands its address to
// the compiled game; error reports and the debugger walk the chain from here.
extern StackTraceNode* g_StackTraceHead;

StackTraceNode* StackTrace_Push(StackTraceNode* node, const char* name);
void StackTrace_Pop(StackTraceNode* node);

// ---- Compound assignments --------------------------------------------------------------------

RValue& operator+=(RValue& left, const RValue& right);
RValue& operator-=(RValue& left, const RValue& right);
RValue& operator*=(RValue& left, const RValue& right);
RValue& operator/=(RValue& left, const RValue& right);
RValue& RValue_ModAssign(RValue& left, const RValue& right);
RValue& RValue_AddAssignInt(RValue& left, int32_t n);
RValue& RValue_AddAssignReal(RValue& left, double x);
RValue& RValue_Increment(RValue& left);

// ---- Binary operators (result = a copy of left with the compound assignment applied) ----------

void RValue_Add(RValue* result, const RValue& left, const RValue& right);
void RValue_Sub(RValue* result, const RValue& left, const RValue& right);
void RValue_Mul(RValue* result, const RValue& left, const RValue& right);
void RValue_Div(RValue* result, const RValue& left, const RValue& right);
void RValue_AddInt(RValue* result, const RValue& left, int32_t n);
void RValue_SubInt(RValue* result, const RValue& left, int32_t n);
void RValue_MulInt(RValue* result, const RValue& left, int32_t n);
void RValue_AddFloat(RValue* result, const RValue& left, float x);
void RValue_MulPoint2(RValue* result, const RValue& left);
// Integer division by a constant of the compiled code: int32 and int64 values stay integers,
// anything else is truncated to an integer first and the quotient is a real.
void RValue_DivInt(RValue* result, const RValue& left, int64_t n);

// ---- Comparisons (RValue_Compare with the current epsilon) ------------------------------------

bool operator==(const RValue& a, const RValue& b);
bool RValue_NotEquals(const RValue& a, const RValue& b);
bool RValue_Less(const RValue& a, const RValue& b);
bool RValue_LessEqual(const RValue& a, const RValue& b);
bool RValue_Greater(const RValue& a, const RValue& b);
bool RValue_GreaterEqual(const RValue& a, const RValue& b);
bool RValue_EqualsInt(const RValue& a, int32_t n);
bool RValue_NotEqualsInt(const RValue& a, int32_t n);
bool RValue_LessInt(const RValue& a, int32_t n);
bool RValue_LessEqualInt(const RValue& a, int32_t n);
bool RValue_GreaterInt(const RValue& a, int32_t n);
bool RValue_EqualsInt64(const RValue& a, int64_t n);
bool RValue_NotEqualsInt64(const RValue& a, int64_t n);
// x > b, x made into a real value.
bool RValue_RealGreater(double x, const RValue& b);

// ---- Member access thunks --------------------------------------------------------------------

// The member slot along the prototype chain, made when absent.
RValue* Object_GetVarRef(QnObjectBase* object, int32_t id);
// The object's own member slot, made when absent.
RValue* QnObjectBase_GetOwnMemberInline(QnObjectBase* object, int32_t id);

// ---- Argument lists --------------------------------------------------------------------------

// max(count, minimum) slots in one block: copies of the given values, then undefined values.
void RValueArgs_Init(RValueArgs* list, int32_t count, int32_t minimum, const RValue* values);
// Releases every slot (leaving it undefined) and frees the block; never throws.
void RValueArgs_Free(RValueArgs* list) noexcept;

// ---- Reports ---------------------------------------------------------------------------------

// "invalid type for <op> lhs=<text> (type=<kind>), rhs=<text> (type=<kind>)".
void RValue_InvalidTypeError(const char* op, const RValue& left, const RValue& right);

// A warning with the running script's name and line on the release console, or an error report
// when the "ErrorOnWarning" option is set. Any thread may warn (the audio library's mixer and
// decoders do): off the main thread no script runs, so the line names none and is never an error.
void Script_Warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- with blocks -----------------------------------------------------------------------------

// Frees the environment's instance array and clears the field; the exception path of a compiled
// `with` block, whose normal end restores self and other as well.
void VMWith_FreeInstances(VMWithEnvironment* environment) noexcept;

// ---- Running code objects ----------------------------------------------------------------------

// Runs one code object for the event dispatcher and the script calls. Always answers true;
// errors inside the code are reported by the code itself. Under -oldexec (the command line's
// run-code flag cleared) no code object runs at all.
// Interpreter code gets the arguments (copied; the caller keeps its own).
bool Code_RunCode(QnObjectBase* self, QnObjectBase* other, CCode* code, RValue* result, int flag, int argc = 0,
                  RValue* args = nullptr);
// Step of the shutdown order; there is nothing to free.
void Code_Shutdown();
