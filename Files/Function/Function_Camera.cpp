// Function_Camera: the camera and view built-ins: make, destroy, apply and copy cameras, read and
// change their view rectangle, speeds, borders, angle, target, matrices and scripts, and read and
// change the current room's eight views.
//
// Owns: nothing; cameras are the camera manager's, views the current room's.
// Does not: follow targets or run scripts (Camera), nor draw (Room_Draw).
// Threads: main thread only.
//
// Camera built-ins write -1, check their count, then look the camera up; an id that names no
// camera is no error (getters answer -1, setters do nothing). View built-ins never report.
#include "Files/Function/Function_Camera.h"

#include <cmath>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"

namespace {

// A matrix travels to and from scripts as a flat array of 16 numbers, four to a row.
constexpr int32_t kCameraMatrixSize = 16;
// The highest view index that ViewFn_Get accepts as it stands.
constexpr int32_t kCameraLastView = kRoomViewCount - 1;

// The camera of argument 0 after the count check; null when the built-in stops.
CCamera* CameraFn_Find(RValue& result, int argc, RValue* args, int wanted, const char* name) {
  // Written before the checks, so an early exit leaves -1. The setters write nothing after it,
  // which makes -1 their answer on success too.
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, wanted, name)) return nullptr;
  return CCameraManager::GetCamera(QnGetInt32(args, 0));
}

// Turns the result into a new array with entry i taken from m[i]. The old value is freed first,
// and the kind is set before the loop because Array_SetElement is handed the result itself and
// must find an array there.
void CameraFn_SetMatrixResult(RValue& result, const float m[kCameraMatrixSize]) {
  RValue_Free(&result);
  result.pRefArray = Array_Create();
  result.pRefArray->ownerStamp = g_ArrayOwnerStamp;
  result.flags = 0;
  result.kind = VALUE_ARRAY;
  for (int32_t i = 0; i < kCameraMatrixSize; ++i) {
    RValue v;
    RValue_InitReal(&v, m[i]);
    Array_SetElement(&result, &v, nullptr, i);
  }
}

// ---- Cameras ------------------------------------------------------------------------------------------

LAYER_BUILTIN(F_CameraCreate) {
  RValue_SetReal(&result, -1);
  if (argc != 0) {
    Error_Show("camera_create() - doesn't take any arguments");
    return;
  }
  // The new camera keeps the field values CreateCamera gave it; only its id goes back to the
  // script.
  RValue_SetReal(&result, CCameraManager::CreateCamera()->id);
}

// The first four arguments are required and the rest are optional by position. With six arguments,
// for example, angle and target are read while the speeds stay -1 and the borders 0. The table
// registers the minimum count, 4.
LAYER_BUILTIN(F_CameraCreateView) {
  RValue_SetReal(&result, -1);
  if (argc < 4) {
    Error_Show("camera_create_view() - must have at least 4 arguments");
    return;
  }
  CCamera* c = CCameraManager::CreateCamera();
  c->viewX = QnGetFloat(args, 0);
  c->viewY = QnGetFloat(args, 1);
  c->viewWidth = QnGetFloat(args, 2);
  c->viewHeight = QnGetFloat(args, 3);
  c->angle = argc > 4 ? QnGetFloat(args, 4) : 0.0f;
  // A target below 0 means that nothing is followed, as camera_get_view_target also reads it.
  c->target = argc > 5 ? QnGetInt32(args, 5) : -1;
  c->speedX = argc > 6 ? QnGetFloat(args, 6) : -1.0f;
  c->speedY = argc > 7 ? QnGetFloat(args, 7) : -1.0f;
  c->borderX = argc > 8 ? QnGetFloat(args, 8) : 0.0f;
  c->borderY = argc > 9 ? QnGetFloat(args, 9) : 0.0f;
  // Comes after the last field is stored, so that the view is built from the new rectangle and
  // angle. The later setters raise rebuildView instead and leave the work until the view is
  // needed.
  c->RebuildView();
  RValue_SetReal(&result, c->id);
}

LAYER_BUILTIN(F_CameraDestroy) {
  // The answer is -1 whether or not a camera was destroyed. The default view camera's id is not
  // touched here; camera_get_default looks its id up again for that reason.
  if (CCamera* c = CameraFn_Find(result, argc, args, 1, "camera_destroy")) CCameraManager::Destroy(c->id);
}

