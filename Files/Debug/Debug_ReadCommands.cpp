// Debug_ReadCommands: the debugger's read commands (status, instances, structs, arrays, data
// structures, buffers, pixels, flex-panel nodes, the stopped state) and the evaluation of watch expressions and
// breakpoint conditions sent as small bytecode programs.
//
// Every reference the tool sends (struct, array, node) is looked up in the live tables first; an
// unknown one is answered with the absent marker and never dereferenced. Watch code runs only
// after its relocations were checked against the code's size and the bound program passed the
// interpreter's verifier.
// Threads: the thread that polls the debug server.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Debug/Debug_EventLog.h"
#include "Files/Debug/Debug_GameData.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Frame.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/GR_D3D.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/UI/FlexNode.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Support/Support_FunctionFind.h"
#include "Platform/MemoryManager.h"

namespace {

// ReadBuffers sends one page of this size per entry, so a 2500-byte buffer has pages at offsets 0,
// 1024 and 2048.
constexpr int32_t kBufferPageBytes = 1024;
// ReadWatchProgram writes this whole word over the one 4 bytes before a listed string offset.
constexpr uint32_t kStringPushWord = 0xC0070000u;
// The low 27 bits of a variable operand hold the id. Binding replaces these and keeps the upper
// five as the tool sent them.
constexpr uint32_t kVariableIdMask = 0x07FFFFFFu;
constexpr int32_t kRenderStateWords = 40;
constexpr const char* kUnableToEvaluate = "Unable to evaluate";
// A watch takes at least its u32 id and the u32 count that opens its source text, so 40 bytes left
// in a request can hold at most 5 watches.
constexpr int32_t kWatchEntryMinBytes = 8;
// Size of the stack array in WriteNestedCalls and the limit it passes on; it applies to one frame,
// not to the whole call stack.
constexpr int32_t kNestedCallLimit = 100;  // watch id and the source string's count

// Highest figure seen by GetMemory. It is sampled at status and paused-state requests, so a spike
// between two of them leaves no trace here.
int64_t g_memoryPeak = 0;
// Null until a watch first runs with no current frame; see WatchDummy for its lifetime.
CInstance* g_watchDummy = nullptr;

// ---- Memory figures --------------------------------------------------------------------------------

void GetMemory(int64_t* used, int64_t* pool, int64_t* peak) {
  // The C heap's figure is the bytes of allocated blocks plus those of mapped regions. The pools
  // are taken off because they are reported separately: 50 MB in use with 8 MB of pools gives 42
  // MB used. A pool figure larger than the heap's is cut to 0, since a negative number would turn
  // huge in the unsigned reply.
  const struct mallinfo2 info = mallinfo2();
  const int64_t pools = MemoryManager_PoolUsage() + RValuePool_GetBytes();
  int64_t inUse = static_cast<int64_t>(info.uordblks + info.hblkhd) - pools;
  if (inUse < 0) inUse = 0;
  if (inUse > g_memoryPeak) g_memoryPeak = inUse;
  *used = inUse;
  *pool = pools;
  *peak = g_memoryPeak;
}

void WriteOutputLog(IBuffer* reply) {
  const std::string log = Debug_TakeLog();
  // The log goes out as a C string, so a zero byte inside it would end the text there.
  Debug_WriteString(reply, log.c_str());
}

// ---- Status ----------------------------------------------------------------------------------------------

void ReadStatus(IBuffer* reply, IBuffer* request) {
  // The tag is not interpreted; it goes back unchanged behind the paused word.
  const uint32_t tag = Debug_ReadU32(request);
  const int32_t flags = Debug_ReadS32(request);
  Debug_WriteU32(reply, g_Debugger.paused ? 1 : 0);
  Debug_WriteU32(reply, tag);
  int64_t used = 0;
  int64_t pool = 0;
  int64_t peak = 0;
  GetMemory(&used, &pool, &peak);
  // The count goes ahead of the samples, and the store is emptied once they are written. Since a
  // full store takes no more samples, this clearing is also what lets new ones in.
  Debug_WriteU32(reply, static_cast<uint32_t>(g_Debugger.samples.size()));
  for (float f : g_Debugger.samples) Debug_WriteF32(reply, f);
  Debug_WriteS32(reply, g_FrameState.fps);
  g_Debugger.samples.clear();
  Debug_WriteU32(reply, static_cast<uint32_t>(used));
  Debug_WriteU64(reply, static_cast<uint64_t>(pool));
  const std::vector<DebugEvent> events = Debug_TakeEvents();
  Debug_WriteU16(reply, static_cast<uint16_t>(events.size()));
  for (const DebugEvent& e : events) {
    Debug_WriteU16(reply, static_cast<uint16_t>(e.category));
    // The length counts the closing zero, as in Debug_WriteString: the text "abc" sends 4 and then
    // four bytes.
    Debug_WriteU32(reply, static_cast<uint32_t>(e.text.size() + 1));
    Debug_WriteBytes(reply, e.text.c_str(), static_cast<int32_t>(e.text.size() + 1));
  }
  WriteOutputLog(reply);
  // Bit 0 switches profiler collection on, while bit 1 switches frame pacing off. A request that
  // ends before its flags reads -3, whose bit 0 is set and bit 1 clear, so collection goes on and
  // pacing stays enabled.
  g_Profiler.SetCollecting((flags & 1) != 0);
  g_FrameState.pacingEnabled = (flags & 2) == 0;
  g_Profiler.ExportToBuffer(reply);
}

// ---- Instances, structs, arrays -------------------------------------------------------------------------

void ReadInstances(IBuffer* reply, IBuffer* request) {
  // The count is read before the bound is taken, so the bytes left are those behind it: a count of
  // 1000 with 12 bytes left becomes 3. The reply carries the cut count, which keeps it equal to
  // the number of entries that follow.
  const uint32_t n = Debug_BoundCount(request, Debug_ReadU32(request), 4);
  Debug_WriteU32(reply, n);
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t id = Debug_ReadS32(request);
    Debug_WriteU32(reply, static_cast<uint32_t>(id));
    // A negative id skips the lookup and is answered like an unknown one: the id, then 0. A found
    // instance gets 1 and its data.
    CInstance* instance = id >= 0 ? InstanceIdMap_Find(id) : nullptr;
    if (instance == nullptr) {
      Debug_WriteU32(reply, 0);
      continue;
    }
    Debug_WriteU32(reply, 1);
    Debug_WriteInstance(reply, instance);
  }
}

