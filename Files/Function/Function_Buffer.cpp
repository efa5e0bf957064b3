// Function_Buffer: the buffer built-ins and their registration (see the header).
//
// Every buffer argument is read with QnGetRef against the buffer type and the table length, then
// looked up; a handle that names no live buffer is reported and the built-in leaves its result at
// its starting value. Addresses never come from script numbers: only table indices do.
#include "Files/Function/Function_Buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

// ---- Constants ------------------------------------------------------------------------------------

namespace {

// Limits, both inclusive, that the creating built-ins put on a requested alignment: 1 and 1024
// pass, 0 and 1025 are reported.
constexpr int32_t kBufferMinAlignment = 1;
constexpr int32_t kBufferMaxRequestAlignment = 1024;
// Passed by F_BufferFill in the limit argument of Fill, so that only the size the script gives
// bounds the fill.
constexpr int32_t kNoElementLimit = -1;

}  // namespace

// ---- File-local helpers ---------------------------------------------------------------------------

namespace {

// The argument as a buffer, reporting a handle that names none.
IBuffer* BufferArg(RValue* args, int n, int32_t* indexOut = nullptr) {
  // QnGetRef yields only a table index; whether a buffer lives there is settled by GetBuffer. The
  // index is kept apart so that the report can show it.
  const int32_t index = QnGetRef(args, n, kRefTypeBuffer, g_BufferTableLength, nullptr, false, false);
  if (indexOut != nullptr) *indexOut = index;
  IBuffer* buffer = GetBuffer(index);
  if (buffer == nullptr) Error_Show("Illegal Buffer Index %d", index);
  return buffer;
}

// The argument as a buffer without any report: reals, strings, integers, bools and buffer
// references only.
IBuffer* BufferArgQuiet(RValue* args, int n) {
  RValue* v = &args[n];
  switch (RValue_Kind(v)) {
    case VALUE_REAL: case VALUE_INT32: case VALUE_INT64: case VALUE_BOOL: case VALUE_REF:
      // The value is reduced to its index part before the look-up, so a plain number and a buffer
      // reference take the same path.
      return GetBuffer(RefValue_IndexOf(QnGetRefValue(args, n, kRefTypeBuffer, true)));
    case VALUE_STRING: {
      const char* text = RValue_StringOrEmpty(v);
      // Only text that begins with a digit is tried, and atoi stops at the first other character:
      // "12abc" looks up buffer 12, while "-1" and "abc" answer null without a look-up.
      return text[0] >= '0' && text[0] <= '9' ? GetBuffer(atoi(text)) : nullptr;
    }
    default:
      return nullptr;
  }
}

// Builds the reference by hand. The old value is freed first, because the raw field writes below
// would otherwise lose whatever the result still held. Index -1 is the reference that failed calls
// answer.
void SetBufferRef(RValue& result, int32_t index) {
  RValue_Free(&result);
  result.v64 = RefValue_Make(kRefTypeBuffer, index);
  result.flags = 0;
  result.kind = VALUE_REF;
}

// A new table buffer over memory from Compress or Decompress; a fast buffer copies the bytes, so
// the memory is released here.
void Buffer_ResultFromMemory(RValue& result, IBuffer* source, uint8_t* memory, int32_t length) {
  // A failed or empty run still releases its memory and answers the -1 reference, so callers can
  // pass on what Compress or Decompress gave without testing it.
  if (memory == nullptr || length <= 0) {
    MemoryManager_Free(memory);
    SetBufferRef(result, -1);
    return;
  }
  if (source->type != eBuffer_Fast) {
    // The memory is handed over to the new buffer here and must not be freed afterwards. Type and
    // alignment follow the source, so compressing a wrap buffer gives a wrap buffer.
    SetBufferRef(result, CreateBufferFromMemory(memory, length, true, source->type, source->alignment));
    return;
  }
  // A fast buffer copies the bytes: they are freed on every way out, a refused buffer's too.
  struct Held {
    uint8_t* bytes;
    ~Held() { MemoryManager_Free(bytes); }
  } const held{memory};
  SetBufferRef(result, CreateBufferFromMemory(memory, length, true, source->type, source->alignment));
}

// ---- Creation and deletion ----

void F_BufferCreate(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // The padding lives in this frame: args may refer to it after the next call, so it has to stay
  // in scope for the whole body. The other built-ins here follow the same pattern.
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  // Refusals below leave this real -1, whereas success replaces it with a buffer reference.
  RValue_SetReal(&result, -1.0);
  const int32_t size = QnGetInt32(args, 0);
  const int32_t type = QnGetInt32(args, 1);
  const int32_t alignment = QnGetInt32(args, 2);
  if (size < 0) {
    Error_Show("buffer_create: Illegal size %d", size);
    return;
  }
  if (alignment < kBufferMinAlignment || alignment > kBufferMaxRequestAlignment) {
    Error_Show("buffer_create: Illegal alignment size %d", alignment);
    return;
  }
  SetBufferRef(result, CreateBuffer(size, type, alignment));
}

// Deletes only a buffer that nothing else is using. With a use count above 0 the call is reported
// and the handle stays valid, so the script can delete it later.
void F_BufferDelete(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  const int32_t index = QnGetRef(args, 0, kRefTypeBuffer, g_BufferTableLength, nullptr, false, false);
  // The look-up, the use count test and the free share one hold of the lock, so code that takes
  // the same lock cannot change the count between the test and the free.
  Buffer_AllocMutex().Lock();
  IBuffer* buffer = GetBuffer(index);
  if (buffer != nullptr && buffer->refCount > 0) {
    Error_Show("Cannot delete buffer, it's in use by %d others", buffer->refCount);
  } else if (buffer != nullptr) {
    // The script's handle goes now; memory that sounds still play stays until their last use ends.
    FreeBuffer(index);
  }
  Buffer_AllocMutex().Unlock();
}

// ---- Typed items ----

void F_BufferWrite(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  RValue_SetReal(&result, -1.0);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer == nullptr) return;
  if (RValue_Kind(&args[2]) == VALUE_UNDEFINED) {
    Error_Show("%s: argument 3 incorrect type (%s) expecting a Number (QnGR)", FunctionRecord_GetName(g_CurrentFunction),
               RValue_KindName(&args[2]));
  }
  // Only the number field is written: the result was already made a real above, so its kind is
  // right. The value is passed whole, as an RValue, because the type argument decides how it is
  // stored.
  result.val = buffer->Write(QnGetInt32(args, 1), &args[2]);
}