LAYER_BUILTIN(F_CameraApply) {
  if (CCamera* c = CameraFn_Find(result, argc, args, 1, "camera_apply")) {
    // The camera is applied first and then recorded as active, which is what camera_get_active
    // reports from then on.
    c->Apply();
    CCameraManager::SetActiveCamera(c->id);
  }
}

// Argument 0 is the destination and argument 1 the source. Two ids are needed, so CameraFn_Find is
// not used, and unlike the one-camera built-ins a missing camera is reported here. Target and
// scripts are not copied; the destination keeps its own.
LAYER_BUILTIN(F_CameraCopyTransforms) {
  RValue_SetReal(&result, -1);
  if (!LayerFn_CountIs(argc, 2, "camera_copy_transforms")) return;
  CCamera* to = CCameraManager::GetCamera(QnGetInt32(args, 0));
  if (to == nullptr) {
    Error_Show("camera_copy_transforms() - camera to copy to doesn't exist");
    return;
  }
  CCamera* from = CCameraManager::GetCamera(QnGetInt32(args, 1));
  if (from == nullptr) {
    Error_Show("camera_copy_transforms() - camera to copy from doesn't exist");
    return;
  }
  // Compared as pointers after both look-ups, so two arguments that lead to one camera are caught
  // however they were written.
  if (to == from) {
    Error_Show("camera_copy_transforms() - source and destination cameras are the same");
    return;
  }
  to->viewX = from->viewX;
  to->viewY = from->viewY;
  to->viewWidth = from->viewWidth;
  to->viewHeight = from->viewHeight;
  to->speedX = from->speedX;
  to->speedY = from->speedY;
  to->borderX = from->borderX;
  to->borderY = from->borderY;
  to->angle = from->angle;
  // The matrices go in last and through the camera's setters, the same way a script's own matrix
  // arrives in CameraFn_SetMatrix.
  to->SetViewMat(from->view);
  to->SetProjMat(from->projection);
}

LAYER_BUILTIN(F_CameraGetActive) {
  const CCamera* c = CCameraManager::GetActiveCamera();
  // With no active camera the answer is -1.
  RValue_SetReal(&result, c != nullptr ? c->id : -1);
}

LAYER_BUILTIN(F_CameraGetDefault) {
  // The stored id is looked up rather than returned directly, so an id whose camera has since gone
  // answers -1.
  const CCamera* c = CCameraManager::GetCamera(g_RoomDraw.defaultViewCamera);
  RValue_SetReal(&result, c != nullptr ? c->id : -1);
}

// The result is not written on any path. An id without a camera leaves the former default in
// place, so this built-in cannot be used to clear it.
LAYER_BUILTIN(F_CameraSetDefault) {
  if (argc < 1) return;
  if (const CCamera* c = CCameraManager::GetCamera(QnGetInt32(args, 0))) g_RoomDraw.defaultViewCamera = c->id;
}

// A matrix setter: the array must hold 16 entries, read row by row.
void CameraFn_SetMatrix(RValue& result, int argc, RValue* args, const char* name, bool projection) {
  // The camera is looked up before the array is examined: with an unknown camera a bad array goes
  // unreported.
  CCamera* c = CameraFn_Find(result, argc, args, 2, name);
  if (c == nullptr) return;
  if (RValue_Kind(&args[1]) != VALUE_ARRAY || args[1].pRefArray == nullptr) {
    Error_Show("%s() - array invalid (has it been created properly?)", name);
    return;
  }
  const RefArray* a = args[1].pRefArray;
  // The length must match exactly; an array of 17 entries is refused just as one of 15 is.
  if (a->length != kCameraMatrixSize) {
    Error_Show("%s() - must be 16 entries in array", name);
    return;
  }
  float m[kCameraMatrixSize];
  // The entries are converted into a local copy first, so the camera is handed a complete matrix
  // and not one that is half filled.
  for (int32_t i = 0; i < kCameraMatrixSize; ++i) m[i] = QnGetFloat(a->items, i);
  // Settles a pending rebuild before the new matrix is stored. Left for later, that rebuild could
  // replace the matrix set here with one made from the view rectangle.
  c->UpdateView();
  if (projection) {
    c->SetProjMat(m);
  } else {
    c->SetViewMat(m);
  }
}

