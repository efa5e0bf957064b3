// Function_LayerSequence: the layer_sequence_* built-ins and sequence_instance_exists: sequence
// elements of the target room, their placement (kept in the element, each setter marking what a
// script now owns in the element's override mask) and the playback state of the sequence instance
// the element plays. Handles are element ids checked against the room before use.
// Threads: main thread only.
#include <cmath>
#include <iterator>
#include <type_traits>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Object/Event.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceInstance.h"
#include "Files/Sequence/SequenceManager.h"

namespace {

using SeqEl = CLayerSequenceElement;

// Each bit stands for a group of properties, not a single one. x and y share the position bit, the
// two scales share the scale bit, and blend and alpha share the colour bit, so setting one member
// of a pair marks both as owned by the script.
constexpr uint64_t kSeqMaskAngle = 0x100;
constexpr uint64_t kSeqMaskColour = 0x400;
constexpr uint64_t kSeqMaskPosition = 0x4000;
constexpr uint64_t kSeqMaskScale = 0x8000;
// This is bit 48, so override masks must stay 64 bits wide wherever they are passed; a 32-bit copy
// would silently drop it.
constexpr uint64_t kSeqMaskHead = 0x1000000000000ull;

// The downcast is sound only because the lookup is asked for the sequence element type. No
// argument count comes in, so callers check argc before they get here.
SeqEl* LayerSeq_Element(RValue* args) {
  return static_cast<SeqEl*>(LayerFn_Element(args, kLayerElementSequence));
}

// Null has two meanings here: no such element, or an element that has no live instance behind its
// seq_instance id. elementOut is written in both cases and may itself be set to null, so test the
// returned instance before using it.
CSequenceInstance* LayerSeq_Instance(RValue* args, SeqEl** elementOut = nullptr) {
  SeqEl* e = LayerSeq_Element(args);
  if (elementOut != nullptr) *elementOut = e;
  return e != nullptr ? SequenceInstance_Get(e->seq_instance) : nullptr;
}

// Shared body of the placement setters. The result is -1 on every path, success included, so a
// script cannot tell from it whether the write happened; a bad handle is only reported as a
// warning.
template <typename T>
void LayerSeq_Set(RValue& result, int argc, RValue* args, const char* name, T SeqEl::*field, uint64_t mask) {
  RValue_SetReal(&result, -1.0);
  if (!LayerFn_CountIs(argc, 2, name)) return;
  SeqEl* e = LayerSeq_Element(args);
  if (e == nullptr) {
    Script_Warning("%s() - invalid sequence element specified", name);
    return;
  }
  // The field's type picks the getter at compile time. The unsigned field goes through the int32
  // getter and a cast that keeps the bits, so -1 is stored as 0xFFFFFFFF; a float getter would
  // lose low bits of large values.
  if constexpr (std::is_same_v<T, uint32_t>) e->*field = static_cast<uint32_t>(QnGetInt32(args, 1));
  else e->*field = QnGetFloat(args, 1);
  // The bit is set last, so a call turned away above leaves the mask as it was. Bits are only
  // added here, never cleared.
  e->override_mask |= mask;
}

// Unlike the setters, this gives no warning for an unknown element: the script just gets -1, which
// is also a legal coordinate, scale or angle.
void LayerSeq_GetElement(RValue& result, int argc, RValue* args, const char* name, float SeqEl::*field) {
  RValue_SetReal(&result, -1.0);
  if (!LayerFn_CountIs(argc, 1, name)) return;
  if (SeqEl* e = LayerSeq_Element(args)) RValue_SetReal(&result, e->*field);
}

// The fallback is the answer for a wrong argument count, an unknown element and an element without
// an instance alike. read is a plain function pointer, so the lambdas passed in cannot capture
// anything; what they need must be reachable from the instance.
void LayerSeq_GetInstance(RValue& result, int argc, RValue* args, const char* name, double fallback,
                          double (*read)(const CSequenceInstance*)) {
  RValue_SetReal(&result, fallback);
  if (!LayerFn_CountIs(argc, 1, name)) return;
  if (CSequenceInstance* i = LayerSeq_Instance(args)) RValue_SetReal(&result, read(i));
}

// Callers have already put -1.0 in the result, so it is released before being rebuilt as an
// object. They pass only non-null objects, which keeps the -1 as the answer for a failed lookup.
void LayerSeq_ResultObject(RValue& result, QnObjectBase* object) {
  RValue_Free(&result);
  RValue_InitObject(&result, object);
}

// A sequence argument: a sequence struct, a name, or a reference or index into the table.
CSequence* LayerSeq_SequenceArg(RValue* args, int n) {
  RValue* v = &args[n];
  // A struct that is null or of another object kind ends the search with null; it is not retried
  // as a name or an index.
  if (RValue_Kind(v) == VALUE_OBJECT) {
    QnObjectBase* o = v->pObj;
    return o != nullptr && o->objectKind == kObjectKindSequence ? static_cast<CSequence*>(o) : nullptr;
  }
  if (RValue_Kind(v) == VALUE_STRING) return CSequenceManager::GetSequence(Sequence_Find(RValue_StringOrEmpty(v)));
  return CSequenceManager::GetSequence(QnGetRef(args, n, kRefTypeSequence, CSequenceManager::SlotCount(), nullptr, false, false));
}

}  // namespace