// Read fills the result itself, so the answer has whatever kind the item type gives; the 0 set
// first is what a bad handle answers.
void F_BufferRead(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  RValue_SetReal(&result, 0.0);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer == nullptr) return;
  // Three things must hold before the end of the data is reported: Read failed, the result is a
  // real, and it equals the end marker. The marker is then replaced by 0 so that scripts do not
  // see it. Testing the value alone would mistake a stored number equal to the marker for a
  // failure.
  if (buffer->Read(QnGetInt32(args, 1), &result) != kBufferOk && RValue_Kind(&result) == VALUE_REAL &&
      result.val == kBufferEndOfData) {
    Error_Show("Attempting to read from outside the buffer, returning 0");
    result.val = 0.0;
  }
}

// Writes at an offset the script gives instead of at the position; a bad handle writes nothing.
void F_BufferPoke(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer != nullptr) buffer->Poke(QnGetInt32(args, 1), QnGetInt32(args, 2), &args[3]);
}

void F_BufferPeek(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  // A bad handle answers undefined here, where buffer_read answers 0.
  RValue_SetUndefined(&result);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer != nullptr) buffer->Peek(QnGetInt32(args, 1), QnGetInt32(args, 2), &result);
}

void F_BufferSeek(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  RValue_SetReal(&result, -1.0);
  IBuffer* buffer = BufferArg(args, 0);
  // Seek's answer goes straight into the number field, which works because the result is already a
  // real. With a bad handle the -1 stays.
  if (buffer != nullptr) result.val = buffer->Seek(QnGetInt32(args, 1), QnGetInt32(args, 2));
}

// Reads the position field directly, so asking does not move it; -1 stands for a bad handle.
void F_BufferTell(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  RValue_SetReal(&result, -1.0);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer != nullptr) result.val = buffer->position;
}

// ---- Files ----

void F_BufferSave(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  RValue_SetReal(&result, 0.0);
  IBuffer* buffer = BufferArg(args, 0);
  // The plain form is buffer_save_ext with offset 0 and size -1 fixed. The script gets 0 in every
  // case, so the result does not tell whether the file was written.
  if (buffer != nullptr) buffer->Save(QnGetString(args, 1), 0, -1);
}

void F_BufferSaveExt(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer != nullptr) buffer->Save(QnGetString(args, 1), QnGetInt32(args, 2), QnGetInt32(args, 3));
}

// Creates its own buffer, unlike the two forms below, which load into one the script already has.
// A file that cannot be loaded goes to the console and answers real -1, not a reference.
void F_BufferLoad(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  RValue_SetReal(&result, -1.0);
  const char* name = QnGetString(args, 0);
  // Held until the table takes it: a refusal while the file is read frees it.
  auto buffer = std::make_unique<Buffer_Standard>();
  if (buffer->LoadExt(name, 0, -1, 0) == 0) {
    g_DebugConsole->Output("ERROR!!! :: Failed to open file: %s for buffer_load()\n", name);
    return;
  }
  // release() ends the pointer's ownership at the moment the table takes the buffer, so it is not
  // freed a second time when this function returns.
  SetBufferRef(result, Buffer_AddToTable(buffer.release()));
}