LAYER_BUILTIN(F_CameraSetViewMat) { CameraFn_SetMatrix(result, argc, args, "camera_set_view_mat", false); }
LAYER_BUILTIN(F_CameraSetProjMat) { CameraFn_SetMatrix(result, argc, args, "camera_set_proj_mat", true); }

LAYER_BUILTIN(F_CameraGetViewMat) {
  CCamera* c = CameraFn_Find(result, argc, args, 1, "camera_get_view_mat");
  if (c == nullptr) return;
  // Brings the matrix up to date first, so that a position or angle set just before this call
  // shows in the answer.
  c->UpdateView();
  CameraFn_SetMatrixResult(result, c->view);
}

// The projection as the device gets it: y flipped.
LAYER_BUILTIN(F_CameraGetProjMat) {
  CCamera* c = CameraFn_Find(result, argc, args, 1, "camera_get_proj_mat");
  if (c == nullptr) return;
  c->UpdateView();
  float m[kCameraMatrixSize];
  // i % 4 == 1 picks entries 1, 5, 9 and 13, the second of each row. The flip is made in a local
  // copy, and the camera's own projection keeps its sign.
  for (int32_t i = 0; i < kCameraMatrixSize; ++i) m[i] = (i % 4 == 1) ? -c->projection[i] : c->projection[i];
  CameraFn_SetMatrixResult(result, m);
}

LAYER_BUILTIN(F_CameraSetUpdateScript) {
  // The script value is handed over as it was given, without a check of its kind here; the begin
  // and end setters do the same.
  if (CCamera* c = CameraFn_Find(result, argc, args, 2, "camera_set_update_script")) c->SetUpdateScript(&args[1]);
}
LAYER_BUILTIN(F_CameraSetBeginScript) {
  if (CCamera* c = CameraFn_Find(result, argc, args, 2, "camera_set_begin_script")) c->SetBeginScript(&args[1]);
}
LAYER_BUILTIN(F_CameraSetEndScript) {
  if (CCamera* c = CameraFn_Find(result, argc, args, 2, "camera_set_end_script")) c->SetEndScript(&args[1]);
}

// The field pointer picks which script is answered. The -1 that CameraFn_Find wrote is freed
// before the copy is constructed over it, and it remains the answer when there is no camera.
void CameraFn_GetScript(RValue& result, int argc, RValue* args, const char* name, RValue CCamera::*field) {
  CCamera* c = CameraFn_Find(result, argc, args, 1, name);
  if (c == nullptr) return;
  RValue_Free(&result);
  RValue_CopyConstruct(&result, &(c->*field));
}

LAYER_BUILTIN(F_CameraGetUpdateScript) { CameraFn_GetScript(result, argc, args, "camera_get_update_script", &CCamera::updateScript); }
LAYER_BUILTIN(F_CameraGetBeginScript) { CameraFn_GetScript(result, argc, args, "camera_get_begin_script", &CCamera::beginScript); }
LAYER_BUILTIN(F_CameraGetEndScript) { CameraFn_GetScript(result, argc, args, "camera_get_end_script", &CCamera::endScript); }

// Two floats set together; the view rectangle and angle make the view be rebuilt before next use.
void CameraFn_SetPair(RValue& result, int argc, RValue* args, const char* name, float CCamera::*a, float CCamera::*b,
                      bool rebuild) {
  // The wanted count is 3: the camera id and the two values.
  CCamera* c = CameraFn_Find(result, argc, args, 3, name);
  if (c == nullptr) return;
  c->*a = QnGetFloat(args, 1);
  c->*b = QnGetFloat(args, 2);
  if (rebuild) c->rebuildView = true;
}

LAYER_BUILTIN(F_CameraSetViewPos) { CameraFn_SetPair(result, argc, args, "camera_set_view_pos", &CCamera::viewX, &CCamera::viewY, true); }
LAYER_BUILTIN(F_CameraSetViewSize) {
  CameraFn_SetPair(result, argc, args, "camera_set_view_size", &CCamera::viewWidth, &CCamera::viewHeight, true);
}
// Speed and border do not shape the view matrix, so these two setters pass false and no rebuild is
// asked for.
LAYER_BUILTIN(F_CameraSetViewSpeed) {
  CameraFn_SetPair(result, argc, args, "camera_set_view_speed", &CCamera::speedX, &CCamera::speedY, false);
}
LAYER_BUILTIN(F_CameraSetViewBorder) {
  CameraFn_SetPair(result, argc, args, "camera_set_view_border", &CCamera::borderX, &CCamera::borderY, false);
}