void ReadStructs(IBuffer* reply, IBuffer* request) {
  const uint32_t n = Debug_BoundCount(request, Debug_ReadU32(request), 8);
  Debug_WriteU32(reply, n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t ref = Debug_ReadU64(request);
    Debug_WriteU64(reply, ref);
    QnObjectBase* object = Debug_ObjectFromWireId(ref);
    // An object whose kind lies outside the known range is answered as absent too, so
    // Debug_WriteStructMembers is not handed a kind it has no name for.
    if (object == nullptr || object->objectKind >= kObjectKindCount) {
      Debug_WriteU32(reply, 0);
      continue;
    }
    Debug_WriteU32(reply, 1);
    Debug_WriteStructMembers(reply, object, true);
  }
}

void ReadArrays(IBuffer* reply, IBuffer* request) {
  // An entry is the u64 reference and the s32 start, 12 bytes. The start has to be read although
  // it is not used, or the next reference would begin four bytes early.
  const uint32_t n = Debug_BoundCount(request, Debug_ReadU32(request), 12);
  Debug_WriteU32(reply, n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t ref = Debug_ReadU64(request);
    Debug_ReadS32(request);  // the start is not used: arrays go whole
    Debug_WriteU64(reply, ref);
    RefArray* array = Debug_ArrayFromWireId(ref);
    // A reference that finds no array gets the same answer as an empty array, three zeros. An
    // array of 5 sends 5, 0, 5 and its values: the full length, the start, and the number of
    // values that follow.
    const int32_t count = array != nullptr && array->items != nullptr ? array->length : 0;
    Debug_WriteU32(reply, static_cast<uint32_t>(count));
    Debug_WriteU32(reply, 0);
    Debug_WriteU32(reply, static_cast<uint32_t>(count));
    for (int32_t k = 0; k < count; ++k) Debug_WriteValue(reply, &array->items[k]);
  }
}

void ReadDataStructures(IBuffer* reply, IBuffer* request) {
  const uint32_t n = Debug_BoundCount(request, Debug_ReadU32(request), 12);
  Debug_WriteU32(reply, n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t kind = Debug_ReadU32(request);
    const uint32_t index = Debug_ReadU32(request);
    const int32_t start = Debug_ReadS32(request);
    Debug_WriteU32(reply, kind);
    Debug_WriteU32(reply, index);
    // The echoed start is cut to 0 when negative, but Debug_WriteDsPage still receives the value
    // as the tool sent it.
    Debug_WriteU32(reply, static_cast<uint32_t>(start < 0 ? 0 : start));
    Debug_WriteDsPage(reply, kind, index, start);
  }
}

// ---- Buffers, elements, pixels, nodes ---------------------------------------------------------------