LAYER_BUILTIN(F_LayerSequenceCreate) {
  RValue_SetReal(&result, -1.0);
  if (!LayerFn_CountIs(argc, 4, "layer_sequence_create")) return;
  CRoom* room = CLayerManager::GetTargetRoom();
  CLayer* layer = LayerFn_Layer(args, 0);
  if (room == nullptr || layer == nullptr) {
    Error_Show("layer_sequence_create() - could not find specified layer in current room");
    return;
  }
  // The sequence is resolved only after the room and layer are known to be good, so when several
  // arguments are bad, the layer is the one reported.
  CSequence* seq = LayerSeq_SequenceArg(args, 3);
  if (seq == nullptr) {
    Error_Show("layer_sequence_create() - couldn't find specified sequence\n");
    return;
  }
  // The element is allocated once every lookup has succeeded, so none of the early returns above
  // has one to release. It stores the sequence's table index, not its pointer, and the value from
  // LayerFn_AddElement becomes the script's handle.
  SeqEl* e = CLayerManager::NewSequenceElement();
  e->x = static_cast<float>(QnGetReal(args, 1));
  e->y = static_cast<float>(QnGetReal(args, 2));
  e->seq_id = seq->index;
  RValue_SetReal(&result, LayerFn_AddElement(room, layer, e));
}

LAYER_BUILTIN(F_LayerSequenceDestroy) {
  RValue_SetReal(&result, -1.0);
  if (!LayerFn_CountIs(argc, 1, "layer_sequence_destroy")) return;
  CRoom* room = CLayerManager::GetTargetRoom();
  if (room == nullptr) return;
  // The id is kept as a number because it has to outlive the element pointer: the event below runs
  // script code, after which the element is looked up again.
  const int32_t id = QnGetInt32(args, 0);
  CLayerElement* found = CLayerManager::GetElementFromID(room, id);
  SeqEl* e = found != nullptr && found->type == kLayerElementSequence ? static_cast<SeqEl*>(found) : nullptr;
  // The event runs while the element is still in the room, so the Destroy method can still find
  // it. Neither e nor the first found may be used after this call.
  if (e != nullptr) Sequence_PerformInstanceEvent(SequenceInstance_Get(e->seq_instance), kEventDestroy, 0);
  // Outside the running room the element is removed at once, by id. In the current room it is
  // handed to DeferDestroy instead.
  if (room != CurrentRoom) {
    CLayerManager::RemoveElementByID(room, id, true, false, false);
    return;
  }
  // The Destroy method may already have removed it.
  found = CLayerManager::GetElementFromID(room, id);
  if (found != nullptr && found->type == kLayerElementSequence) CLayerManager::DeferDestroy(found);
}