LAYER_BUILTIN(F_CameraSetViewAngle) {
  if (CCamera* c = CameraFn_Find(result, argc, args, 2, "camera_set_view_angle")) {
    c->angle = QnGetFloat(args, 1);
    // Same rule as in CameraFn_SetPair: the angle is part of the view matrix, so the old matrix is
    // stale from here on.
    c->rebuildView = true;
  }
}

LAYER_BUILTIN(F_CameraSetViewTarget) {
  // Stored as a bare number, without asking whether such an instance or object exists. No rebuild
  // is needed, since the target by itself does not move the view.
  if (CCamera* c = CameraFn_Find(result, argc, args, 2, "camera_set_view_target")) c->target = QnGetInt32(args, 1);
}

// A -1 answer can mean an unknown camera or the field's real value: camera_create_view leaves both
// speeds at -1 when they are not given.
void CameraFn_GetFloat(RValue& result, int argc, RValue* args, const char* name, float CCamera::*field) {
  if (CCamera* c = CameraFn_Find(result, argc, args, 1, name)) RValue_SetReal(&result, c->*field);
}

LAYER_BUILTIN(F_CameraGetViewX) { CameraFn_GetFloat(result, argc, args, "camera_get_view_x", &CCamera::viewX); }
LAYER_BUILTIN(F_CameraGetViewY) { CameraFn_GetFloat(result, argc, args, "camera_get_view_y", &CCamera::viewY); }
LAYER_BUILTIN(F_CameraGetViewWidth) { CameraFn_GetFloat(result, argc, args, "camera_get_view_width", &CCamera::viewWidth); }
LAYER_BUILTIN(F_CameraGetViewHeight) { CameraFn_GetFloat(result, argc, args, "camera_get_view_height", &CCamera::viewHeight); }
LAYER_BUILTIN(F_CameraGetViewSpeedX) { CameraFn_GetFloat(result, argc, args, "camera_get_view_speed_x", &CCamera::speedX); }
LAYER_BUILTIN(F_CameraGetViewSpeedY) { CameraFn_GetFloat(result, argc, args, "camera_get_view_speed_y", &CCamera::speedY); }
LAYER_BUILTIN(F_CameraGetViewBorderX) { CameraFn_GetFloat(result, argc, args, "camera_get_view_border_x", &CCamera::borderX); }
LAYER_BUILTIN(F_CameraGetViewBorderY) { CameraFn_GetFloat(result, argc, args, "camera_get_view_border_y", &CCamera::borderY); }
LAYER_BUILTIN(F_CameraGetViewAngle) { CameraFn_GetFloat(result, argc, args, "camera_get_view_angle", &CCamera::angle); }

// A followed instance answers as an instance reference; no target (or an object index below 0)
// as the number.
LAYER_BUILTIN(F_CameraGetViewTarget) {
  CCamera* c = CameraFn_Find(result, argc, args, 1, "camera_get_view_target");
  if (c == nullptr) return;
  if (c->target < 0) {
    RValue_SetReal(&result, c->target);
  } else {
    // The sign alone decides the kind of the answer. Whether the target still exists is not looked
    // up, so the reference may name something that has gone.
    LayerFn_SetRef(result, kRefTypeInstance, c->target);
  }
}

// ---- Views --------------------------------------------------------------------------------------------

// Indices past 7, negative ones included (read as unsigned), select view 0.
CView* ViewFn_Get(RValue* args) {
  // Reads args[0], so callers check the argument count first. Null means that no room is current.
  if (CurrentRoom == nullptr) return nullptr;
  // As unsigned, -1 becomes 4294967295, so the one comparison below catches negative and too large
  // indices alike.
  const auto index = static_cast<uint32_t>(QnGetInt32(args, 0));
  return &CurrentRoom->views[index > static_cast<uint32_t>(kCameraLastView) ? 0 : index];
}