void ReadBuffers(IBuffer* reply, IBuffer* request) {
  const uint32_t n = Debug_BoundCount(request, Debug_ReadS32(request), 8);
  Debug_WriteU32(reply, n);
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t index = Debug_ReadS32(request);
    const uint32_t page = Debug_ReadU32(request);
    Debug_WriteU32(reply, static_cast<uint32_t>(index));
    // The request being answered sits in the buffer table itself while the reply is built. Its own
    // index is reported as missing, so the tool does not see the link's working buffer as one of
    // the game's.
    IBuffer* buffer = index != Debug_RequestWrapperIndex() ? GetBuffer(index) : nullptr;
    if (buffer == nullptr) {
      Debug_WriteU32(reply, kDebugMissing);
      continue;
    }
    const int64_t size = buffer->size;
    // The product is taken in 64 bits because a page number near the u32 limit times 1024 would
    // overflow 32.
    int64_t offset = static_cast<int64_t>(page) * kBufferPageBytes;
    // A page past the end falls back to the last page that holds data. With size 2500, page 7
    // gives 7168, which becomes 2499 / 1024 * 1024 = 2048 and leaves a length of 452. Using size -
    // 1 matters at exact multiples: 2048 bytes give offset 1024, not an empty page at 2048. An
    // empty buffer gives offset 0 and length 0.
    if (offset >= size) offset = size > 0 ? ((size - 1) / kBufferPageBytes) * kBufferPageBytes : 0;
    int64_t length = size - offset;
    if (length > kBufferPageBytes) length = kBufferPageBytes;
    if (length < 0) length = 0;
    // The offset sent is the one really used, so the tool can tell when its page was replaced by
    // the last one.
    for (int64_t v : {size, static_cast<int64_t>(buffer->type), static_cast<int64_t>(buffer->alignment),
                      static_cast<int64_t>(buffer->position), offset, length}) {
      Debug_WriteU32(reply, static_cast<uint32_t>(v));
    }
    if (length > 0 && buffer->data != nullptr) Debug_WriteBytes(reply, buffer->data + offset, static_cast<int32_t>(length));
  }
}

void ReadSetElement(IBuffer* reply, IBuffer* request) {
  const uint32_t kind = Debug_ReadU32(request);
  const uint32_t index = Debug_ReadU32(request);
  const uint32_t position = Debug_ReadU32(request);
  const uint32_t row = Debug_ReadU32(request);
  const uint32_t valueKind = Debug_ReadU32(request);
  RValue value;
  // Value kind 1 is followed by a debug string; other kinds are read as a double. Unlike the other
  // reads there is no count in front: one request sets one element.
  if (valueKind == 1) {
    RValue_InitStringCopy(&value, Debug_ReadString(request).c_str());
  } else {
    RValue_InitReal(&value, Debug_ReadF64(request));
  }
  value.flags = 0;
  const bool set = Debug_SetDataStructureElement(kind, index, position, row, &value);
  // The local value is released whether or not the element was set; the reply then carries just
  // the outcome.
  RValue_Free(&value);
  Debug_WriteU32(reply, set ? 1 : 0);
}

// One texture's or surface's pixels, or s32 -1 when anything is missing: the device, the surface,
// the texture, its device texture in RGBA8, or the read.
void WritePixels(IBuffer* reply, uint32_t id, uint32_t textureFlag) {
  // Flag 0 takes the id as a surface and 1 as a texture; a higher flag is refused before the
  // device is touched.
  if (textureFlag > 1 || GR_D3D_Device() == nullptr) {
    Debug_WriteS32(reply, -1);
    return;
  }
  // Drawing still held in the vertex batch has to reach its target first, or the pixels read back
  // would lack it.
  VertexBuilder_Flush();
  int32_t textureId = static_cast<int32_t>(id);
  int32_t surfaceId = -1;
  // A surface is read through its texture, and the reply then names both ids. For a plain texture
  // the surface id stays -1. A surface that does not exist leaves textureId at -1, which the
  // lookup below turns into the missing answer.
  if (textureFlag == 0) {
    surfaceId = static_cast<int32_t>(id);
    textureId = GR_Surface_Exists(surfaceId) ? GR_Surface_GetTexture(surfaceId) : -1;
  }
  D3DTexture* texture = textureId >= 0 ? GR_Texture_GetD3DTexture(textureId) : nullptr;
  // The byte count below assumes four bytes a pixel, so other formats are refused.
  if (texture == nullptr || texture->format != kSurfaceFormatRGBA8) {
    Debug_WriteS32(reply, -1);
    return;
  }
  uint8_t* pixels = GR_Texture_ReadPixels(texture, 0, 0, texture->width, texture->height);
  if (pixels == nullptr) {
    Debug_WriteS32(reply, -1);
    return;
  }
  // 256 by 128 pixels give 131072 bytes. GR_Texture_ReadPixels hands over a block that is released
  // with free once it has been copied into the reply.
  const int64_t bytes = static_cast<int64_t>(texture->width) * texture->height * 4;
  Debug_WriteS32(reply, textureId);
  Debug_WriteS32(reply, surfaceId);
  Debug_WriteU32(reply, static_cast<uint32_t>(texture->width));
  Debug_WriteU32(reply, static_cast<uint32_t>(texture->height));
  Debug_WriteU32(reply, static_cast<uint32_t>(bytes));
  Debug_WriteBytes(reply, pixels, static_cast<int32_t>(bytes));
  free(pixels);
}

