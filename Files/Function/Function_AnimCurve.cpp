// Function_AnimCurve: the animcurve_* built-ins (see the header). Curves are named by a struct,
// an asset reference or a number; every handle is checked against the curve table before use.
#include "Files/Function/Function_AnimCurve.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Sequence/AnimCurve.h"

namespace {

// Except in the two constructors at the end, a fallback answer goes into result first (-1, or 0
// for evaluate and exists), so that each early return leaves a defined value. Arguments are then
// turned into curve or channel pointers, which are tested for null before they are dereferenced,
// and result is overwritten on success. Objects go back to the script through one helper that
// releases the old result before storing the new one. Curves are created, found and removed
// through CAnimCurveManager; new channels and points are handed out with no call to it.
void AnimCurveFn_ResultObject(RValue& result, QnObjectBase* object) {
  RValue_Free(&result);
  RValue_InitObject(&result, object);
}

// The curve an argument names: a curve struct, or a reference or number resolved through the
// table. Null (reported by the reference reader when it is of another kind) when there is none.
CAnimCurve* AnimCurveFn_FromArg(RValue* args, int n) {
  // A struct that is not a curve gives null here and never falls through to the table lookup, so
  // callers must test the pointer.
  if (RValue_Kind(&args[n]) == VALUE_OBJECT) return AnimCurve_FromValue(&args[n]);
  const int32_t index = QnGetRef(args, n, kRefTypeAnimCurve, CAnimCurveManager::SlotCount(), nullptr, false, false);
  return CAnimCurveManager::GetCurve(index);
}

}  // namespace

void F_AnimCurveGet(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue* args) {
  RValue_SetReal(&result, -1.0);
  // A wrong struct is caught first to get its own message; the null test further down then covers
  // numbers and references that name no curve.
  if (RValue_Kind(&args[0]) == VALUE_OBJECT && AnimCurve_FromValue(&args[0]) == nullptr) {
    Error_Show("animcurve_get() - requires a curve ID");
    return;
  }
  CAnimCurve* curve = AnimCurveFn_FromArg(args, 0);
  if (curve == nullptr) {
    Error_Show("animcurve_get() - specified curve not valid");
    return;
  }
  AnimCurveFn_ResultObject(result, curve);
}