void F_BufferLoadExt(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  // The script's third argument is the offset in the buffer and goes last; the 0 and -1 before it
  // are the file range that buffer_load_partial lets the script choose.
  if (buffer != nullptr) buffer->LoadExt(QnGetString(args, 1), 0, -1, QnGetInt32(args, 2));
}

void F_BufferLoadPartial(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer != nullptr)
    buffer->LoadExt(QnGetString(args, 1), QnGetInt32(args, 2), QnGetInt32(args, 3), QnGetInt32(args, 4));
}

// ---- Asynchronous save and load ----

void F_BufferSaveAsync(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  // Only the table index is passed on, not a buffer pointer, and no look-up or report is made
  // here: that is left to the request.
  const int32_t index = QnGetRef(args, 0, kRefTypeBuffer, g_BufferTableLength, nullptr, false, false);
  const int32_t id = Buffer_SaveAsyncRequest(index, QnGetString(args, 1), QnGetInt32(args, 2), QnGetInt32(args, 3),
                                             nullptr, nullptr, nullptr, true, nullptr);
  // The request id is the answer, by which a script can match the later completion to this call.
  RValue_SetReal(&result, id);
}

// Like the save, this hands over an index and answers with what the request gives back, so the
// data cannot be expected in the buffer when the call returns.
void F_BufferLoadAsync(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  const int32_t index = QnGetRef(args, 0, kRefTypeBuffer, g_BufferTableLength, nullptr, false, false);
  RValue_SetReal(&result, Buffer_LoadAsyncBuiltin(index, QnGetString(args, 1), QnGetInt32(args, 2), QnGetInt32(args, 3)));
}

void F_BufferAsyncGroupBegin(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  Buffer_AsyncGroupBegin(QnGetString(args, 0));
}

// Takes no arguments, so it needs no padding; it answers the id of the group as a whole.
void F_BufferAsyncGroupEnd(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetReal(&result, Buffer_AsyncGroupEnd());
}

void F_BufferAsyncGroupOption(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  // The text options take the value's text, the others its number; a text reads as no number.
  const bool isText = RValue_Kind(&args[1]) == VALUE_STRING;
  // A text value skips QnGetReal, which expects a number. Both forms are then passed on, and the
  // option name decides which of them counts.
  const double value = isText ? 0.0 : QnGetReal(args, 1);
  // Copied into a string of its own, so that the name does not depend on what the next QnGetString
  // call does with its text.
  const std::string option = QnGetString(args, 0);
  RValue_SetReal(&result, Buffer_AsyncGroupOption(option.c_str(), QnGetString(args, 1), value));
}

// ---- Copies and fills ----

void F_BufferCopy(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  RValue_SetReal(&result, 0.0);
  const int32_t sourceIndex = QnGetRef(args, 0, kRefTypeBuffer, g_BufferTableLength, nullptr, false, false);
  // Looked up here and not through BufferArg, so that the report can say which of the two handles
  // was wrong.
  IBuffer* source = GetBuffer(sourceIndex);
  if (source == nullptr) {
    Error_Show("Illegal Source Buffer Index %d", sourceIndex);
    return;
  }
  const int32_t destIndex = QnGetRef(args, 3, kRefTypeBuffer, g_BufferTableLength, nullptr, false, false);
  IBuffer* dest = GetBuffer(destIndex);
  if (dest == nullptr) {
    Error_Show("Illegal Destination Buffer Index %d", destIndex);
    return;
  }
  // Compared after both look-ups, as pointers, so one buffer named in two ways, by number and by
  // reference, is still caught.
  if (source == dest) {
    Error_Show("Source and Destination buffers can't be the same");
    return;
  }
  source->Copy(QnGetInt32(args, 1), QnGetInt32(args, 2), dest, QnGetInt32(args, 4), true);
}

// A negative offset counts back from the end of the buffer.
int64_t Buffer_WrapNegative(int64_t offset, int32_t size) {
  // With size 10, offset -3 gives (10 - 3) % 10 = 7, and -13 gives 7 too. The outer % matters for
  // exact multiples: -10 gives 10 % 10 = 0, not 10. Size 0 is turned away first because % 0 is
  // undefined; the offset then stays negative and the caller's range tests deal with it.
  if (offset >= 0 || size <= 0) return offset;
  return (size + (offset % size)) % size;
}

