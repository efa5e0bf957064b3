// Buffer_VertexFunctions: the vertex-buffer built-ins: making, writing (checked and fast sets),
// freezing, drawing, filling and updating script vertex buffers (see Buffer_Vertex.h).
//
// The fast writers skip the per-call format lookups and checks of the checked ones, but never the
// ones that keep memory safe: a handle that names no buffer, a frozen buffer or one not begun
// makes the call do nothing, and the data grows before any byte is written past it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"

// ---- Types ----------------------------------------------------------------------------------------

namespace {

// How a writer matches an element and what it writes.
enum VWriterValues : uint8_t { kVWFloats, kVWColourAlpha, kVWWord, kVWBytes };

// One row drives both forms of a writer. The checked form uses the whole row; the fast form uses
// it through VFn_Pack alone, which reads argc and values, so usage and kind play no part there.
struct VWriterDesc {
  const char* name;
  int32_t argc;      // registered count: the buffer and the values
  uint32_t usage;    // 0: any usage (matches by kind alone)
  uint32_t kind;
  VWriterValues values;
};

// A row must agree with itself: the bytes VFn_Pack produces have to equal the size of its kind.
// Here argc 3 means two floats, 8 bytes, the size of float2. A mismatch would make the checked
// writer spill into the next element or leave part of its own unwritten.
constexpr VWriterDesc kVWPosition = {"vertex_position", 3, kVertexUsagePosition, kVertexKindFloat2, kVWFloats};
constexpr VWriterDesc kVWPosition3d = {"vertex_position_3d", 4, kVertexUsagePosition, kVertexKindFloat3, kVWFloats};
constexpr VWriterDesc kVWColour = {"vertex_colour", 3, kVertexUsageColour, kVertexKindColour, kVWColourAlpha};
// Takes the whole word from the script, alpha included, while vertex_colour builds the top byte
// from a separate alpha argument.
constexpr VWriterDesc kVWArgb = {"vertex_argb", 2, kVertexUsageColour, kVertexKindColour, kVWWord};
constexpr VWriterDesc kVWTexcoord = {"vertex_texcoord", 3, kVertexUsageTexcoord, kVertexKindFloat2, kVWFloats};
constexpr VWriterDesc kVWNormal = {"vertex_normal", 4, kVertexUsageNormal, kVertexKindFloat3, kVWFloats};
constexpr VWriterDesc kVWFloat1 = {"vertex_float1", 2, 0, kVertexKindFloat1, kVWFloats};
constexpr VWriterDesc kVWFloat2 = {"vertex_float2", 3, 0, kVertexKindFloat2, kVWFloats};
constexpr VWriterDesc kVWFloat3 = {"vertex_float3", 4, 0, kVertexKindFloat3, kVWFloats};
constexpr VWriterDesc kVWFloat4 = {"vertex_float4", 5, 0, kVertexKindFloat4, kVWFloats};
constexpr VWriterDesc kVWUByte4 = {"vertex_ubyte4", 5, 0, kVertexKindUByte4, kVWBytes};

}  // namespace

// ---- File-local helpers ---------------------------------------------------------------------------

