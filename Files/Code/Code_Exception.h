// Code_Exception: script exceptions. Thrown values travel through native frames as a C++
// exception of class QnVLSException carrying the 16-byte value; error reports become exception
// records ("QnVLSException" structs); reference errors; the pending-exception state; the
// internal built-ins of try, catch, finally and throw; the uncaught-exception handler; and the
// scope guards that put engine state back when an exception unwinds a native frame.
//
// Owns: the pending value and flags, the handler of uncaught exceptions (a collector root while
// installed).
// Does not: search interpreter frames for try records itself (the interpreter catches the native
// exception at its loop and resumes at the innermost try record), or shut the runner down (Exception_EndGameUncaught calls the runner's hook, then ends the process).
// Threads: main thread only; all of the state is global and unlocked.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Code/RValue.h"

// ---- The native exception -----------------------------------------------------------------------

// What compiled code and the event runner catch. Owns a reference to its value.
class QnVLSException {
 public:
  explicit QnVLSException(const RValue* thrown);
  QnVLSException(const QnVLSException& other);
  QnVLSException& operator=(const QnVLSException&) = delete;
  ~QnVLSException();

  const RValue* Value() const { return &m_value; }
  // A struct member of the thrown record by name, or null when absent (or not a struct).
  const RValue* Member(const char* name) const;

 private:
  RValue m_value;
};

// ---- Pending-exception state ------------------------------------------------------------------

extern RValue g_ExceptionPendingValue;  // the value being thrown (unset at start)
extern bool g_ExceptionPending;         // set while a throw is not yet finished by a catch
// Set when the handler search found an interpreter try record; Method_Invoke then answers
// kCallExceptionHandled so native callers unwind to the interpreter.
extern bool g_ExceptionHandled;

// ---- Records and throwing -----------------------------------------------------------------------

// Makes the exception record into *out (which holds no value). The stack texts are memory-manager
// texts owned by the caller's array: each is freed and its slot cleared once copied.
void Exception_CreateRecord(RValue* out, const char* message, const char* longMessage, const char* script,
                            double line, char** stackTexts, int32_t count);
// Makes the reference error, makes it pending and throws it. Having no prototype it has no text,
// so with no handler nothing is raised and the caller goes on.
void JS_ThrowReferenceError(const char* message);
// Throws the pending value: an exception record is raised as a QnVLSException; any other value
// with no handler is reported ("Unable to find a handler for exception ...") and the caller goes on.
void Exception_ThrowPending();
// The pending value becomes a copy of the value, the pending flag and the array-access error
// flags are set and cleared, and the pending value is thrown.
void Exception_ThrowValue(const RValue* value);

// The report of an uncaught exception, without ending anything: calls an installed handler with
// the exception (the global object as self and other) and answers its result as the exit code,
// setting the errors-suppressed flag for good; else, under -jsonErrors, writes "FATAL ERROR:\n"
// and the pretty JSON text to standard error, or delivers the '#' banner report through
// Error_ShowReport (the release console, on standard output); both answer 1.
int32_t Exception_ReportUncaught(const RValue* exception);
// The '#' banner text of an uncaught exception: for a QnVLSException record a line of 92 '#', its
// "longMessage", another '#' line and each "stacktrace" element on a line of its own; for any
// other value its text form and a line end.
std::string Exception_FormatUncaught(const RValue* exception);
// What the event runner calls from its catch handler: the report, then the runner's shutdown
// hook with the exit code (failures ignored), then the end of the process with that code.
[[noreturn]] void Exception_EndGameUncaught(const RValue* exception);
// The runner installs its shutdown here at start-up; with none installed (tests and tools that run
// no runner) nothing is shut down.
using ExceptionShutdownHook = void (*)(int32_t exitCode);
void Exception_SetShutdownHook(ExceptionShutdownHook hook);
// The exit code the uncaught report decided (0 until one did).
int32_t Exception_GetExitCode();

// The installed uncaught-exception handler (undefined when none).
const RValue* Exception_GetUnhandledHandler();
// Back to the start state (no pending value, no handler); for a new run and for tests.
void Exception_Reset();

// ---- Internal built-ins ---------------------------------------------------------------------------

void F_Throw(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_TryHook(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_TryUnhook(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_FinishCatch(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_FinishFinally(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);
void F_ExceptionUnhandledHandler(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args);

// ---- Scope guards ---------------------------------------------------------------------------------
// Engine state that a call changes and must put back is restored by these on every way out, so a
// QnVLSException unwinding a native frame never leaves it stale.

// Saves a global on construction and writes the saved value back on destruction.
template <typename T>
class ScopedRestore {
 public:
  explicit ScopedRestore(T& variable) : m_variable(variable), m_saved(variable) {}
  ScopedRestore(T& variable, T value) : m_variable(variable), m_saved(variable) { variable = value; }
  ScopedRestore(const ScopedRestore&) = delete;
  ScopedRestore& operator=(const ScopedRestore&) = delete;
  ~ScopedRestore() { m_variable = m_saved; }

 private:
  T& m_variable;
  T m_saved;
};

// Keeps one object on the collector's root stack for the scope.
class GCRootScope {
 public:
  explicit GCRootScope(QnObjectBase* object);
  GCRootScope(const GCRootScope&) = delete;
  GCRootScope& operator=(const GCRootScope&) = delete;
  ~GCRootScope();

 private:
  bool m_pushed;
};

// Restores the compiled call-frame chain head: a compiled frame that an exception unwinds leaves
// its node on the chain, and the catching frame puts its own head back.
class StackTraceScope {
 public:
  StackTraceScope();
  StackTraceScope(const StackTraceScope&) = delete;
  StackTraceScope& operator=(const StackTraceScope&) = delete;
  ~StackTraceScope();

 private:
  struct StackTraceNode* m_saved;
};