// Copies `count` items of `itemSize` bytes, stepping each side by its own stride, for example to
// pull one attribute out of interleaved data. Arguments in order: source, its offset, item size,
// source stride, count, destination, its offset, destination stride. Strides may be negative or 0.
void F_BufferCopyStride(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 8, &pad);
  RValue_SetReal(&result, 0.0);
  const int32_t sourceIndex = QnGetInt32(args, 0);
  IBuffer* source = GetBuffer(sourceIndex);
  if (source == nullptr) {
    Error_Show("Illegal Source Buffer Index %d", sourceIndex);
    return;
  }
  // Offsets are kept in 64 bits: they grow by a stride for each item, and a 32-bit sum could
  // overflow before the range tests see it.
  int64_t a = Buffer_WrapNegative(QnGetInt32(args, 1), source->size);
  const int32_t itemSize = QnGetInt32(args, 2);
  const int32_t sourceStride = QnGetInt32(args, 3);
  const int32_t count = QnGetInt32(args, 4);
  const int32_t destIndex = QnGetInt32(args, 5);
  const int32_t destStride = QnGetInt32(args, 7);
  if (itemSize < 0) { Error_Show("Size cannot be a negative number"); return; }
  if (count < 0) { Error_Show("Count cannot be a negative number"); return; }
  IBuffer* dest = GetBuffer(destIndex);
  if (dest == nullptr) { Error_Show("Illegal Destination Buffer Index %d", destIndex); return; }
  if (source == dest) { Error_Show("Source and Destination buffers can't be the same"); return; }
  // Must come before the growth step: with count 0 the size needed would be worked out from count
  // - 1 = -1 strides, and a copy of nothing could resize the buffer.
  if (itemSize == 0 || count == 0) return;
  // A negative destination offset is wrapped against the size before any growth: -4 in a 16-byte
  // grow buffer means byte 12, even if the buffer is then enlarged.
  int64_t d = Buffer_WrapNegative(QnGetInt32(args, 6), dest->size);
  if (dest->type == eBuffer_Grow) {
    // The end of the last item: 4-byte items from offset 8 with stride 16 and count 3 need 4 + 8 +
    // 16 * 2 = 44 bytes. Growing once here spares a resize per item. A need past INT32_MAX is not
    // tried, and the loop then stops at the present end.
    const int64_t need = itemSize + d + static_cast<int64_t>(destStride) * (count - 1);
    if (need > dest->size && need <= INT32_MAX) dest->Resize(static_cast<int32_t>(need));
  }
  for (int32_t i = 0; i < count; ++i) {
    // Range and wrap are worked out per byte, since one item may run across the end of a wrap
    // buffer: 4 bytes from offset 14 of 16 touch 14, 15, 0 and 1.
    for (int32_t k = 0; k < itemSize; ++k) {
      int64_t from = a + k;
      int64_t to = d + k;
      if (from < 0 || from >= source->size) {
        // Outside a buffer that does not wrap, the whole copy ends, not just this item; bytes
        // already copied stay.
        if (source->type != eBuffer_Wrap || source->size <= 0) return;
        // In C++ % keeps the sign of the left side, so the size is added and % taken again: -3 in
        // a buffer of 10 gives -3 + 10 = 7, and 13 gives 3.
        from = ((from % source->size) + source->size) % source->size;
      }
      if (to < 0 || to >= dest->size) {
        if (dest->type != eBuffer_Wrap || dest->size <= 0) return;
        to = ((to % dest->size) + dest->size) % dest->size;
      }
      dest->data[to] = source->data[from];
      // `used` is the end of the highest byte written, so it only rises. It is updated with each
      // byte because the loop can return at any point.
      if (to + 1 > dest->used) dest->used = static_cast<int32_t>(to + 1);
    }
    a += sourceStride;
    d += destStride;
  }
}

// The script order is offset, type, value, size, but Fill takes the size second and the type
// third, so the indices below are out of order on purpose.
void F_BufferFill(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer != nullptr)
    buffer->Fill(QnGetInt32(args, 1), QnGetInt32(args, 4), QnGetInt32(args, 2), &args[3], kNoElementLimit, true);
}

// ---- Queries ----

void F_BufferExists(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  // The quiet look-up is what makes this usable as a test: a value that is no buffer answers false
  // and raises no message.
  RValue_SetBool(&result, BufferArgQuiet(args, 0) != nullptr);
}

// Uses the quiet look-up, so a bad handle answers -1 without a report. The size queries below also
// answer -1 but do report.
void F_BufferGetType(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  IBuffer* buffer = BufferArgQuiet(args, 0);
  RValue_SetReal(&result, buffer != nullptr ? buffer->type : -1);
}

void F_BufferGetAlignment(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  IBuffer* buffer = BufferArgQuiet(args, 0);
  RValue_SetReal(&result, buffer != nullptr ? buffer->alignment : -1);
}

void F_BufferGetSize(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  RValue_SetReal(&result, buffer != nullptr ? buffer->size : -1);
}

// Answers how far data has been written, which can be less than the size that buffer_get_size
// gives.
void F_BufferGetUsedSize(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  RValue_SetReal(&result, buffer != nullptr ? buffer->used : -1);
}