namespace {

void VFn_SetReal(RValue& result, double value) {
  RValue_Free(&result);
  RValue_InitReal(&result, value);
  result.flags = 0;
}

void VFn_SetRef(RValue& result, int32_t type, int32_t index) {
  RValue_Free(&result);
  result.v64 = RefValue_Make(type, index);
  result.flags = 0;
  result.kind = VALUE_REF;
}

int32_t VFn_BufferIndex(RValue* args, int n) {
  return QnGetRefChecked(args, n, kRefTypeVertexBuffer, nullptr, false, false);
}

// The buffer index of a fast call without any report: references of the type and plain numbers.
inline int32_t VFn_FastIndex(const RValue* arg) {
  // A reference of another type gives -1, so a format handle is not mistaken for a buffer with the
  // same index. Reals are truncated (2.9 names slot 2), and NaN fails both comparisons and gives
  // -1. A negative int32 passes through here and is rejected by the lookup, where it becomes a
  // large unsigned number.
  const uint32_t kind = RValue_Kind(arg);
  if (kind == VALUE_REF) {
    return RefValue_TypeOf(arg->v64) == kRefTypeVertexBuffer ? RefValue_IndexOf(arg->v64) : -1;
  }
  if (kind == VALUE_REAL) return arg->val >= 0.0 && arg->val < 2147483647.0 ? static_cast<int32_t>(arg->val) : -1;
  if (kind == VALUE_INT32) return arg->v32;
  return -1;
}

inline float VFn_Float(RValue* args, int n) {
  // Reals take a direct path because they need no conversion call; other kinds go through
  // QnGetFloat.
  return RValue_Kind(&args[n]) == VALUE_REAL ? static_cast<float>(args[n].val) : QnGetFloat(args, n);
}

inline uint32_t VFn_Uint(RValue* args, int n) { return QnGetUint32(args, n); }

// The colour word of vertex_colour: alpha 0 to 1 scaled to a byte, clamped.
inline uint32_t VFn_ColourWord(uint32_t colour, float alpha) {
  const double scaled = static_cast<double>(alpha) * 255.0;
  int32_t a = 0;
  // The range is settled before the cast, since converting an out-of-range double to int32 is
  // undefined. Alpha 0.5 scales to 127.5 and is cut to 127; alpha 2 scales to 510 and gives 255;
  // negative values and NaN leave 0.
  if (scaled >= 256.0) a = 255;
  else if (scaled > 0.0) a = std::min(static_cast<int32_t>(scaled), 255);
  // Any top byte in the colour argument is dropped in favour of the alpha. Colour 0xFF0080 with
  // alpha 0.5 gives 0x7FFF0080.
  return (colour & 0xFFFFFF) | (static_cast<uint32_t>(a) << 24);
}

// Packs a writer's values in argument order; answers the bytes.
inline uint32_t VFn_Pack(const VWriterDesc& d, RValue* args, uint8_t out[16]) {
  // The caller must supply at least d.argc arguments, as they are read without a count. The 16
  // bytes of out fit the widest row, vertex_float4. Values go through memcpy because out has no
  // alignment guarantee for a float.
  switch (d.values) {
    case kVWFloats: {
      const int count = d.argc - 1;
      for (int i = 0; i < count; ++i) {
        const float f = VFn_Float(args, i + 1);
        memcpy(out + 4 * i, &f, 4);
      }
      return static_cast<uint32_t>(4 * count);
    }
    case kVWColourAlpha: {
      const uint32_t word = VFn_ColourWord(VFn_Uint(args, 1), VFn_Float(args, 2));
      memcpy(out, &word, 4);
      return 4;
    }
    case kVWWord: {
      const uint32_t word = VFn_Uint(args, 1);
      memcpy(out, &word, 4);
      return 4;
    }
    case kVWBytes:
      // The first value lands at the lowest address. Values wrap to a byte and are not clamped, so
      // 256 writes 0, unlike the alpha of vertex_colour.
      for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(VFn_Uint(args, i + 1) & 0xFF);
      return 4;
  }
  return 0;
}

// Makes room for what a write at length may need: the buffer grows by half its capacity plus one
// stride, or to the need when that is larger. False (nothing changed) when memory ran out.
inline bool VFn_Reserve(CVertexBuffer* b, uint32_t stride, uint32_t need) {
  // Summed in 64 bits so that a length near 4 GB cannot wrap and appear to fit.
  const uint64_t end = static_cast<uint64_t>(b->length) + std::max(stride, need);
  if (end <= b->capacity && b->data != nullptr) return true;
  // Growing by half keeps the number of reallocations low over many small writes. With capacity
  // 256, length 240 and stride 24, the end is 264, so the new capacity is 256 + 128 + 24 = 408.
  uint64_t grown = static_cast<uint64_t>(b->capacity) + b->capacity / 2 + stride;
  if (grown < end) grown = end;
  // Capacity is a 32-bit field; a larger size is refused before the cast could cut it to a small
  // one.
  if (grown > UINT32_MAX) return false;
  return VertexBuffer_Resize(b, static_cast<uint32_t>(grown));
}

void VFn_Checked(const VWriterDesc& d, RValue& result, int argc, RValue* args) {
  // The result is 0 whether the write succeeds or is refused; refusals show up as errors instead.
  VFn_SetReal(result, 0.0);
  if (argc != d.argc) {
    Error_Show("VERTEX BUILDER: Illegal argument count");
    return;
  }
  CVertexBuffer* b = VertexBuffer_Get(VFn_BufferIndex(args, 0));
  if (b == nullptr || b->frozen) {
    Error_Show("VERTEX BUILDER: Illegal vertex buffer specified.");
    return;
  }
  if (b->writing_format == -1) {
    Error_Show("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    return;
  }
  // Looked up by id on each call, so a format deleted after vertex_begin is caught here even
  // though writing_format is still set.
  const VertexFormat* format = VertexFormat_Get(b->writing_format);
  if (format == nullptr) {
    Error_Show("VERTEX BUILDER: vertex format invalid\n\n");
    return;
  }
  // Room for the whole vertex is made at its first element. The later elements of that vertex need
  // no check, because length does not move until the vertex is complete.
  if (b->written_mask == 0 && !VFn_Reserve(b, format->stride, format->stride)) return;
  const VertexFormatElement* match = nullptr;
  bool anyMatch = false;
  // Picks the first element that suits the writer and is still unwritten in this vertex. With two
  // texcoords in the format, the first vertex_texcoord call fills the first and the second call
  // fills the second.
  for (const VertexFormatElement& e : format->elements) {
    if (e.kind != d.kind || (d.usage != 0 && e.usage != d.usage)) continue;
    anyMatch = true;
    if ((static_cast<uint32_t>(b->written_mask) & e.bit) == 0) {
      match = &e;
      break;
    }
  }
  if (match == nullptr) {
    // Separates the two ways to fail: suitable elements exist but all are filled in this vertex,
    // or the format has none.
    Error_Show(anyMatch ? "VERTEX BUILDER: element already written, must write the whole vertex first\n\n"
                        : "VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
    return;
  }
  // Out-of-order filling earns a warning and the write still goes ahead, since each element is
  // stored at its own offset. The writers that match by kind alone skip the test. Bits rise in
  // declaration order, so a smaller unwritten bit is an earlier element that was passed over.
  if (d.usage != 0) {
    for (const VertexFormatElement& e : format->elements) {
      if (e.bit < match->bit && (static_cast<uint32_t>(b->written_mask) & e.bit) == 0) {
        g_ReleaseConsole->Output(
            "warning - %s - vertex buffer is being filled out of order, should be filled in same order as format "
            "declaration\n",
            d.name);
      }
    }
  }
  uint8_t packed[16];
  const uint32_t bytes = VFn_Pack(d, args, packed);
  // Length is the start of the current vertex, not the end of the last element, so the element's
  // offset has to be added.
  memcpy(b->data + b->length + match->offset, packed, bytes);
  b->written_mask |= static_cast<int32_t>(match->bit);
  // Compared as unsigned because a format of 32 elements uses bit 31, the sign bit of
  // written_mask. For three elements the full mask is 7; on reaching it the vertex is counted, the
  // mask cleared and length moved one stride on.
  if (static_cast<uint32_t>(b->written_mask) == format->full_mask) {
    b->written_mask = 0;
    ++b->vertex_count;
    b->length += format->stride;
  }
}

// The writer's table row is a template argument so that each fast writer compiles to its own
// straight-line body.
template <const VWriterDesc& d>
inline void VFn_Fast(RValue* args) {
  // Unlike the checked form, this one appends: neither kind nor usage is compared with the format,
  // so the script must write the elements in declaration order. With position then colour, a
  // swapped pair of calls would put the colour bytes where the position belongs.
  CVertexBuffer* b = VertexBuffer_GetFast(VFn_FastIndex(&args[0]));
  // writing_format_ptr is cleared when its format is deleted, so it is live whenever it is set.
  if (b == nullptr || b->frozen || b->writing_format_ptr == nullptr) return;
  const uint32_t stride = b->writing_format_ptr->stride;
  uint8_t packed[16];
  const uint32_t bytes = VFn_Pack(d, args, packed);
  // The common case is tested inline so that VFn_Reserve runs just when space is short. Taking the
  // larger of stride and bytes covers a writer whose value is wider than the whole vertex, such as
  // 16 bytes against a stride of 8.
  if (b->length + static_cast<uint64_t>(std::max(stride, bytes)) > b->capacity && !VFn_Reserve(b, stride, bytes)) return;
  memcpy(b->data + b->length, packed, bytes);
  // Length moves with each element here, whereas the checked writers move it once per vertex.
  b->length += bytes;
  // A vertex ends after as many calls as the format has elements, whatever bytes they wrote. With
  // three elements, the third call raises vertex_count and resets the counter.
  if (++b->elements_written >= b->elements_per_vertex) {
    ++b->vertex_count;
    b->elements_written = 0;
  }
}

// The argument count a fast call needs for its reads; a short call is padded.
#define VFN_WRITERS(Name, Desc)                                                             \
  void F_##Name##Checked(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) { \
    ArgPad pad;                                                                             \
    VFn_Checked(Desc, result, argc, Function_ArgsAtLeast(args, argc, Desc.argc, &pad));     \
  }                                                                                         \
  void F_##Name##Fast(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {      \
    if (argc >= Desc.argc) {                                                                \
      VFn_Fast<Desc>(args);                                                                 \
      return;                                                                               \
    }                                                                                       \
    ArgPad pad;                                                                             \
    VFn_Fast<Desc>(Function_ArgsAtLeast(args, argc, Desc.argc, &pad));                      \
  }

// Each line defines two built-ins, a Checked and a Fast one, from one row; the table near the end
// of the file pairs them up again. The fast form tests argc first so that a full call passes its
// arguments straight on without building a pad.
VFN_WRITERS(VertexPosition, kVWPosition)
VFN_WRITERS(VertexPosition3d, kVWPosition3d)
VFN_WRITERS(VertexColour, kVWColour)
VFN_WRITERS(VertexArgb, kVWArgb)
VFN_WRITERS(VertexTexcoord, kVWTexcoord)
VFN_WRITERS(VertexNormal, kVWNormal)
VFN_WRITERS(VertexFloat1, kVWFloat1)
VFN_WRITERS(VertexFloat2, kVWFloat2)
VFN_WRITERS(VertexFloat3, kVWFloat3)
VFN_WRITERS(VertexFloat4, kVWFloat4)
VFN_WRITERS(VertexUByte4, kVWUByte4)

#undef VFN_WRITERS

// ---- Making and deleting ----------------------------------------------------------------------------

void F_VertexCreateBuffer(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue*) {
  // The reference to index -1 is set first, so every early return hands the script a typed handle
  // that names no buffer. VertexBuffer_Create answers -1 as well when memory runs out.
  VFn_SetRef(result, kRefTypeVertexBuffer, -1);
  if (argc != 0) {
    Error_Show("vertex_create_buffer: Illegal argument count");
    return;
  }
  VFn_SetRef(result, kRefTypeVertexBuffer, VertexBuffer_Create(kVertexBufferDefaultCapacity));
}

void F_VertexCreateBufferExt(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  VFn_SetRef(result, kRefTypeVertexBuffer, -1);
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  // Small requests are raised before the upper limit is tested: asking for 0 or 100 bytes gives
  // 256. The limit applies to the raised value.
  const uint32_t capacity = std::max(QnGetUint32(args, 0), kVertexBufferMinCapacity);
  if (capacity > kVertexBufferMaxCapacity) {
    Error_Show("vertex_create_buffer_ext: Illegal size %d", static_cast<int32_t>(capacity));
    return;
  }
  VFn_SetRef(result, kRefTypeVertexBuffer, VertexBuffer_Create(capacity));
}

void F_VertexDeleteBuffer(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // The result is -1 after a successful delete too, so it does not tell success from failure.
  VFn_SetReal(result, -1.0);
  if (argc != 1) {
    Error_Show("vertex_delete_buffer: Illegal argument count");
    return;
  }
  const int32_t index = VFn_BufferIndex(args, 0);
  // The handle is tested before the delete, so an index naming no buffer is reported and
  // VertexBuffer_Delete is not called for it.
  if (VertexBuffer_Get(index) == nullptr) {
    Error_Show("vertex_delete_buffer: Invalid vertex buffer specified");
    return;
  }
  VertexBuffer_Delete(index);
}

void F_VertexBegin(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  CVertexBuffer* b = VertexBuffer_Get(VFn_BufferIndex(args, 0));
  if (b == nullptr || b->frozen) {
    Error_Show("Illegal vertex buffer specified");
    return;
  }
  VertexFormat* format =
      VertexFormat_Get(QnGetRefChecked(args, 1, kRefTypeVertexFormat, nullptr, false, false));
  if (format == nullptr) {
    Error_Show("Illegal vertex format specified");
    return;
  }
  // Beginning again restarts the buffer: length and count go to 0 while the data block and its
  // capacity are kept, so refilling a buffer each frame need not reallocate. Both sets of progress
  // fields are reset, the mask of the checked writers and the element counter of the fast ones.
  b->written_mask = 0;
  b->writing_format = format->id;
  // The id serves the checked writers, which look it up; the pointer serves the fast ones, which
  // do not. Both have to be set together.
  b->writing_format_ptr = format;
  b->length = 0;
  b->vertex_count = 0;
  b->elements_written = 0;
  b->elements_per_vertex = static_cast<uint32_t>(format->element_count);
}

void F_VertexEnd(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  CVertexBuffer* b = VertexBuffer_Get(VFn_BufferIndex(args, 0));
  if (b == nullptr || b->frozen) {
    Error_Show("Illegal vertex buffer specified.");
    return;
  }
  // The mask is non-zero while a vertex started by the checked writers lacks some element. The
  // buffer then stays open, so the script can supply the missing elements and call vertex_end
  // again.
  if (b->written_mask != 0) {
    Error_Show("Must finish writing vertex before end.");
    return;
  }
  // Moving the id from writing_format to format is what turns a buffer being written into one that
  // can be drawn: submitting needs format set, and freezing needs writing_format back at -1.
  b->format = b->writing_format;
  b->writing_format = -1;
  b->written_mask = 0;
  b->writing_format_ptr = nullptr;
}

// ---- Drawing and freezing -----------------------------------------------------------------------------

// The checks the checked vertex_submit and vertex_submit_ext share; the buffer index or -1.
int32_t VFn_SubmitChecks(const char* name, int argc, int want, RValue* args) {
  if (argc != want) {
    Error_Show("%s: Illegal argument count", name);
    return -1;
  }
  const int32_t index = VFn_BufferIndex(args, 0);
  CVertexBuffer* b = VertexBuffer_Get(index);
  if (b == nullptr) {
    Error_Show("%s: Illegal vertex buffer specified.", name);
    return -1;
  }
  // Format is -1 until a first vertex_end, a fill or an update has given the buffer one.
  if (b->format == -1) {
    Error_Show("%s: Must finish with vertex_end() before submitting.", name);
    return -1;
  }
  const int32_t prim = QnGetInt32(args, 1);
  // A frozen buffer is drawn straight from device memory, and Direct3D 11 has no triangle fan
  // topology, so its range stops at the strip. An unfrozen buffer may also use a fan.
  if (prim < kPrimPointList || prim > (b->frozen ? kPrimTriangleStrip : kPrimTriangleFan)) {
    Error_Show("%s: Primitive type error.", name);
    return -1;
  }
  return index;
}

void F_VertexSubmitChecked(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  VFn_SetReal(result, -1.0);
  const int32_t index = VFn_SubmitChecks("vertex_submit", argc, 3, args);
  if (index < 0) return;
  // The plain form passes first 0 and count -1; vertex_submit_ext passes the script's own values.
  VertexBuffer_Submit(index, QnGetInt32(args, 1), QnGetPtrOrInt(args, 2), 0, -1);
}

void F_VertexSubmitExtChecked(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  VFn_SetReal(result, -1.0);
  const int32_t index = VFn_SubmitChecks("vertex_submit_ext", argc, 5, args);
  if (index < 0) return;
  const int32_t first = QnGetInt32(args, 3);
  // A negative first vertex is refused, but the count goes through unchecked, negative values
  // included.
  if (first < 0) {
    Error_Show("vertex_submit_ext: offset cannot be a negative number!");
    return;
  }
  VertexBuffer_Submit(index, QnGetInt32(args, 1), QnGetPtrOrInt(args, 2), first, QnGetInt32(args, 4));
}

// The fast forms skip the reports but not what keeps a draw sound: a buffer that exists, has
// contents in a format, and a primitive type the batcher knows.
bool VFn_FastSubmitOk(RValue* args) {
  // The handle is resolved here and again by the callers when they submit; both use VFn_FastIndex,
  // so they agree on the index. A missing buffer or format ends the test before the primitive type
  // is read.
  const CVertexBuffer* b = VertexBuffer_Get(VFn_FastIndex(&args[0]));
  if (b == nullptr || b->format == -1) return false;
  const int32_t prim = QnGetInt32(args, 1);
  return prim >= kPrimPointList && prim <= (b->frozen ? kPrimTriangleStrip : kPrimTriangleFan);
}

void F_VertexSubmitFast(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  if (!VFn_FastSubmitOk(args)) return;
  VertexBuffer_Submit(VFn_FastIndex(&args[0]), QnGetInt32(args, 1), QnGetPtrOrInt(args, 2), 0, -1);
}

void F_VertexSubmitExtFast(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  // The offset test comes ahead of the handle test, and it is the one refusal the fast form still
  // reports itself.
  const int32_t first = QnGetInt32(args, 3);
  if (first < 0) {
    Error_Show("vertex_submit_ext: offset cannot be a negative number!");
    return;
  }
  if (!VFn_FastSubmitOk(args)) return;
  VertexBuffer_Submit(VFn_FastIndex(&args[0]), QnGetInt32(args, 1), QnGetPtrOrInt(args, 2), first,
                      QnGetInt32(args, 4));
}

void F_VertexFreezeChecked(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  VFn_SetReal(result, -1.0);
  if (argc != 1) {
    Error_Show("vertex_freeze: Illegal argument count");
    return;
  }
  CVertexBuffer* b = VertexBuffer_Get(VFn_BufferIndex(args, 0));
  if (b == nullptr || b->frozen) {
    Error_Show("vertex_freeze: Illegal vertex buffer specified.");
    return;
  }
  // Freezing is refused between vertex_begin and vertex_end. The fast form applies the same rule
  // without a message and answers -1.
  if (b->writing_format != -1) {
    Error_Show("vertex_freeze: must end the vertex builder first");
    return;
  }
  VFn_SetReal(result, VertexBuffer_Freeze(b));
}

void F_VertexFreezeFast(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  VFn_SetReal(result, -1.0);
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  // One condition covers what the checked form reports as separate errors: no buffer, already
  // frozen, or still being written.
  CVertexBuffer* b = VertexBuffer_Get(VFn_FastIndex(&args[0]));
  if (b == nullptr || b->frozen || b->writing_format != -1) return;
  VFn_SetReal(result, VertexBuffer_Freeze(b));
}

// ---- Queries ------------------------------------------------------------------------------------------

void F_VertexGetNumber(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  VFn_SetReal(result, 0.0);
  if (argc != 1) {
    Error_Show("vertex_get_number: Illegal argument count");
    return;
  }
  const CVertexBuffer* b = VertexBuffer_Get(VFn_BufferIndex(args, 0));
  if (b == nullptr) {
    Error_Show("vertex_get_number: specified vertex buffer doesn't exists");
    return;
  }
  // Counts finished vertices. During writing, a vertex with some elements still missing is not
  // included yet. Failure gives 0 here, unlike the size query below, which gives -1.
  VFn_SetReal(result, b->vertex_count);
}

void F_VertexGetBufferSize(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  VFn_SetReal(result, -1.0);
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  const CVertexBuffer* b = VertexBuffer_Get(VFn_BufferIndex(args, 0));
  if (b == nullptr) {
    Error_Show("Vertex Buffer index is out of range");
    return;
  }
  // This is the allocated size, not the bytes written: a buffer fresh from vertex_create_buffer
  // reports 32768 while it is still empty.
  VFn_SetReal(result, b->capacity);
}

void F_VertexBufferExists(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  RValue_Free(&result);
  RValue_InitBool(&result, VertexBuffer_Get(RefValue_IndexOf(QnGetRefValue(args, 0, kRefTypeVertexBuffer, true))) != nullptr);
  result.flags = 0;
}

// ---- Fills and updates ----------------------------------------------------------------------------------

void VFn_CreateFromBuffer(const char* name, RValue& result, int argc, int want, RValue* args) {
  VFn_SetRef(result, kRefTypeVertexBuffer, -1);
  if (argc != want) {
    Error_Show("%s: Illegal argument count", name);
    return;
  }
  // Source and format are both resolved before a buffer is made, so a refused call leaves no
  // unused slot behind.
  IBuffer* source = GetBuffer(QnGetRef(args, 0, kRefTypeBuffer, BufferTable_Length(), nullptr, true, false));
  if (source == nullptr) {
    Error_Show("%s: specified buffer doesn't exists", name);
    return;
  }
  const VertexFormat* format = VertexFormat_Get(QnGetRefChecked(args, 1, kRefTypeVertexFormat, nullptr, false, false));
  if (format == nullptr) {
    Error_Show("%s: specified vertex format doesn't exist", name);
    return;
  }
  // The wanted argument count tells the two built-ins apart. With 4 the script gives offset and
  // count; with 2 they become 0 and -1, the pair that asks for the used bytes whole.
  const int32_t offset = want == 4 ? QnGetInt32(args, 2) : 0;
  const int32_t count = want == 4 ? QnGetInt32(args, 3) : -1;
  // An initial size taken from what will be copied. The product is formed in 64 bits: stride 24
  // and count 100 give 2400, and a negative count gives 0, which the next step raises to 256.
  const uint64_t initial = want == 4 ? static_cast<uint64_t>(format->stride) * static_cast<uint64_t>(std::max(count, 0))
                                     : static_cast<uint64_t>(std::max(source->used, 0));
  // Clamped on both sides before the cast, so a very large product cannot be cut down to a small
  // capacity.
  const int32_t index = VertexBuffer_Create(
      static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(initial, kVertexBufferMinCapacity), UINT32_MAX)));
  CVertexBuffer* b = VertexBuffer_Get(index);
  if (b == nullptr) {
    Error_Show("%s: could not create vertex buffer", name);
    return;
  }
  VertexBuffer_FillFromBuffer(b, source, format, offset, count);
  // Set after the fill, replacing the -1 reference put there at the start.
  VFn_SetRef(result, kRefTypeVertexBuffer, index);
}