void ReadPixels(IBuffer* reply, IBuffer* request) {
  const uint32_t n = Debug_BoundCount(request, Debug_ReadS32(request), 8);
  Debug_WriteU32(reply, n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t id = Debug_ReadU32(request);
    const uint32_t textureFlag = Debug_ReadU32(request);
    // A failed entry writes a lone -1 in place of its record and the loop goes on, so the
    // remaining entries are still answered.
    WritePixels(reply, id, textureFlag);
  }
}

// A node is sent as the struct form that flexpanel_node_get_struct gives; an index that names no
// live node (negative, never handed out, deleted) is answered as absent.
void ReadFlexNodes(IBuffer* reply, IBuffer* request) {
  const uint32_t n = Debug_BoundCount(request, Debug_ReadU32(request), 8);
  Debug_WriteU32(reply, n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t ref = Debug_ReadU64(request);
    Debug_WriteU64(reply, ref);
    RValue form;
    RValue_InitUnset(&form);
    // The low 32 bits of the reference are the node index, while the full 64 bits are echoed:
    // 0x0000000500000003 asks for node 3. The form stays unset unless the node gives a struct, and
    // it is released after its members are written.
    FlexNode_ReadForDebugger(static_cast<int32_t>(static_cast<uint32_t>(ref)), &form);
    QnObjectBase* object = RValue_Kind(&form) == VALUE_OBJECT ? form.pObj : nullptr;
    if (object == nullptr || object->objectKind >= kObjectKindCount) {
      Debug_WriteU32(reply, 0);
    } else {
      Debug_WriteU32(reply, 1);
      Debug_WriteStructMembers(reply, object, true);
    }
    RValue_Free(&form);
  }
}

// ---- State --------------------------------------------------------------------------------------------

void WriteInstanceRef(IBuffer* reply, QnObjectBase* object) {
  // An instance is sent as its bare id. Anything else sends the missing marker followed by a full
  // value, so the reader has to look at the first word to know whether a value follows.
  if (object != nullptr && object->objectKind == OBJECT_KIND_INSTANCE) {
    Debug_WriteU32(reply, static_cast<uint32_t>(static_cast<CInstance*>(object)->id));
    return;
  }
  Debug_WriteU32(reply, kDebugMissing);
  RValue v;
  // The value borrows the object without taking a reference, which is why it is not freed. A null
  // object is sent as an unset value.
  if (object != nullptr) {
    v.pObj = object;
    v.kind = VALUE_OBJECT;
  } else {
    v.v64 = 0;
    v.kind = VALUE_UNSET;
  }
  v.flags = 0;
  Debug_WriteValue(reply, &v);
}

void WriteArguments(IBuffer* reply, const VMExec* frame) {
  // A frame without an argument block reports 0 arguments, whatever its argc says.
  const int32_t argc = frame->args != nullptr ? frame->argc : 0;
  Debug_WriteU32(reply, static_cast<uint32_t>(argc));
  for (int32_t i = 0; i < argc; ++i) {
    // Arguments may sit packed on the value stack: copy each out before reading it.
    RValue v;
    VMSlot_Load(&v, reinterpret_cast<const uint8_t*>(frame->args) + static_cast<size_t>(i) * sizeof(RValue));
    Debug_WriteValue(reply, &v);
  }
}

// Enclosing calls and calling frames share this one record, so the tool reads the call stack with
// a single layout. A change here changes both.
void WriteFrameRecord(IBuffer* reply, const CCode* code, int32_t pc, QnObjectBase* self, QnObjectBase* other,
                      const uint8_t* args, int32_t argc, QnObjectBase* locals) {
  Debug_WriteU64(reply, Debug_CodeWireAddress(code));
  Debug_WriteU32(reply, static_cast<uint32_t>(pc));
  WriteInstanceRef(reply, self);
  WriteInstanceRef(reply, other);
  const int32_t count = args != nullptr && argc > 0 ? argc : 0;
  Debug_WriteU32(reply, static_cast<uint32_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    RValue v;
    VMSlot_Load(&v, args + static_cast<size_t>(i) * sizeof(RValue));
    Debug_WriteValue(reply, &v);
  }
  Debug_WriteLocals(reply, locals, true);
}