// Can only raise the used size, and never beyond the buffer. With size 100 and used 20, a request
// for 50 gives 50, one for 500 gives 100, and one for 10 leaves 20.
void F_BufferSetUsedSize(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer == nullptr) return;
  const int32_t size = QnGetInt32(args, 1);
  if (size < 0) {
    Error_Show("Illegal size passed to buffer_set_used_size %d", size);
    return;
  }
  // The used size never shrinks here.
  if (size > buffer->used) buffer->used = size < buffer->size ? size : buffer->size;
}

void F_BufferResize(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer != nullptr) buffer->Resize(QnGetInt32(args, 1));
}

// The argument is an item type, not a buffer, so no handle is looked up.
void F_BufferSizeof(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  RValue_SetReal(&result, Buffer_SizeOf(QnGetInt32(args, 0)));
}

void F_BufferGetAddress(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer == nullptr) return;
  RValue_Free(&result);
  // This is the buffer's own data pointer, not a copy, and nothing here keeps the buffer alive: it
  // is good only as long as the buffer keeps that memory. The old result is freed first, as the
  // fields are written by hand.
  result.ptr = buffer->data;
  result.flags = 0;
  result.kind = VALUE_PTR;
}

// ---- Digests and encodings ----

void F_BufferMd5(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  // The digest is written into the result by the buffer itself, so a bad handle leaves the result
  // as the caller set it. The SHA-1, CRC32 and Base64 forms below work the same way.
  if (buffer != nullptr) buffer->MD5(&result, QnGetInt32(args, 1), QnGetInt32(args, 2));
}

void F_BufferSha1(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer != nullptr) buffer->SHA1(&result, QnGetInt32(args, 1), QnGetInt32(args, 2));
}

void F_BufferCrc32(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer != nullptr) buffer->CRC32(&result, QnGetInt32(args, 1), QnGetInt32(args, 2));
}

void F_BufferBase64Encode(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer != nullptr) buffer->Base64Encode(&result, QnGetInt32(args, 1), QnGetInt32(args, 2));
}

// Decodes into a new buffer, which joins the table only if something was decoded. A decode that
// gives 0 deletes it again, so a failed call takes up no table slot and answers the -1 reference.
void F_BufferBase64Decode(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  auto* buffer = new Buffer_Standard();
  if (buffer->Base64Decode(QnGetString(args, 0), 0, -1) == 0) {
    delete buffer;
    SetBufferRef(result, -1);
    return;
  }
  // From here on the table owns the buffer, and the script reaches it through the reference.
  SetBufferRef(result, Buffer_AddToTable(buffer));
}

// Decodes into a buffer the script already has, from the given offset, so it creates nothing and
// sets no result.
void F_BufferBase64DecodeExt(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer != nullptr) buffer->Base64Decode(QnGetString(args, 1), QnGetInt32(args, 2), -1);
}

void F_BufferCompress(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  // Set before the look-up, so a bad handle answers a reference of -1 and not a plain number.
  SetBufferRef(result, -1);
  const int32_t index = QnGetRef(args, 0, kRefTypeBuffer, g_BufferTableLength, nullptr, false, false);
  IBuffer* buffer = GetBuffer(index);
  if (buffer == nullptr) {
    Error_Show("Error in buffer_compress(): Illegal Buffer Index");
    return;
  }
  int32_t length = 0;
  // Compress gives back a block that this call has to dispose of. Buffer_ResultFromMemory does so
  // in each case, by passing it to a new buffer or by freeing it.
  uint8_t* memory = buffer->Compress(QnGetInt32(args, 1), QnGetInt32(args, 2), &length);
  Buffer_ResultFromMemory(result, buffer, memory, length);
}

// Always works on the whole buffer, so it takes no range. The source is left in place and the
// output goes into a new buffer of the same type and alignment.
void F_BufferDecompress(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  SetBufferRef(result, -1);
  const int32_t index = QnGetRef(args, 0, kRefTypeBuffer, g_BufferTableLength, nullptr, false, false);
  IBuffer* buffer = GetBuffer(index);
  if (buffer == nullptr) {
    Error_Show("Error in buffer_decompress(): Illegal Buffer Index");
    return;
  }
  int32_t length = 0;
  uint8_t* memory = buffer->Decompress(&length);
  Buffer_ResultFromMemory(result, buffer, memory, length);
}

// ---- Surfaces and vertex buffers ----

// The surface argument when it names a live surface; otherwise the report and -1.
int32_t Buffer_SurfaceArg(RValue* args, int n) {
  // The handle's type is checked first, then whether the surface still exists, since a reference
  // of the right type can outlive its surface.
  const int32_t surface = QnGetRefChecked(args, n, kRefTypeSurface, nullptr, false, false);
  if (GR_Surface_Exists(surface)) return surface;
  Error_Show("surface does not exist %d", surface);
  return -1;
}