void F_VertexCreateBufferFromBuffer(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  VFn_CreateFromBuffer("vertex_create_buffer_from_buffer", result, argc, 2, args);
}

void F_VertexCreateBufferFromBufferExt(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  VFn_CreateFromBuffer("vertex_create_buffer_from_buffer_ext", result, argc, 4, args);
}

// True when the byte position within a vertex lies inside an element at a multiple of 4 bytes
// from the element's start.
bool VFn_AlignedToElement(const VertexFormat* format, uint32_t within) {
  // Expects a position below the stride. With position_3d, colour, texcoord, position 20 is 4
  // bytes into the texcoord and passes, while 14 is 2 bytes into the colour and fails. A position
  // in no element, as in a format without elements, fails too.
  for (const VertexFormatElement& e : format->elements) {
    const uint32_t size = VertexFormat_ElementSize(e.kind);
    if (within >= e.offset && within < e.offset + size) return (within - e.offset) % 4 == 0;
  }
  return false;
}

// The bookkeeping after an update: the buffer holds whole vertices in its format up to end.
void VFn_AfterUpdate(CVertexBuffer* b, const VertexFormat* format, uint64_t end) {
  // An update can extend the contents but not shorten them: overwriting the start of a long buffer
  // keeps its length and count.
  b->length = static_cast<uint32_t>(std::max<uint64_t>(b->length, end));
  // The division rounds down, so a partly covered last vertex is left out. With stride 24 and end
  // 60, length reaches 60 but the count is 2. The stride must not be 0, which both callers check
  // first.
  b->vertex_count = static_cast<int32_t>(std::max<uint64_t>(static_cast<uint64_t>(b->vertex_count), end / format->stride));
  // An update also closes any writing in progress; the writers refuse or ignore calls until the
  // next vertex_begin, which starts the buffer over.
  b->writing_format = -1;
  b->written_mask = 0;
  b->elements_written = 0;
  b->elements_per_vertex = static_cast<uint32_t>(format->element_count);
  b->writing_format_ptr = nullptr;
}