// Appends the enclosing calls of one frame, innermost first.
uint32_t WriteNestedCalls(IBuffer* reply, const VMExec* frame) {
  // The views are collected on the stack, at most 100 for one frame. The number written is
  // returned because WriteCallStack adds it to the count it patches in afterwards.
  VMCallerView callers[kNestedCallLimit];
  const int32_t n = VM_CallerViews(frame, callers, kNestedCallLimit);
  for (int32_t i = 0; i < n; ++i) {
    const VMCallerView& c = callers[i];
    WriteFrameRecord(reply, c.code, c.pc, c.self, c.other, c.args, c.argc, c.locals);
  }
  return static_cast<uint32_t>(n);
}

// The current frame is described by the state header; its enclosing calls and every calling
// frame (with their own enclosing calls) follow.
void WriteCallStack(IBuffer* reply, const VMExec* current, bool wanted) {
  if (!wanted) {
    // The marker stands where the argument count would be, and nothing else of the call stack
    // follows.
    Debug_WriteU32(reply, kDebugMissing);
    return;
  }
  WriteArguments(reply, current);
  // The total is known only after the walk, so its place is reserved and patched. The current
  // frame is not counted: with two enclosing calls of its own and one caller that has one, the
  // count is 2 + 1 + 1 = 4.
  const int32_t at = Debug_ReserveCount(reply);
  uint32_t count = WriteNestedCalls(reply, current);
  for (const VMExec* f = current->caller; f != nullptr; f = f->caller) {
    WriteFrameRecord(reply, f->code, f->currentOffset, f->self, f->other, reinterpret_cast<const uint8_t*>(f->args),
                     f->argc, f->locals);
    ++count;
    count += WriteNestedCalls(reply, f);
  }
  Debug_PatchCount(reply, at, count);
}

void WriteRenderState(IBuffer* reply, bool wanted) {
  if (!wanted) {
    Debug_WriteU32(reply, 0);
    return;
  }
  Debug_WriteU32(reply, kRenderStateWords);
  g_RenderStateManager.WriteStates(reply);
  Debug_WriteU32(reply, g_DrawState.colour);
  float alpha = g_DrawState.alpha * 255.0f;
  // Clamping comes before the conversion because a float outside the target's range has no defined
  // result as an unsigned integer. Alpha 0.5 gives 127.5 and is sent as 127.
  alpha = alpha < 0.0f ? 0.0f : (alpha > 255.0f ? 255.0f : alpha);
  Debug_WriteU32(reply, static_cast<uint32_t>(alpha));
  Debug_WriteU32(reply, 0);
}

// Every texture slot in use, then every live surface with its texture.
void WriteGraphicsLists(IBuffer* reply, bool wanted) {
  // Both counts stand side by side ahead of both lists. When the lists are not wanted the two
  // reserved zeros are already the complete answer.
  const int32_t textureAt = Debug_ReserveCount(reply);
  const int32_t surfaceAt = Debug_ReserveCount(reply);
  if (!wanted) return;
  uint32_t textures = 0;
  for (int32_t id = 0; id < GR_Texture_Count(); ++id) {
    if (GR_Texture_Exists(id) == nullptr) continue;
    Debug_WriteS32(reply, id);
    ++textures;
  }
  uint32_t surfaces = 0;
  for (int32_t id = 0; id < SurfaceTable_Length(); ++id) {
    if (!GR_Surface_Exists(id)) continue;
    Debug_WriteS32(reply, id);
    Debug_WriteS32(reply, GR_Surface_GetTexture(id));
    ++surfaces;
  }
  Debug_PatchCount(reply, textureAt, textures);
  Debug_PatchCount(reply, surfaceAt, surfaces);
}