// Scripts ask before they have stored the element they will make: an id still undefined names no
// element, where the other families' int32 getter reports the type.
LAYER_BUILTIN(F_LayerSequenceExists) {
  if (argc == 2 && RValue_Kind(&args[1]) == VALUE_UNDEFINED) {
    RValue_SetReal(&result, 0);
    return;
  }
  LayerFn_Exists(result, argc, args, "layer_sequence_exists", kLayerElementSequence);
}

LAYER_BUILTIN(F_LayerSequenceX) { LayerSeq_Set(result, argc, args, "layer_sequence_x", &SeqEl::x, kSeqMaskPosition); }
LAYER_BUILTIN(F_LayerSequenceY) { LayerSeq_Set(result, argc, args, "layer_sequence_y", &SeqEl::y, kSeqMaskPosition); }
LAYER_BUILTIN(F_LayerSequenceXScale) {
  LayerSeq_Set(result, argc, args, "layer_sequence_xscale", &SeqEl::image_xscale, kSeqMaskScale);
}
LAYER_BUILTIN(F_LayerSequenceYScale) {
  LayerSeq_Set(result, argc, args, "layer_sequence_yscale", &SeqEl::image_yscale, kSeqMaskScale);
}
LAYER_BUILTIN(F_LayerSequenceAngle) {
  LayerSeq_Set(result, argc, args, "layer_sequence_angle", &SeqEl::image_angle, kSeqMaskAngle);
}
LAYER_BUILTIN(F_LayerSequenceBlend) {
  LayerSeq_Set(result, argc, args, "layer_sequence_blend", &SeqEl::image_blend, kSeqMaskColour);
}
LAYER_BUILTIN(F_LayerSequenceAlpha) {
  LayerSeq_Set(result, argc, args, "layer_sequence_alpha", &SeqEl::image_alpha, kSeqMaskColour);
}

// Clamps the requested position to the range from 0 to the sequence length. The instance and its
// element are both needed: the position lives in the first, the override mask in the second.
LAYER_BUILTIN(F_LayerSequenceHeadPos) {
  RValue_SetReal(&result, -1.0);
  if (!LayerFn_CountIs(argc, 2, "layer_sequence_headpos")) return;
  SeqEl* e = nullptr;
  CSequenceInstance* i = LayerSeq_Instance(args, &e);
  if (i == nullptr) return;
  float p = QnGetFloat(args, 1);
  // Written as a negated test so that NaN, which fails every comparison, also becomes 0.
  if (!(p > 0.0f)) p = 0.0f;
  // With a length of 60, a request for 75 becomes 60, and 60 itself is allowed. If the sequence
  // cannot be found, there is no upper limit.
  if (const CSequence* seq = CSequenceManager::GetSequence(i->sequence); seq != nullptr && !(seq->length > p)) p = seq->length;
  // Asking for the position the head already holds returns before the mask is touched, so it does
  // not claim the head for the script. Both stored positions must match for this.
  if (i->headPosition == p && i->lastHeadPosition == p) return;
  i->headPosition = i->lastHeadPosition = p;
  e->override_mask |= kSeqMaskHead;
}

LAYER_BUILTIN(F_LayerSequenceHeadDir) {
  RValue_SetReal(&result, -1.0);
  if (!LayerFn_CountIs(argc, 2, "layer_sequence_headdir")) return;
  CSequenceInstance* i = LayerSeq_Instance(args);
  if (i == nullptr) return;
  const float d = QnGetFloat(args, 1);
  // Only the sign counts: 0.25 is stored as 1 and -3 as -1. Zero and NaN match neither test and
  // leave the direction as it was. No override bit is set, unlike for the head position.
  if (d > 0.0f) i->headDirection = 1.0f;
  else if (d < 0.0f) i->headDirection = -1.0f;
}

LAYER_BUILTIN(F_LayerSequencePause) {
  RValue_SetReal(&result, -1.0);
  if (!LayerFn_CountIs(argc, 1, "layer_sequence_pause")) return;
  if (CSequenceInstance* i = LayerSeq_Instance(args)) i->Pause();
}