// Rounds argument 1 to the nearest integer. In the default rounding mode halves go to the even
// neighbour, so 2.5 gives 2 and 3.5 gives 4.
int32_t ViewFn_RoundedArg(RValue* args) {
  const double d = QnGetReal(args, 1);
  if (std::isnan(d)) return 0;
  const double r = std::nearbyint(d);
  // The bounds are tested before the cast, because converting a double outside the int32 range is
  // undefined. 3000000000 therefore answers INT32_MAX.
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(r);
}

// Finds the view and lets `read` write the answer. A call without arguments or without a current
// room answers noRoom, with no report.
template <typename Read>
void ViewFn_Getter(RValue& result, int argc, RValue* args, double noRoom, Read read) {
  CView* v = argc >= 1 ? ViewFn_Get(args) : nullptr;
  if (v == nullptr) {
    RValue_SetReal(&result, noRoom);
    return;
  }
  read(*v);
}

// Needs two arguments and a current room; otherwise nothing happens. The value reaches `write`
// already rounded and limited to int32, and the result is left untouched.
template <typename Write>
void ViewFn_Setter(int argc, RValue* args, Write write) {
  CView* v = argc >= 2 ? ViewFn_Get(args) : nullptr;
  if (v != nullptr) write(*v, ViewFn_RoundedArg(args));
}

LAYER_BUILTIN(F_ViewGetCamera) {
  // Without a room this getter answers 0, where the other view getters answer -1.
  ViewFn_Getter(result, argc, args, 0, [&](const CView& v) { RValue_SetReal(&result, v.camera); });
}
LAYER_BUILTIN(F_ViewGetVisible) {
  ViewFn_Getter(result, argc, args, -1, [&](const CView& v) { RValue_SetReal(&result, v.visible ? 1 : 0); });
}
LAYER_BUILTIN(F_ViewGetXPort) { ViewFn_Getter(result, argc, args, -1, [&](const CView& v) { RValue_SetReal(&result, v.xport); }); }
LAYER_BUILTIN(F_ViewGetYPort) { ViewFn_Getter(result, argc, args, -1, [&](const CView& v) { RValue_SetReal(&result, v.yport); }); }
LAYER_BUILTIN(F_ViewGetWPort) { ViewFn_Getter(result, argc, args, -1, [&](const CView& v) { RValue_SetReal(&result, v.wport); }); }
LAYER_BUILTIN(F_ViewGetHPort) { ViewFn_Getter(result, argc, args, -1, [&](const CView& v) { RValue_SetReal(&result, v.hport); }); }
LAYER_BUILTIN(F_ViewGetSurfaceId) {
  // An existing view answers with a surface reference, while the no-room answer is the plain
  // number -1.
  ViewFn_Getter(result, argc, args, -1, [&](const CView& v) { LayerFn_SetRef(result, kRefTypeSurface, v.surfaceId); });
}

LAYER_BUILTIN(F_ViewSetCamera) {
  ViewFn_Setter(argc, args, [](CView& v, int32_t n) { v.camera = n; });
  // The camera manager is told after each call, even when the setter above found no view to
  // change.
  CCameraManager::UpdateViewCameras();
}
// The test runs on the rounded value: 0.5 rounds to 0 and hides the view, 0.6 rounds to 1 and
// shows it, and negative numbers hide it.
LAYER_BUILTIN(F_ViewSetVisible) { ViewFn_Setter(argc, args, [](CView& v, int32_t n) { v.visible = n > 0; }); }
LAYER_BUILTIN(F_ViewSetXPort) { ViewFn_Setter(argc, args, [](CView& v, int32_t n) { v.xport = n; }); }
LAYER_BUILTIN(F_ViewSetYPort) { ViewFn_Setter(argc, args, [](CView& v, int32_t n) { v.yport = n; }); }
LAYER_BUILTIN(F_ViewSetWPort) { ViewFn_Setter(argc, args, [](CView& v, int32_t n) { v.wport = n; }); }
LAYER_BUILTIN(F_ViewSetHPort) { ViewFn_Setter(argc, args, [](CView& v, int32_t n) { v.hport = n; }); }