void ReadState(IBuffer* reply, IBuffer* request) {
  // The bits choose the parts: 1 instance list, 2 render state, 4 textures and surfaces, 8
  // globals, 16 locals, 32 the data of self, 64 call stack. Missing flags read as -3, which asks
  // for everything except the render state.
  const int32_t flags = Debug_ReadS32(request);
  Debug_WriteU32(reply, g_Debugger.paused ? 1 : 0);
  // A running game gets the short form. The output log and the error text are left alone here and
  // wait for a request made while paused.
  if (!g_Debugger.paused) {
    Debug_WriteGlobals(reply, (flags & 8) != 0);
    Debug_WriteDsCounts(reply);
    Debug_WriteInstanceList(reply, (flags & 1) != 0);
    return;
  }
  int64_t used = 0;
  int64_t pool = 0;
  int64_t peak = 0;
  GetMemory(&used, &pool, &peak);
  Debug_WriteU32(reply, static_cast<uint32_t>(used));
  Debug_WriteU64(reply, static_cast<uint64_t>(pool));
  // Errors raised while values are written out stay quiet until this function returns, when the
  // earlier setting comes back.
  ScopedRestore<bool> quiet(g_ErrorsSuppressed, true);
  const VMExec* frame = g_VM.current;
  if (frame != nullptr) {
    Debug_WriteU64(reply, Debug_CodeWireAddress(frame->code));
    Debug_WriteU32(reply, static_cast<uint32_t>(frame->currentOffset));
    WriteInstanceRef(reply, frame->self);
    WriteInstanceRef(reply, frame->other);
    Debug_WriteLocals(reply, frame->locals, (flags & 16) != 0);
    if ((flags & 32) != 0 && frame->self != nullptr && frame->self->objectKind == OBJECT_KIND_INSTANCE) {
      Debug_WriteU32(reply, 1);
      Debug_WriteInstance(reply, static_cast<CInstance*>(frame->self));
    } else {
      Debug_WriteU32(reply, 0);
    }
    WriteCallStack(reply, frame, (flags & 64) != 0);
  } else {
    // With no frame, an all-ones address replaces the whole frame part, and the globals follow
    // directly.
    Debug_WriteU64(reply, ~uint64_t{0});
  }
  Debug_WriteGlobals(reply, (flags & 8) != 0);
  WriteOutputLog(reply);
  Debug_WriteDsCounts(reply);
  Debug_WriteInstanceList(reply, (flags & 1) != 0);
  WriteRenderState(reply, (flags & 2) != 0);
  WriteGraphicsLists(reply, (flags & 4) != 0);
  Debug_WriteString(reply, g_Debugger.errorText.c_str());
  // The error text is handed over once; the next paused reply sends an empty string unless a new
  // error has come.
  g_Debugger.errorText.clear();
}

// ---- Watches ------------------------------------------------------------------------------------------

// One watch program read from a request: the code words and the string table, bound to this run's
// variable and function ids. evaluable is false when a name is unknown or a relocation lies
// outside the code.
struct WatchProgram {
  std::vector<uint8_t> code;
  std::vector<std::string> strings;
  bool evaluable = true;
};

bool PatchWord(std::vector<uint8_t>* code, int64_t at, uint32_t keepMask, uint32_t value) {
  // The position is 64 bits wide so that an offset near the u32 limit plus 4 cannot wrap back into
  // the code. In 8 bytes of code, 0 and 4 are accepted, 6 is unaligned and 8 is past the end.
  if (at < 0 || at + 4 > static_cast<int64_t>(code->size()) || (at & 3) != 0) return false;
  uint32_t word;
  memcpy(&word, code->data() + at, 4);
  // Bits set in keepMask survive and the rest come from value: 0xA0000005 with mask 0xF8000000 and
  // value 0x12 becomes 0xA0000012. A mask of 0 replaces the whole word.
  word = (word & keepMask) | (value & ~keepMask);
  memcpy(code->data() + at, &word, 4);
  return true;
}