void F_VertexUpdateBufferFromBuffer(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  static const char* const kName = "vertex_update_buffer_from_buffer";
  if (argc < 3 || argc > 5) {
    Error_Show("%s: Illegal argument count", kName);
    return;
  }
  CVertexBuffer* b = VertexBuffer_Get(VFn_BufferIndex(args, 0));
  if (b == nullptr) {
    Error_Show("%s: Vertex Buffer index is out of range", kName);
    return;
  }
  const int32_t dest = QnGetInt32(args, 1);
  if (dest < 0) {
    Error_Show("%s: destination offset must be a positive number", kName);
    return;
  }
  IBuffer* source = GetBuffer(QnGetRef(args, 2, kRefTypeBuffer, BufferTable_Length(), nullptr, true, false));
  if (source == nullptr) {
    Error_Show("%s: specified buffer doesn't exists", kName);
    return;
  }
  const int32_t from = argc > 3 ? QnGetInt32(args, 3) : 0;
  if (from < 0) {
    Error_Show("%s: source offset must be a positive number", kName);
    return;
  }
  if (b->frozen) {
    Error_Show("%s: cannot update a frozen vertex buffer", kName);
    return;
  }
  // Uses the finished format, not the one being written, so a buffer that has never been given a
  // format is refused. The stride test protects the modulo and division that follow.
  const VertexFormat* format = VertexFormat_Get(b->format);
  if (format == nullptr || format->stride == 0) {
    Error_Show("%s: unknown vertex buffer format", kName);
    return;
  }
  const int32_t used = std::max(source->used, 0);
  const int32_t asked = argc > 4 ? QnGetInt32(args, 4) : -1;
  // A missing or negative size asks for everything used in the source.
  const int64_t size = asked >= 0 ? asked : used;
  // Limited to what lies after the source offset, in 64 bits. With 100 bytes used, offset 40 and
  // 80 asked for, 60 are copied; with offset 120 the result is -20 and the call ends without an
  // error.
  const int64_t bytes = std::min<int64_t>(size, static_cast<int64_t>(used) - from);
  if (bytes <= 0) return;
  // The start must fall on a 4-byte step within an element, not on a vertex boundary, so a script
  // can update from, say, the texcoord of one vertex onward.
  if (!VFn_AlignedToElement(format, static_cast<uint32_t>(dest) % format->stride)) {
    Error_Show("%s: destination offset must be aligned to a vertex element", kName);
    return;
  }
  const uint64_t end = static_cast<uint64_t>(dest) + static_cast<uint64_t>(bytes);
  // The end gets the same test. An end on a vertex boundary has remainder 0, the start of the
  // first element, and passes.
  if (!VFn_AlignedToElement(format, static_cast<uint32_t>(end % format->stride))) {
    Error_Show("%s: destination size must be aligned to a vertex element", kName);
    return;
  }
  if (end > UINT32_MAX) return;
  // Grows to the exact end, with no spare room, and before the copy. If memory runs out the buffer
  // is left as it was and nothing is written.
  if (b->capacity < end && !VertexBuffer_Resize(b, static_cast<uint32_t>(end))) return;
  // The data pointer is read after the resize, which may have moved the block.
  memcpy(b->data + dest, source->data + from, static_cast<size_t>(bytes));
  VFn_AfterUpdate(b, format, end);
}