// Copies the pixels of a surface into the buffer.
void F_BufferGetSurface(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer == nullptr) return;
  const int32_t surface = Buffer_SurfaceArg(args, 1);
  if (surface < 0) return;
  // GetSurface takes no offset, so the offset is handed over through the buffer's position, which
  // is not put back afterwards. The surface is checked before this, so a refused call does not
  // move the position.
  buffer->Seek(0, QnGetInt32(args, 2));
  buffer->GetSurface(surface);
}

void F_BufferGetSurfaceDepth(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  RValue_SetBool(&result, 0);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer == nullptr) return;
  const int32_t surface = Buffer_SurfaceArg(args, 1);
  if (surface < 0) return;
  buffer->Seek(0, QnGetInt32(args, 2));
  // The depth form tells the script whether it worked; false also covers a bad buffer or surface
  // handle.
  RValue_SetBool(&result, buffer->GetSurfaceDepth(surface) ? 1 : 0);
}

// The other direction, buffer to surface. SetSurface takes the offset as an argument, so there is
// no Seek here and this function does not touch the position itself.
void F_BufferSetSurface(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer == nullptr) return;
  const int32_t surface = Buffer_SurfaceArg(args, 1);
  if (surface >= 0) buffer->SetSurface(surface, QnGetInt32(args, 2));
}

void F_BufferSetSurfaceDepth(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  RValue_SetBool(&result, 0);
  IBuffer* buffer = BufferArg(args, 0);
  if (buffer == nullptr) return;
  const int32_t surface = Buffer_SurfaceArg(args, 1);
  if (surface >= 0) RValue_SetBool(&result, buffer->SetSurfaceDepth(surface, QnGetInt32(args, 2)) ? 1 : 0);
}

// The vertex buffer a handle names, with its prefixed reports: missing, frozen, or holding no
// vertices in a format. Null after a report.
CVertexBuffer* Buffer_VertexSource(RValue* args, const char* prefix, const char* missing, const char* frozen,
                                   const char* empty) {
  CVertexBuffer* vb = VertexBuffer_Get(QnGetRefChecked(args, 0, kRefTypeVertexBuffer, nullptr, false, false));
  if (vb == nullptr) {
    Error_Show("%s%s", prefix, missing);
    return nullptr;
  }
  // Tested before the contents, so a frozen vertex buffer is reported as frozen even when its data
  // pointer is null.
  if (vb->frozen) {
    Error_Show("%s%s", prefix, frozen);
    return nullptr;
  }
  // A format of -1 means none was set; without one there is no stride and vertices cannot be
  // turned into bytes. Past this point callers can rely on at least one vertex and on data that is
  // not null.
  if (vb->vertex_count <= 0 || vb->format == -1 || vb->data == nullptr) {
    Error_Show("%s%s", prefix, empty);
    return nullptr;
  }
  return vb;
}

// The bytes the vertex buffer's memory holds of vertices first to first + count - 1, as far as its
// capacity reaches: counts past the memory never read beyond it.
int64_t Buffer_VertexBytes(const CVertexBuffer* vb, int64_t stride, int64_t first, int64_t count) {
  const int64_t start = first * stride;
  const int64_t wanted = count * stride;
  // With stride 20, capacity 200, first 2 and count 10, the start is 40 and 200 bytes are wanted,
  // but only 160 remain, so 160 is the answer. A start past the capacity gives a negative rest,
  // which the outer max turns into 0.
  return std::max<int64_t>(0, std::min<int64_t>(wanted, static_cast<int64_t>(vb->capacity) - start));
}

// A new buffer holding vertices first to first + count - 1 of the vertex buffer.
void Buffer_FromVertices(RValue& result, const char* name, const CVertexBuffer* vb, const VertexFormat* format,
                         int32_t type, int32_t alignment, int32_t first, int32_t count) {
  // Multiplied in 64 bits so that a large count cannot wrap round to a small size. A size past
  // INT32_MAX ends the call with the -1 reference the caller has already set.
  const int64_t size = static_cast<int64_t>(count) * format->stride;
  if (size > INT32_MAX) return;
  const int32_t index = CreateBuffer(static_cast<int32_t>(size), type, alignment);
  IBuffer* created = GetBuffer(index);
  if (created == nullptr) {
    Error_Show("%s: Error occurred created buffer", name);
    return;
  }
  // Set once the buffer is known to exist. It keeps its full size even if the vertex memory holds
  // fewer bytes and less is copied below.
  SetBufferRef(result, index);
  const int64_t bytes = Buffer_VertexBytes(vb, format->stride, first, count);
  if (bytes > 0) {
    IBuffer_CopyMemory(created, vb->data, static_cast<int32_t>(vb->capacity), first * static_cast<int32_t>(format->stride),
                       static_cast<int32_t>(bytes), 0, false, false, false);
  }
}

