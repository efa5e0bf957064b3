// Function_Sequence: the sequence_* asset built-ins (see the header). A sequence is named by a
// struct, a name (sequence_get), or a reference or number checked against the table.
#include "Files/Function/Function_Sequence.h"

#include <algorithm>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"

namespace {

// Sub-sequences are followed this deep at most: scripts can make a sequence that plays itself.
constexpr int32_t kSeqFnMaxNesting = 16;

// The kind tag is checked before the cast because static_cast does no check of its own. A struct
// of another kind gives null, as does an object value with a null pointer.
CSequence* SeqFn_FromStruct(const RValue* v) {
  if (RValue_Kind(v) != VALUE_OBJECT || v->pObj == nullptr || v->pObj->objectKind != kObjectKindSequence) return nullptr;
  return static_cast<CSequence*>(v->pObj);
}

CSequence* SeqFn_FromArg(RValue* args, int n) {
  if (RValue_Kind(&args[n]) == VALUE_OBJECT) return SeqFn_FromStruct(&args[n]);
  // Numbers and references are range-checked against the slot count first. The lookup can still
  // answer null, which callers must test.
  return CSequenceManager::GetSequence(QnGetRef(args, n, kRefTypeSequence, CSequenceManager::SlotCount(), nullptr, false, false));
}

void SeqFn_ResultObject(RValue& result, QnObjectBase* object) {
  // The result already holds the caller's default, so it is released before the object is put in.
  RValue_Free(&result);
  RValue_InitObject(&result, object);
}

// Siblings are walked by the loop, children and sub-sequences by recursion, and both kinds of
// descent add one to the same depth. Depths 0 to 16 are visited; anything deeper is left out
// without a report.
void SeqFn_CollectObjects(const CSequenceBaseTrack* first, int32_t depth, std::vector<int32_t>* out) {
  if (depth > kSeqFnMaxNesting) return;
  for (const CSequenceBaseTrack* t = first; t != nullptr; t = t->nextSibling) {
    if (const CKeyFrameStore* store = CSequenceBaseTrack::ResolveKeyframeStore(t)) {
      for (const CKeyframe* k : store->keyframes) {
        for (const CSequenceKey* key : k->channels) {
          if (const auto* ik = dynamic_cast<const CInstanceTrackKey*>(key)) {
            // An index of -1 names no object and is skipped. The linear search drops repeats and
            // keeps first-seen order, so keys 4, 7, 4 give 4, 7.
            if (ik->objectIndex != -1 && std::find(out->begin(), out->end(), ik->objectIndex) == out->end())
              out->push_back(ik->objectIndex);
          } else if (const auto* sk = dynamic_cast<const CSequenceTrackKey*>(key)) {
            // A key whose sequence is not found adds nothing. Passing depth + 1 is what ends the
            // walk when a sequence plays itself.
            if (const CSequence* sub = CSequenceManager::GetSequence(sk->sequence)) SeqFn_CollectObjects(sub->firstTrack, depth + 1, out);
          }
        }
      }
    }
    SeqFn_CollectObjects(t->firstChild, depth + 1, out);
  }
}

}  // namespace

void F_SequenceCreate(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetReal(&result, -1.0);
  CSequence* seq = CSequenceManager::CreateSequence();
  if (seq == nullptr) {
    Error_Show("sequence_create() - could not create new sequence");
    return;
  }
  SeqFn_ResultObject(result, seq);
}

void F_SequenceDestroy(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  if (argc != 1) {
    Error_Show("sequence_destroy() - requires a sequence ID or object");
    return;
  }
  CSequence* seq = SeqFn_FromArg(args, 0);
  // SeqFn_FromStruct looks at the kind tag alone, so a struct can arrive whose sequence is not in
  // the table. Contains stops it from being destroyed.
  if (seq == nullptr || !CSequenceManager::Contains(seq)) {
    Error_Show("sequence_destroy() - specified sequence not valid");
    return;
  }
  if (seq->fromGameFile) {
    Error_Show("sequence_destroy() - can't delete a sequence created in the IDE");
    return;
  }
  CSequenceManager::DestroySequence(seq);
}

void F_SequenceGet(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  CSequence* seq = nullptr;
  if (RValue_Kind(&args[0]) == VALUE_STRING) {
    // A name is first turned into an index, so it ends in the same table lookup as a number.
    seq = CSequenceManager::GetSequence(Sequence_Find(RValue_StringOrEmpty(&args[0])));
  } else if (RValue_Kind(&args[0]) == VALUE_OBJECT) {
    seq = SeqFn_FromStruct(&args[0]);
    // A struct of the wrong kind gets its own message and leaves here, before the general report
    // below.
    if (seq == nullptr) {
      Error_Show("sequence_get() - requires a sequence ID");
      return;
    }
  } else {
    seq = SeqFn_FromArg(args, 0);
  }
  if (seq == nullptr) {
    Error_Show("sequence_get() - specified sequence not valid");
    return;
  }
  SeqFn_ResultObject(result, seq);
}

void F_SequenceExists(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 0.0);
  if (argc != 1) {
    Error_Show("sequence_exists() - requires a sequence ID or struct");
    return;
  }
  if (RValue_Kind(&args[0]) == VALUE_OBJECT) {
    const CSequence* seq = SeqFn_FromStruct(&args[0]);
    // A sequence struct answers 1 only while the table holds it.
    RValue_SetReal(&result, seq != nullptr && CSequenceManager::Contains(seq) ? 1.0 : 0.0);
    return;
  }
  // A negative value answers 0 before any index is taken from it.
  const int64_t ref = QnGetRefValue(args, 0, kRefTypeSequence, true);
  RValue_SetReal(&result, ref >= 0 && Sequence_Exists(RefValue_IndexOf(ref)) ? 1.0 : 0.0);
}

void F_SequenceGetObjects(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  if (argc != 1) {
    Error_Show("sequence_get_objects() - wrong number of arguments");
    return;
  }
  const CSequence* seq = SeqFn_FromArg(args, 0);
  // A sequence that cannot be resolved leaves -1, not an empty array.
  if (seq == nullptr) return;
  std::vector<int32_t> objects;
  SeqFn_CollectObjects(seq->firstTrack, 0, &objects);
  RValue_Free(&result);
  RValue_InitUndefined(&result);
  result.pRefArray = Array_Create();
  result.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  result.flags = 0;
  result.kind = VALUE_ARRAY;
  // Writing starts at the highest index: three objects go to 2, 1, 0. Testing before the decrement
  // lets the unsigned counter stop at zero and skips an empty list.
  for (size_t i = objects.size(); i-- > 0;) {
    RValue item;
    RValue_InitReal(&item, objects[i]);
    Array_SetElement(&result, &item, nullptr, static_cast<int32_t>(i));
  }
}

void F_SequenceTrackNew(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  if (argc != 1) {
    Error_Show("sequencetrack_new() - requires a type parameter");
    return;
  }
  const int32_t type = QnGetInt32(args, 0);
  // The type name lookup serves as the validity test, so an unknown type is refused before a track
  // is built.
  if (SequenceTrack_TypeName(type) == nullptr) {
    Error_Show("Unsupported track type");
    return;
  }
  SeqFn_ResultObject(result, new CSequenceBaseTrack(type));
}