// Reads and binds one watch (or condition) program. Reading always consumes the whole entry, so a
// batch of watches stays in step even when one of them cannot be evaluated.
WatchProgram ReadWatchProgram(IBuffer* request, bool condition) {
  WatchProgram p;
  Debug_ReadString(request);  // the expression's source text
  uint32_t size = Debug_ReadU32(request);
  // A size that cannot be right takes everything left as code. That puts the position at the end
  // of the request, so the tables below read as empty and later watches of the batch find nothing
  // more to read.
  if (size == kDebugReadPastEnd || size > static_cast<uint32_t>(Debug_BytesLeft(request))) {
    p.evaluable = false;
    size = static_cast<uint32_t>(Debug_BytesLeft(request));
  }
  p.code.assign(request->data + request->position, request->data + request->position + size);
  request->position += static_cast<int32_t>(size);
  const uint32_t groups = Debug_BoundCount(request, Debug_ReadU32(request), 8);
  for (uint32_t g = 0; g < groups; ++g) {
    const std::string name = Debug_ReadString(request);
    const uint32_t refs = Debug_BoundCount(request, Debug_ReadU32(request), 8);
    for (uint32_t r = 0; r < refs; ++r) {
      const int32_t kind = Debug_ReadS32(request);
      const uint32_t offset = Debug_ReadU32(request);
      const int32_t id = Variable_FindIdOfKind(name.c_str(), kind);
      // The offset names the instruction and the id belongs in the word behind it, hence the 4. An
      // unknown name or a bad offset marks the program but does not leave the loop, so the entry
      // is still read to its end.
      if (id < 0 || !PatchWord(&p.code, static_cast<int64_t>(offset) + 4, ~kVariableIdMask, static_cast<uint32_t>(id))) {
        p.evaluable = false;
      }
    }
  }
  const uint32_t functions = Debug_BoundCount(request, Debug_ReadU32(request), 8);
  for (uint32_t g = 0; g < functions; ++g) {
    const std::string name = Debug_ReadString(request);
    const uint32_t refs = Debug_BoundCount(request, Debug_ReadU32(request), 4);
    int32_t id = -1;
    if (!Function_Find(name.c_str(), &id)) id = -1;
    for (uint32_t r = 0; r < refs; ++r) {
      const uint32_t offset = Debug_ReadU32(request);
      // A watch's offset names the word to patch, a condition's the word before it. Offset 8
      // therefore patches byte 8 in a watch and byte 12 in a condition.
      const int64_t at = static_cast<int64_t>(offset) + (condition ? 4 : 0);
      if (!PatchWord(&p.code, at, 0, static_cast<uint32_t>(id))) p.evaluable = false;
    }
  }
  const uint32_t strings = Debug_BoundCount(request, Debug_ReadU32(request), 4);
  for (uint32_t s = 0; s < strings; ++s) p.strings.push_back(Debug_ReadString(request));
  const uint32_t pushes = Debug_BoundCount(request, Debug_ReadU32(request), 4);
  for (uint32_t s = 0; s < pushes; ++s) {
    const uint32_t offset = Debug_ReadU32(request);
    // The word to replace lies before the listed offset, so an offset of 0 gives -4, which
    // PatchWord refuses.
    if (!PatchWord(&p.code, static_cast<int64_t>(offset) - 4, 0, kStringPushWord)) p.evaluable = false;
  }
  // An empty watch runs nothing and answers unset; an empty condition has nothing to decide by.
  if ((p.code.size() & 3) != 0 || (condition && p.code.empty())) p.evaluable = false;
  return p;
}

// Self and other of a watch run between frames. No room, list or script reaches it, so it is a
// collector root from its making to the run's end: otherwise a collection between two watches
// frees it under the second.
CInstance* WatchDummy() {
  if (g_watchDummy == nullptr) {
    g_watchDummy = new CInstance(0.0f, 0.0f, 0, 0, false);
    GC_AddRoot(g_watchDummy);
  }
  return g_watchDummy;
}

}  // namespace

void Debug_ReleaseWatchDummy() {
  if (g_watchDummy == nullptr) return;
  GC_RemoveRoot(g_watchDummy);
  // Clearing the pointer makes a later WatchDummy build a new instance instead of returning one
  // the collector may have reclaimed.
  g_watchDummy = nullptr;
}
bool Debug_HasWatchDummy() { return g_watchDummy != nullptr; }

// Runs a bound program in the current frame's context; false (result untouched) when it failed.
bool Debug_RunWatchCode(const std::vector<uint8_t>& code, const std::vector<std::string>& strings, RValue* result) {
  if (code.empty()) return true;
  // Code is counted in 4-byte words; ReadWatchProgram has already marked sizes that are no
  // multiple of 4 as not evaluable.
  std::unique_ptr<VMBuffer> buffer(
      VMBuffer_Create(reinterpret_cast<const uint32_t*>(code.data()), static_cast<int32_t>(code.size() / 4)));
  buffer->evalStrings = strings;
  buffer->evalStringPresent.assign(strings.size(), 1);
  std::string why;
  // Verification comes after the relocations were patched in, so it judges the words that will
  // really run. A refusal returns before any interpreter state is touched.
  if (!VMBuffer_Verify(buffer.get(), &why)) return false;
  VMExec* frame = g_VM.current;
  QnObjectBase* self = frame != nullptr ? frame->self : WatchDummy();
  QnObjectBase* other = frame != nullptr ? frame->other : WatchDummy();
  CCode watch;
  watch.kind = kCodeKindScript;
  watch.name = "watch";
  watch.bytecode = buffer.get();
  bool failed = false;
  // The interpreter is lent the caller's string table for the run, and the pointer is taken back
  // below before that table can go away.
  Debug_SetWatchStrings(&strings);
  {
    // These restores keep the game's own error state, which may be the very error it is stopped
    // on. Step kind -1 keeps a step in progress from stopping inside the watch. Saving
    // g_VM.current matters when the code throws, as it could otherwise be left at the watch's dead
    // frame.
    ScopedRestore<bool> quiet(g_ErrorsSuppressed, true);
    ScopedRestore<bool> pending(g_ErrorPending, false);
    ScopedRestore<bool> badRefs(g_VM.badRefsIgnored, true);
    ScopedRestore<bool> errorFlag(g_VM.errorFlag, false);
    ScopedRestore<std::string> lastError(g_VM.lastError, std::string());
    ScopedRestore<int32_t> step(g_VM.debug.stepKind, -1);
    ScopedRestore<VMExec*> current(g_VM.current, g_VM.current);
    try {
      CCode_Execute(&watch, self, other, result, frame != nullptr ? frame->locals : nullptr,
                    frame != nullptr ? frame->argc : 0, frame != nullptr ? frame->args : nullptr);
    } catch (const QnVLSException&) {
      failed = true;
    }
    // This has to be read inside the block: once it closes, the flags hold the game's values again
    // and a failed watch would pass as good.
    failed = failed || g_ErrorPending || g_VM.errorFlag || !g_VM.lastError.empty();
  }
  Debug_SetWatchStrings(nullptr);
  // The bytecode belongs to buffer, and watch is destroyed first. Clearing the borrowed pointer
  // leaves the buffer with one owner.
  watch.bytecode = nullptr;
  // Static variables of the watch's own code object, which goes now: their object is no root
  // of the run's (the result, written out before any collection, may still name it).
  if (watch.staticObject != nullptr) GC_RemoveRoot(watch.staticObject);
  return !failed;
}