void F_BufferCreateFromVertexBuffer(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  static const char* const kName = "buffer_create_from_vertex_buffer";
  // Comes before the checks, so each refusal below leaves the script with a reference of -1.
  SetBufferRef(result, -1);
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  const CVertexBuffer* vb = Buffer_VertexSource(args, "buffer_create_from_vertex_buffer: ",
                                                "Specified vertex buffer doesn't exist.",
                                                "Can't create buffer from frozen vertex buffer.",
                                                "Can't create buffer from empty vertex buffer.");
  if (vb == nullptr) return;
  const int32_t alignment = QnGetInt32(args, 2);
  if (alignment < kBufferMinAlignment || alignment > kBufferMaxRequestAlignment) {
    Error_Show("%s: Illegal alignment size", kName);
    return;
  }
  const VertexFormat* format = VertexFormat_Get(vb->format);
  if (format == nullptr) {
    Error_Show("%s: Can't create buffer from empty vertex buffer.", kName);
    return;
  }
  // The plain form is the whole range, 0 to vertex_count, so it needs none of the range checks of
  // the ext form.
  Buffer_FromVertices(result, kName, vb, format, QnGetInt32(args, 1), alignment, 0, vb->vertex_count);
}

// Adds a first vertex and a count. A count that is too large is cut down, but a first vertex
// outside the buffer, or a count of 0 or less, is reported.
void F_BufferCreateFromVertexBufferExt(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  SetBufferRef(result, -1);
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  const char* const prefix = "buffer_create_from_vertex_buffer_ext: ";
  const CVertexBuffer* vb = Buffer_VertexSource(args, prefix, "Specified vertex buffer doesn't exist.",
                                                "Can't create buffer from frozen vertex buffer.",
                                                "Can't create buffer from empty vertex buffer.");
  if (vb == nullptr) return;
  const int32_t alignment = QnGetInt32(args, 2);
  if (alignment < kBufferMinAlignment || alignment > kBufferMaxRequestAlignment) {
    Error_Show("%sIllegal alignment size", prefix);
    return;
  }
  const int32_t first = QnGetInt32(args, 3);
  int32_t count = QnGetInt32(args, 4);
  if (count <= 0) {
    Error_Show("%sSpecified number of verts invalid.", prefix);
    return;
  }
  if (first < 0 || first >= vb->vertex_count) {
    Error_Show("%sSpecified start vertex out of range.", prefix);
    return;
  }
  // With 100 vertices, first 90 and count 30, this leaves 10. The range test above makes sure at
  // least 1 remains. Subtracting avoids the sum first + count, which could overflow.
  count = std::min(count, vb->vertex_count - first);
  const VertexFormat* format = VertexFormat_Get(vb->format);
  if (format == nullptr) {
    Error_Show("%svertex format is invalid.", prefix);
    return;
  }
  Buffer_FromVertices(result, "buffer_create_from_vertex_buffer", vb, format, QnGetInt32(args, 1), alignment, first,
                      count);
}

// Same checks on the vertex side as the create forms, but the bytes go into an existing buffer at
// an offset the script gives, and no result is set.
void F_BufferCopyFromVertexBuffer(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  const char* const prefix = "buffer_copy_from_vertex_buffer: ";
  const CVertexBuffer* vb = Buffer_VertexSource(args, prefix, "Illegal Vertex Buffer Index",
                                                "Can't copy from frozen vertex buffer.",
                                                "Can't copy from empty vertex buffer.");
  if (vb == nullptr) return;
  const int32_t first = QnGetInt32(args, 1);
  int32_t count = QnGetInt32(args, 2);
  if (count <= 0) {
    Error_Show("%sSpecified number of verts invalid.", prefix);
    return;
  }
  if (first < 0 || first >= vb->vertex_count) {
    Error_Show("%sSpecified start vertex out of range.", prefix);
    return;
  }
  count = std::min(count, vb->vertex_count - first);
  const VertexFormat* format = VertexFormat_Get(vb->format);
  if (format == nullptr) {
    Error_Show("%svertex format is invalid.", prefix);
    return;
  }
  // Resolved only after the vertex side has passed, so when both handles are bad the vertex buffer
  // is the one reported.
  const int32_t destIndex = QnGetRef(args, 3, kRefTypeBuffer, g_BufferTableLength, nullptr, true, true);
  IBuffer* dest = GetBuffer(destIndex);
  if (dest == nullptr) {
    Error_Show("%sIllegal Destination Buffer Index", prefix);
    return;
  }
  const int64_t bytes = Buffer_VertexBytes(vb, format->stride, first, count);
  // Nothing of the requested range lies in the vertex memory, so the destination is left
  // untouched.
  if (bytes <= 0) return;
  // The first flag is set for a grow buffer and also for one of size 0, which has no room yet; the
  // second is set for a wrap buffer. Buffer_FromVertices passes false for these because its buffer
  // was made at the full size.
  IBuffer_CopyMemory(dest, vb->data, static_cast<int32_t>(vb->capacity), first * static_cast<int32_t>(format->stride),
                     static_cast<int32_t>(bytes), QnGetInt32(args, 4), dest->type == eBuffer_Grow || dest->size == 0,
                     dest->type == eBuffer_Wrap, false);
}