LAYER_BUILTIN(F_LayerSequencePlay) {
  RValue_SetReal(&result, -1.0);
  if (!LayerFn_CountIs(argc, 1, "layer_sequence_play")) return;
  CSequenceInstance* i = LayerSeq_Instance(args);
  if (i == nullptr) return;
  // Resuming comes first and applies to any instance. One that was merely paused then returns with
  // its head where it stood; only a finished one is rewound.
  i->Resume();
  if (!i->finished) return;
  // A finished instance restarts from the end its direction leaves from: with a length of 60,
  // backwards starts at 59 and forwards at 0. If the sequence is missing in the backwards case the
  // head stays put, yet finished is still cleared.
  if (i->headDirection < 0.0f) {
    if (const CSequence* seq = CSequenceManager::GetSequence(i->sequence)) i->headPosition = i->lastHeadPosition = seq->length - 1.0f;
  } else {
    i->headPosition = i->lastHeadPosition = 0.0f;
  }
  i->finished = false;
}

LAYER_BUILTIN(F_LayerSequenceSpeedScale) {
  RValue_SetReal(&result, -1.0);
  if (!LayerFn_CountIs(argc, 2, "layer_sequence_speedscale")) return;
  if (CSequenceInstance* i = LayerSeq_Instance(args)) i->speedScale = QnGetFloat(args, 1);
}

LAYER_BUILTIN(F_LayerSequenceGetX) { LayerSeq_GetElement(result, argc, args, "layer_sequence_get_x", &SeqEl::x); }
LAYER_BUILTIN(F_LayerSequenceGetY) { LayerSeq_GetElement(result, argc, args, "layer_sequence_get_y", &SeqEl::y); }
LAYER_BUILTIN(F_LayerSequenceGetXScale) {
  LayerSeq_GetElement(result, argc, args, "layer_sequence_get_xscale", &SeqEl::image_xscale);
}
LAYER_BUILTIN(F_LayerSequenceGetYScale) {
  LayerSeq_GetElement(result, argc, args, "layer_sequence_get_yscale", &SeqEl::image_yscale);
}
LAYER_BUILTIN(F_LayerSequenceGetAngle) {
  LayerSeq_GetElement(result, argc, args, "layer_sequence_get_angle", &SeqEl::image_angle);
}
LAYER_BUILTIN(F_LayerSequenceGetHeadPos) {
  LayerSeq_GetInstance(result, argc, args, "layer_sequence_get_headpos", -1.0,
                       [](const CSequenceInstance* i) { return static_cast<double>(i->headPosition); });
}
// The fallback here is 1, the value for forward play, so a failed lookup reads the same as a
// sequence running forwards.
LAYER_BUILTIN(F_LayerSequenceGetHeadDir) {
  LayerSeq_GetInstance(result, argc, args, "layer_sequence_get_headdir", 1.0,
                       [](const CSequenceInstance* i) { return static_cast<double>(i->headDirection); });
}
LAYER_BUILTIN(F_LayerSequenceGetSpeedScale) {
  LayerSeq_GetInstance(result, argc, args, "layer_sequence_get_speedscale", -1.0,
                       [](const CSequenceInstance* i) { return static_cast<double>(i->speedScale); });
}
// Answers with three reals: 1 for paused, 0 for running and -1 when there is no instance. A caller
// should compare with 1, since a nonzero test would count the failure as paused.
LAYER_BUILTIN(F_LayerSequenceIsPaused) {
  LayerSeq_GetInstance(result, argc, args, "layer_sequence_is_paused", -1.0,
                       [](const CSequenceInstance* i) { return i->paused ? 1.0 : 0.0; });
}
LAYER_BUILTIN(F_LayerSequenceIsFinished) {
  LayerSeq_GetInstance(result, argc, args, "layer_sequence_is_finished", -1.0,
                       [](const CSequenceInstance* i) { return i->finished ? 1.0 : 0.0; });
}
// The length belongs to the sequence, not the instance, so it is fetched through the table index
// on each call; a missing sequence gives -1, the same as a missing instance.
LAYER_BUILTIN(F_LayerSequenceGetLength) {
  LayerSeq_GetInstance(result, argc, args, "layer_sequence_get_length", -1.0, [](const CSequenceInstance* i) {
    const CSequence* seq = CSequenceManager::GetSequence(i->sequence);
    return seq != nullptr ? static_cast<double>(seq->length) : -1.0;
  });
}
LAYER_BUILTIN(F_LayerSequenceGetSequence) {
  RValue_SetReal(&result, -1.0);
  if (!LayerFn_CountIs(argc, 1, "layer_sequence_get_sequence")) return;
  CSequenceInstance* i = LayerSeq_Instance(args);
  if (CSequence* seq = i != nullptr ? CSequenceManager::GetSequence(i->sequence) : nullptr) LayerSeq_ResultObject(result, seq);
}
LAYER_BUILTIN(F_LayerSequenceGetInstance) {
  RValue_SetReal(&result, -1.0);
  if (!LayerFn_CountIs(argc, 1, "layer_sequence_get_instance")) return;
  if (CSequenceInstance* i = LayerSeq_Instance(args)) LayerSeq_ResultObject(result, i);
}