void F_VertexUpdateBufferFromVertex(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  static const char* const kName = "vertex_update_buffer_from_vertex";
  if (argc < 3 || argc > 5) {
    Error_Show("%s: Illegal argument count", kName);
    return;
  }
  const int32_t destIndex = VFn_BufferIndex(args, 0);
  CVertexBuffer* dest = VertexBuffer_Get(destIndex);
  if (dest == nullptr) {
    Error_Show("%s: destination vertex buffer index is out of range", kName);
    return;
  }
  const int32_t destVertex = QnGetInt32(args, 1);
  if (destVertex < 0) {
    Error_Show("%s: destination vertex must be a positive number", kName);
    return;
  }
  const int32_t sourceIndex = VFn_BufferIndex(args, 2);
  CVertexBuffer* source = VertexBuffer_Get(sourceIndex);
  if (source == nullptr) {
    Error_Show("%s: source vertex buffer index is out of range", kName);
    return;
  }
  // With one buffer as both ends the ranges could overlap, which memcpy does not allow.
  if (source == dest) {
    Error_Show("%s: source and destination cannot be the same vertex buffer", kName);
    return;
  }
  if (dest->frozen) {
    Error_Show("%s: destination vertex buffer cannot be frozen", kName);
    return;
  }
  if (source->frozen) {
    Error_Show("%s: source vertex buffer cannot be frozen", kName);
    return;
  }
  // The source must have a finished format; its stride turns all the vertex numbers below into
  // byte positions.
  const VertexFormat* format = VertexFormat_Get(source->format);
  if (format == nullptr || format->stride == 0) {
    Error_Show("%s: unknown source vertex buffer format", kName);
    return;
  }
  if (dest->format != -1) {
    // Compared by contents, so buffers written with two separately built but identical formats can
    // be combined. A destination whose format has been deleted finds null and is refused. The
    // second lookup replaces the cached entry, but the first pointer stays valid because the table
    // owns the format.
    if (!VertexFormat_Equal(VertexFormat_Get(dest->format), format)) {
      Error_Show("%s: source and destination vertex buffers must use the same vertex format", kName);
      return;
    }
  } else {
    // A destination without a format takes the source's, so a newly created buffer can be filled
    // without vertex_begin.
    dest->format = format->id;
  }
  const int32_t sourceVertex = argc > 3 ? QnGetInt32(args, 3) : 0;
  if (sourceVertex < 0) {
    Error_Show("%s: source vertex must be a positive number", kName);
    return;
  }
  const int32_t asked = argc > 4 ? QnGetInt32(args, 4) : -1;
  // A missing or negative count asks for all the source's vertices; the limit below then takes off
  // those before the starting one.
  const int64_t count = asked >= 0 ? asked : source->vertex_count;
  const int64_t stride = format->stride;
  // The source's vertices as far as its memory holds them.
  const int64_t held = std::min<int64_t>(source->vertex_count, source->capacity / stride);
  // The smaller of what was asked and what remains. With 10 vertices held, source vertex 4, 20
  // asked and stride 24, 6 * 24 = 144 bytes are copied. A start at or past the end gives 0 or less
  // and the call ends quietly.
  const int64_t bytes = std::min<int64_t>(count * stride, (held - sourceVertex) * stride);
  if (bytes <= 0) return;
  // Continuing that example with destination vertex 2, the copy starts at byte 48 and ends at 192.
  // Start and size are both whole vertices, so the element alignment tests of the byte-buffer
  // update are not needed.
  const uint64_t end = static_cast<uint64_t>(destVertex) * static_cast<uint64_t>(stride) + static_cast<uint64_t>(bytes);
  if (end > UINT32_MAX) return;
  if (dest->capacity < end && !VertexBuffer_Resize(dest, static_cast<uint32_t>(end))) return;
  memcpy(dest->data + static_cast<size_t>(destVertex) * static_cast<size_t>(stride),
         source->data + static_cast<size_t>(sourceVertex) * static_cast<size_t>(stride), static_cast<size_t>(bytes));
  // With end at 192 and stride 24, the destination holds at least 8 vertices afterwards.
  VFn_AfterUpdate(dest, format, end);
}