// Does not go through ViewFn_Setter, because the value has to be read as a surface reference and
// not rounded as a number.
LAYER_BUILTIN(F_ViewSetSurfaceId) {
  CView* v = argc >= 2 ? ViewFn_Get(args) : nullptr;
  if (v != nullptr) v->surfaceId = QnGetRefChecked(args, 1, kRefTypeSurface, nullptr, false, false);
}

// One registration: the script-visible name, its body, and the argument count passed on to
// Function_Add.
struct CameraRow {
  const char* name;
  BuiltinFunction function;
  int32_t argCount;
};

// Registration follows the order of this table, so moving a row changes the order in which the
// names are added.
const CameraRow kCameraRows[] = {
    {"camera_create", F_CameraCreate, 0},
    {"camera_create_view", F_CameraCreateView, 4},
    {"camera_destroy", F_CameraDestroy, 1},
    {"camera_apply", F_CameraApply, 1},
    {"camera_copy_transforms", F_CameraCopyTransforms, 2},
    {"camera_get_active", F_CameraGetActive, 0},
    {"camera_get_default", F_CameraGetDefault, 0},
    {"camera_set_default", F_CameraSetDefault, 1},
    {"camera_set_view_mat", F_CameraSetViewMat, 2},
    {"camera_set_proj_mat", F_CameraSetProjMat, 2},
    {"camera_set_update_script", F_CameraSetUpdateScript, 2},
    {"camera_set_begin_script", F_CameraSetBeginScript, 2},
    {"camera_set_end_script", F_CameraSetEndScript, 2},
    {"camera_set_view_pos", F_CameraSetViewPos, 3},
    {"camera_set_view_size", F_CameraSetViewSize, 3},
    {"camera_set_view_speed", F_CameraSetViewSpeed, 3},
    {"camera_set_view_border", F_CameraSetViewBorder, 3},
    {"camera_set_view_angle", F_CameraSetViewAngle, 2},
    {"camera_set_view_target", F_CameraSetViewTarget, 2},
    {"camera_get_view_mat", F_CameraGetViewMat, 1},
    {"camera_get_proj_mat", F_CameraGetProjMat, 1},
    {"camera_get_update_script", F_CameraGetUpdateScript, 1},
    {"camera_get_begin_script", F_CameraGetBeginScript, 1},
    {"camera_get_end_script", F_CameraGetEndScript, 1},
    {"camera_get_view_x", F_CameraGetViewX, 1},
    {"camera_get_view_y", F_CameraGetViewY, 1},
    {"camera_get_view_width", F_CameraGetViewWidth, 1},
    {"camera_get_view_height", F_CameraGetViewHeight, 1},
    {"camera_get_view_speed_x", F_CameraGetViewSpeedX, 1},
    {"camera_get_view_speed_y", F_CameraGetViewSpeedY, 1},
    {"camera_get_view_border_x", F_CameraGetViewBorderX, 1},
    {"camera_get_view_border_y", F_CameraGetViewBorderY, 1},
    {"camera_get_view_angle", F_CameraGetViewAngle, 1},
    {"camera_get_view_target", F_CameraGetViewTarget, 1},
    {"view_get_camera", F_ViewGetCamera, 1},
    {"view_get_visible", F_ViewGetVisible, 1},
    {"view_get_xport", F_ViewGetXPort, 1},
    {"view_get_yport", F_ViewGetYPort, 1},
    {"view_get_wport", F_ViewGetWPort, 1},
    {"view_get_hport", F_ViewGetHPort, 1},
    {"view_get_surface_id", F_ViewGetSurfaceId, 1},
    {"view_set_camera", F_ViewSetCamera, 2},
    {"view_set_visible", F_ViewSetVisible, 2},
    {"view_set_xport", F_ViewSetXPort, 2},
    {"view_set_yport", F_ViewSetYPort, 2},
    {"view_set_wport", F_ViewSetWPort, 2},
    {"view_set_hport", F_ViewSetHPort, 2},
    {"view_set_surface_id", F_ViewSetSurfaceId, 2},
};
// Adding or removing a row must be matched by a change here, or the build stops.
static_assert(sizeof kCameraRows / sizeof kCameraRows[0] == 48, "the camera family registers 48 names");

}  // namespace

void Camera_RegisterBuiltins() {
  for (const CameraRow& row : kCameraRows) Function_Add(row.name, row.function, row.argCount);
}