void F_AnimCurveGetChannel(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  if (argc != 2) {
    Error_Show("animcurve_get_channel() - wrong number of arguments");
    return;
  }
  CAnimCurve* curve = nullptr;
  // Resolved here and not through AnimCurveFn_FromArg: a wrong struct is reported, while anything
  // else is read as a plain int32 table index.
  if (RValue_Kind(&args[0]) == VALUE_OBJECT) {
    curve = AnimCurve_FromValue(&args[0]);
    if (curve == nullptr) {
      Error_Show("animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
      return;
    }
  } else {
    curve = CAnimCurveManager::GetCurve(QnGetInt32(args, 0));
    // An index with no curve behind it leaves -1 and shows no error at this point.
    if (curve == nullptr) return;
  }
  if (RValue_Kind(&args[1]) == VALUE_STRING) {
    const char* name = RValue_StringOrEmpty(&args[1]);
    // The first match wins when names repeat. Null slots and channels without hasName are skipped;
    // an unmatched name leaves -1 silently, unlike a bad index below.
    for (CAnimCurveChannel* ch : curve->channels) {
      if (ch != nullptr && ch->hasName && ch->name == name) {
        AnimCurveFn_ResultObject(result, ch);
        return;
      }
    }
    return;
  }
  const int32_t index = QnGetInt32(args, 1);
  // The size is cast to signed so that a negative index is not compared as a huge unsigned one.
  // With 3 channels, 0 to 2 pass, while -1 and 3 are reported.
  if (index < 0 || index >= static_cast<int32_t>(curve->channels.size())) {
    Error_Show("animcurve_get_channel() - specified channel index out of range");
    return;
  }
  CAnimCurveChannel* ch = curve->channels[static_cast<size_t>(index)];
  if (ch == nullptr) {
    Error_Show("animcurve_get_channel() - specified channel is invalid");
    return;
  }
  AnimCurveFn_ResultObject(result, ch);
}

void F_AnimCurveGetChannelIndex(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  if (argc != 2) {
    Error_Show("animcurve_get_channel_index() - wrong number of arguments");
    return;
  }
  CAnimCurve* curve = AnimCurveFn_FromArg(args, 0);
  if (curve == nullptr) {
    Error_Show("animcurve_get_channel_index() - specified curve not valid");
    return;
  }
  if (RValue_Kind(&args[1]) != VALUE_STRING) {
    Error_Show("animcurve_get_channel_index() - channel name must be a string");
    return;
  }
  const char* name = RValue_StringOrEmpty(&args[1]);
  // Null and unnamed slots still count, so the answer is a position F_AnimCurveGetChannel accepts:
  // if only the third slot matches, the result is 2.
  for (size_t i = 0; i < curve->channels.size(); ++i) {
    const CAnimCurveChannel* ch = curve->channels[i];
    if (ch != nullptr && ch->hasName && ch->name == name) {
      RValue_SetReal(&result, static_cast<double>(i));
      return;
    }
  }
}

void F_AnimCurveChannelEvaluate(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // 0 can also be a genuine curve value, so the result alone does not tell a script that the call
  // failed.
  RValue_SetReal(&result, 0.0);
  if (argc != 2) {
    Error_Show("animcurve_channel_evaluate() - wrong number of arguments");
    return;
  }
  CAnimCurveChannel* ch = AnimCurveChannel_FromValue(&args[0]);
  if (ch == nullptr) {
    Error_Show("animcurve_channel_evaluate() - first parameter is not valid animation curve channel");
    return;
  }
  RValue_SetReal(&result, ch->Evaluate(QnGetFloat(args, 1)));
}

void F_AnimCurveCreate(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetReal(&result, -1.0);
  CAnimCurve* curve = CAnimCurveManager::CreateCurve();
  if (curve == nullptr) {
    Error_Show("animcurve_create() - could not create new curve");
    return;
  }
  AnimCurveFn_ResultObject(result, curve);
}

void F_AnimCurveDestroy(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // Nothing below changes this, so -1 is the answer after a successful destroy too.
  RValue_SetReal(&result, -1.0);
  if (argc != 1) {
    Error_Show("animcurve_destroy() - requires a curve ID or object");
    return;
  }
  CAnimCurve* curve = AnimCurveFn_FromArg(args, 0);
  // A struct can outlive its curve's place in the table. The Contains test makes a second destroy
  // of the same curve an error instead of a second removal.
  if (curve == nullptr || !CAnimCurveManager::Contains(curve)) {
    Error_Show("animcurve_destroy() - specified curve not valid");
    return;
  }
  if (curve->fromGameFile) {
    Error_Show("animcurve_destroy() - can't delete a curve created in the IDE");
    return;
  }
  // Out of the table and its root; the collector frees it once nothing references it.
  CAnimCurveManager::Remove(curve);
}

void F_AnimCurveExists(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 0.0);
  if (argc != 1) {
    Error_Show("animcurve_exists() - requires an animcurve ID or struct");
    return;
  }
  if (RValue_Kind(&args[0]) == VALUE_OBJECT) {
    RValue_SetReal(&result, CAnimCurveManager::Contains(AnimCurve_FromValue(&args[0])) ? 1.0 : 0.0);
    return;
  }
  // A number or reference out of the table's range is an answer (0), not a mistake to report.
  const int64_t ref = QnGetRefValue(args, 0, kRefTypeAnimCurve, true);
  // The sign is tested first, so no index is extracted from a negative ref.
  RValue_SetReal(&result, ref >= 0 && AnimCurve_Exists(RefValue_IndexOf(ref)) ? 1.0 : 0.0);
}

// No argument is read and no fallback is needed: result receives the new object directly, and it
// is the only reference made here.
void F_AnimCurveChannelNew(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  AnimCurveFn_ResultObject(result, new CAnimCurveChannel);
}

void F_AnimCurvePointNew(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  AnimCurveFn_ResultObject(result, new CCurvePoint);
}