// Registration order of the family.
const BufferFunctionRow kBufferFunctionRows[] = {
    {"buffer_create", F_BufferCreate, 3},
    {"buffer_delete", F_BufferDelete, 1},
    {"buffer_write", F_BufferWrite, 3},
    {"buffer_read", F_BufferRead, 2},
    {"buffer_poke", F_BufferPoke, 4},
    {"buffer_peek", F_BufferPeek, 3},
    {"buffer_seek", F_BufferSeek, 3},
    {"buffer_save", F_BufferSave, 2},
    {"buffer_save_ext", F_BufferSaveExt, 4},
    {"buffer_load", F_BufferLoad, 1},
    {"buffer_load_ext", F_BufferLoadExt, 3},
    {"buffer_load_partial", F_BufferLoadPartial, 5},
    {"buffer_save_async", F_BufferSaveAsync, 4},
    {"buffer_load_async", F_BufferLoadAsync, 4},
    {"buffer_async_group_begin", F_BufferAsyncGroupBegin, 1},
    {"buffer_async_group_end", F_BufferAsyncGroupEnd, 0},
    {"buffer_async_group_option", F_BufferAsyncGroupOption, 2},
    {"buffer_copy", F_BufferCopy, 5},
    {"buffer_copy_stride", F_BufferCopyStride, 8},
    {"buffer_exists", F_BufferExists, 1},
    {"buffer_get_type", F_BufferGetType, 1},
    {"buffer_get_alignment", F_BufferGetAlignment, 1},
    {"buffer_fill", F_BufferFill, 5},
    {"buffer_get_size", F_BufferGetSize, 1},
    {"buffer_tell", F_BufferTell, 1},
    {"buffer_resize", F_BufferResize, 2},
    {"buffer_md5", F_BufferMd5, 3},
    {"buffer_sha1", F_BufferSha1, 3},
    {"buffer_crc32", F_BufferCrc32, 3},
    {"buffer_base64_encode", F_BufferBase64Encode, 3},
    {"buffer_base64_decode", F_BufferBase64Decode, 1},
    {"buffer_base64_decode_ext", F_BufferBase64DecodeExt, 3},
    {"buffer_sizeof", F_BufferSizeof, 1},
    {"buffer_get_address", F_BufferGetAddress, 1},
    {"buffer_get_surface", F_BufferGetSurface, 3},
    {"buffer_get_surface_depth", F_BufferGetSurfaceDepth, 3},
    {"buffer_set_surface", F_BufferSetSurface, 3},
    {"buffer_set_surface_depth", F_BufferSetSurfaceDepth, 3},
    {"buffer_get_used_size", F_BufferGetUsedSize, 1},
    {"buffer_set_used_size", F_BufferSetUsedSize, 2},
    {"buffer_create_from_vertex_buffer", F_BufferCreateFromVertexBuffer, 3},
    {"buffer_create_from_vertex_buffer_ext", F_BufferCreateFromVertexBufferExt, 5},
    {"buffer_copy_from_vertex_buffer", F_BufferCopyFromVertexBuffer, 5},
    {"buffer_compress", F_BufferCompress, 3},
    {"buffer_decompress", F_BufferDecompress, 1},
};
// Buffer_FunctionRows hands out a bare pointer, so its users depend on the shared constant for the
// length. Adding or removing a row without changing the constant stops the build here.
static_assert(sizeof(kBufferFunctionRows) / sizeof(kBufferFunctionRows[0]) == kBufferFunctionRowCount,
              "the buffer family has one row per built-in");

}  // namespace

// The rows are constant and static, so the pointer stays valid for the whole run and must not be
// freed.
const BufferFunctionRow* Buffer_FunctionRows() { return kBufferFunctionRows; }

void Buffer_InitFunctions() {
  // Both locks exist before any built-in can run.
  Buffer_AllocMutex();
  // Rows are registered in table order, so moving a row changes the order in which the built-ins
  // are added. The count in each row should match what its function asks of Function_ArgsAtLeast.
  for (const BufferFunctionRow& row : kBufferFunctionRows) Function_Add(row.name, row.function, row.argCount);
}