LAYER_BUILTIN(F_SequenceInstanceExists) {
  RValue_SetBool(&result, false);
  if (!LayerFn_CountIs(argc, 1, "sequence_instance_exists")) return;
  const int32_t value = QnGetInt32(args, 0);
  CRoom* room = CLayerManager::GetTargetRoom();
  if (room == nullptr) return;
  for (int32_t id : room->sequenceElementIds) {
    CLayerElement* e = CLayerManager::GetElementFromID(room, id);
    if (e != nullptr && static_cast<SeqEl*>(e)->seq_id == value) {
      RValue_SetBool(&result, true);
      return;
    }
  }
}

// The table is static, so the returned pointer stays valid and the caller must not free it. The
// count comes from the array itself, so adding a row is enough to publish a new built-in here.
const LayerBuiltinRow* LayerSequenceFunctions_Rows(int32_t* count) {
  static const LayerBuiltinRow kRows[] = {
      {"layer_sequence_create", F_LayerSequenceCreate},
      {"layer_sequence_destroy", F_LayerSequenceDestroy},
      {"layer_sequence_exists", F_LayerSequenceExists},
      {"layer_sequence_x", F_LayerSequenceX},
      {"layer_sequence_y", F_LayerSequenceY},
      {"layer_sequence_angle", F_LayerSequenceAngle},
      {"layer_sequence_xscale", F_LayerSequenceXScale},
      {"layer_sequence_yscale", F_LayerSequenceYScale},
      {"layer_sequence_alpha", F_LayerSequenceAlpha},
      {"layer_sequence_blend", F_LayerSequenceBlend},
      {"layer_sequence_headpos", F_LayerSequenceHeadPos},
      {"layer_sequence_headdir", F_LayerSequenceHeadDir},
      {"layer_sequence_pause", F_LayerSequencePause},
      {"layer_sequence_play", F_LayerSequencePlay},
      {"layer_sequence_speedscale", F_LayerSequenceSpeedScale},
      {"layer_sequence_get_x", F_LayerSequenceGetX},
      {"layer_sequence_get_y", F_LayerSequenceGetY},
      {"layer_sequence_get_angle", F_LayerSequenceGetAngle},
      {"layer_sequence_get_xscale", F_LayerSequenceGetXScale},
      {"layer_sequence_get_yscale", F_LayerSequenceGetYScale},
      {"layer_sequence_get_headpos", F_LayerSequenceGetHeadPos},
      {"layer_sequence_get_headdir", F_LayerSequenceGetHeadDir},
      {"layer_sequence_get_sequence", F_LayerSequenceGetSequence},
      {"layer_sequence_get_instance", F_LayerSequenceGetInstance},
      {"layer_sequence_is_paused", F_LayerSequenceIsPaused},
      {"layer_sequence_is_finished", F_LayerSequenceIsFinished},
      {"layer_sequence_get_speedscale", F_LayerSequenceGetSpeedScale},
      {"layer_sequence_get_length", F_LayerSequenceGetLength},
      {"sequence_instance_exists", F_SequenceInstanceExists},
  };
  *count = static_cast<int32_t>(std::size(kRows));
  return kRows;
}