// ---- Writer sets --------------------------------------------------------------------------------------

struct VFnSwitchRow {
  // The lookup key for rebinding; it has to match the name given to Function_Add in
  // VertexBuffer_InitFunctions.
  const char* name;
  BuiltinFunction checked;
  BuiltinFunction fast;
};

// A writer added to the registration list needs a row here as well, or it keeps its checked form
// when the fast set is selected. Aliases such as vertex_colour and vertex_color need a row each,
// because rebinding goes by name.
constexpr VFnSwitchRow kVFnSwitchRows[] = {
    {"vertex_position", F_VertexPositionChecked, F_VertexPositionFast},
    {"vertex_position_3d", F_VertexPosition3dChecked, F_VertexPosition3dFast},
    {"vertex_colour", F_VertexColourChecked, F_VertexColourFast},
    {"vertex_color", F_VertexColourChecked, F_VertexColourFast},
    {"vertex_argb", F_VertexArgbChecked, F_VertexArgbFast},
    {"vertex_texcoord", F_VertexTexcoordChecked, F_VertexTexcoordFast},
    {"vertex_normal", F_VertexNormalChecked, F_VertexNormalFast},
    {"vertex_float1", F_VertexFloat1Checked, F_VertexFloat1Fast},
    {"vertex_float2", F_VertexFloat2Checked, F_VertexFloat2Fast},
    {"vertex_float3", F_VertexFloat3Checked, F_VertexFloat3Fast},
    {"vertex_float4", F_VertexFloat4Checked, F_VertexFloat4Fast},
    {"vertex_ubyte4", F_VertexUByte4Checked, F_VertexUByte4Fast},
    {"vertex_submit", F_VertexSubmitChecked, F_VertexSubmitFast},
    {"vertex_submit_ext", F_VertexSubmitExtChecked, F_VertexSubmitExtFast},
    {"vertex_freeze", F_VertexFreezeChecked, F_VertexFreezeFast},
};

}  // namespace