// Command 10's answer for each watch of the request.
void Debug_EvaluateWatches(IBuffer* request, IBuffer* reply) {
  const uint32_t n = Debug_BoundCount(request, Debug_ReadU32(request), kWatchEntryMinBytes);
  Debug_WriteU32(reply, n);
  for (uint32_t i = 0; i < n; ++i) {
    // The id is echoed with the value, so the tool can match answers to its watches.
    const uint32_t id = Debug_ReadU32(request);
    const WatchProgram program = ReadWatchProgram(request, false);
    RValue value;
    RValue_InitUnset(&value);
    value.flags = 0;
    if (!program.evaluable || !Debug_RunWatchCode(program.code, program.strings, &value)) {
      // A failed run may have left something in value, so it is released before the text takes its
      // place.
      RValue_Free(&value);
      RValue_InitStringCopy(&value, kUnableToEvaluate);
      value.flags = 0;
    }
    Debug_WriteU32(reply, id);
    Debug_WriteValue(reply, &value);
    RValue_Free(&value);
  }
}

// A breakpoint's condition: whether the break happens (a failing evaluation counts as met).
bool Debug_EvaluateCondition(const uint8_t* bytes, int32_t size, VMExec*) {
  // The breakpoint's stored bytes are only lent for reading. ReadWatchProgram copies the code out
  // and patches the copy, so the same bytes can be bound again at the next hit.
  Buffer_Standard wrapper(const_cast<uint8_t*>(bytes), size, eBuffer_Fixed, 1, false);
  wrapper.used = size;
  const WatchProgram program = ReadWatchProgram(&wrapper, true);
  if (!program.evaluable) return true;
  RValue value;
  RValue_InitUnset(&value);
  value.flags = 0;
  // The context is taken from g_VM.current inside Debug_RunWatchCode, not from the frame
  // parameter. A result of 1 stops the game, while exactly 0.5 does not.
  const bool ran = Debug_RunWatchCode(program.code, program.strings, &value);
  const bool holds = !ran || RValue_ToReal(&value) > 0.5;
  RValue_Free(&value);
  return holds;
}

void Debug_ReadCommand(uint32_t command, IBuffer* reply, IBuffer* request) {
  switch (command) {
    case kDbgStatus: ReadStatus(reply, request); return;
    case kDbgInstances: ReadInstances(reply, request); return;
    case kDbgStructs: ReadStructs(reply, request); return;
    // This call takes the request first, the others the reply. Both are IBuffer pointers, so the
    // compiler would not notice a swap.
    case kDbgWatches: Debug_EvaluateWatches(request, reply); return;
    case kDbgState: ReadState(reply, request); return;
    case kDbgArrays: ReadArrays(reply, request); return;
    case kDbgDataStructures: ReadDataStructures(reply, request); return;
    // With nothing picked, -1 goes out as 0xFFFFFFFF.
    case kDbgPicked: Debug_WriteU32(reply, static_cast<uint32_t>(g_Debugger.pickedInstance)); return;
    case kDbgBuffers: ReadBuffers(reply, request); return;
    case kDbgSetElement: ReadSetElement(reply, request); return;
    case kDbgPixels: ReadPixels(reply, request); return;
    case kDbgFlexNodes: ReadFlexNodes(reply, request); return;
    default:
      // An unknown command adds nothing to the reply; it is reported on the console when there is
      // one.
      if (g_DebugConsole != nullptr) {
        g_DebugConsole->Output("Debug_ReadCommand: unknown command %d\n", static_cast<int32_t>(command));
      }
      return;
  }
}