// ---- Public functions ---------------------------------------------------------------------------------

void VertexBuffer_SelectWriters(bool checked) {
  // The whole set is switched together. The two forms track a vertex differently, one by mask and
  // offset and the other by counting appended elements, so a vertex should be written entirely by
  // one of them.
  for (const VFnSwitchRow& row : kVFnSwitchRows) Function_Replace(row.name, checked ? row.checked : row.fast);
}

void VertexBuffer_InitFunctions() {
  Function_Add("vertex_create_buffer", F_VertexCreateBuffer, 0);
  Function_Add("vertex_create_buffer_ext", F_VertexCreateBufferExt, 1);
  Function_Add("vertex_delete_buffer", F_VertexDeleteBuffer, 1);
  Function_Add("vertex_begin", F_VertexBegin, 2);
  Function_Add("vertex_end", F_VertexEnd, 1);
  // The switchable built-ins start out in their checked forms; VertexBuffer_SelectWriters(false)
  // brings in the fast ones.
  Function_Add("vertex_position", F_VertexPositionChecked, 3);
  Function_Add("vertex_position_3d", F_VertexPosition3dChecked, 4);
  Function_Add("vertex_colour", F_VertexColourChecked, 3);
  Function_Add("vertex_color", F_VertexColourChecked, 3);
  Function_Add("vertex_argb", F_VertexArgbChecked, 2);
  Function_Add("vertex_texcoord", F_VertexTexcoordChecked, 3);
  Function_Add("vertex_normal", F_VertexNormalChecked, 4);
  Function_Add("vertex_float1", F_VertexFloat1Checked, 2);
  Function_Add("vertex_float2", F_VertexFloat2Checked, 3);
  Function_Add("vertex_float3", F_VertexFloat3Checked, 4);
  Function_Add("vertex_float4", F_VertexFloat4Checked, 5);
  Function_Add("vertex_ubyte4", F_VertexUByte4Checked, 5);
  Function_Add("vertex_submit", F_VertexSubmitChecked, 3);
  Function_Add("vertex_submit_ext", F_VertexSubmitExtChecked, 5);
  Function_Add("vertex_freeze", F_VertexFreezeChecked, 1);
  Function_Add("vertex_get_number", F_VertexGetNumber, 1);
  Function_Add("vertex_get_buffer_size", F_VertexGetBufferSize, 1);
  Function_Add("vertex_create_buffer_from_buffer", F_VertexCreateBufferFromBuffer, 2);
  Function_Add("vertex_create_buffer_from_buffer_ext", F_VertexCreateBufferFromBufferExt, 4);
  // The two update built-ins take three to five arguments and test argc themselves, so they are
  // registered with -1 in place of a fixed count.
  Function_Add("vertex_update_buffer_from_buffer", F_VertexUpdateBufferFromBuffer, -1);
  Function_Add("vertex_update_buffer_from_vertex", F_VertexUpdateBufferFromVertex, -1);
  Function_Add("vertex_buffer_exists", F_VertexBufferExists, 1);
}
