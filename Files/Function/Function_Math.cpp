// Function_Math: numeric, geometry, epsilon and handle built-ins (see the header).
//
// Every body enters with its result undefined, reads its arguments through the getters (a wrong
// kind is reported there and reads as 0) and writes a real unless it says otherwise. Reports go
// through Error_Show and the body goes on with its documented default.
#include "Files/Function/Function_Math.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Graphics/Graphics_DebugView.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/Instance.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Sprite/Asset_Lookup.h"
#include "Files/Time/TimeSource.h"
#include "Platform/Random.h"

// ---- Constants -------------------------------------------------------------------------------

namespace {

// Fractions of lengthdir results below this are float residue of cos and sin, snapped away.
constexpr float kLengthDirSnap = 9.9999997e-05f;
// Outside [-2^63, 2^63) a rounded real has no 64-bit integer; round answers 0 there.
constexpr double kMathTwoPow63 = 9223372036854775808.0;

// The top byte of a reference type id is its group and the low 24 bits are the type within it:
// 0x1000005 masks to 0x1000000, the asset group, and leaves 5.
constexpr int32_t kRefTypeGroupMask = static_cast<int32_t>(0xFF000000u);
constexpr int32_t kRefTypeGroupAssets = 0x1000000;
constexpr int32_t kRefTypeGroupDataStructures = 0x2000000;
constexpr int32_t kRefTypeAssetLast = kRefTypeTileset;
// Instance ids start here; lower numbers are object indices.
constexpr int32_t kMathFirstInstanceId = 100000;

// The prefix includes its trailing space, and the length below must match it: it is both the
// number of characters compared and the offset to the type name.
const char kHandlePrefix[] = "ref ";
constexpr size_t kHandlePrefixLength = 4;

}  // namespace

// ---- File-local helpers ----------------------------------------------------------------------

namespace {

void MathSetReal(RValue& result, double d) { RValue_SetReal(&result, d); }

// A real argument, reading past a short argument list as undefined.
double MathArgReal(RValue* args, int argc, int n) {
  // When the argument is missing, the list is widened to n + 1 entries and the getter still reads
  // index n, so any report names the right position. The pad must live until the getter returns,
  // hence a local in this scope.
  if (n < argc) return QnGetReal(args, n);
  ArgPad pad;
  return QnGetReal(Function_ArgsAtLeast(args, argc, n + 1, &pad), n);
}

float MathArgFloat(RValue* args, int argc, int n) {
  if (n < argc) return QnGetFloat(args, n);
  ArgPad pad;
  return QnGetFloat(Function_ArgsAtLeast(args, argc, n + 1, &pad), n);
}

// arcsin and arccos: false (after the report) when x is NaN or more than the epsilon outside
// [-1, 1]; otherwise x is clamped into the range.
bool MathInverseTrigDomain(double* x, const char* report) {
  // The tolerance absorbs rounding from earlier arithmetic. With an epsilon of 0.00001, 1.000001
  // passes and is clamped to 1, while 1.1 is reported. Without the clamp, asin and acos would give
  // NaN for the first.
  const double e = g_CompareEpsilon;
  if (std::isnan(*x) || *x < -1.0 - e || *x > 1.0 + e) {
    Error_Show("%s", report);
    return false;
  }
  if (*x < -1.0) *x = -1.0;
  if (*x > 1.0) *x = 1.0;
  return true;
}

// Reads a number as the argument getter does, with its report held back: the direct-call forms
// report nothing.
double MathQuietReal(RValue* v) {
  const bool suppressed = g_ErrorsSuppressed;
  const bool pending = g_ErrorPending;
  // Both flags are saved and put back, since a held-back report must neither stay suppressed for
  // later code nor leave a pending mark. An error already pending on entry is still pending
  // afterwards.
  g_ErrorsSuppressed = true;
  const double d = QnGetReal(v, 0);
  g_ErrorsSuppressed = suppressed;
  g_ErrorPending = pending;
  return d;
}

// max and min: the winning argument itself (kind, flags, shared payload), ties keeping the
// earlier one; a NaN never wins and a NaN first argument is never replaced. The built-ins read
// their numbers through the getter, which reports a wrong kind with the argument's position; the
// direct-call forms read them quietly.
template <bool kWantMax, bool kQuiet>
void MathExtreme(RValue& result, int count, RValue* (*at)(void*, int), void* list) {
  // With nothing to compare, the answer is the real 0, not undefined.
  if (count <= 0) {
    MathSetReal(result, 0.0);
    return;
  }
  // The getter numbers its reports by position, so the built-ins pass the contiguous list.
  auto number = [&](int i) { return kQuiet ? MathQuietReal(at(list, i)) : QnGetReal(static_cast<RValue*>(list), i); };
  // The first argument is copied before any number is read, and best tracks its numeric value
  // beside it. Strict comparisons below make ties keep the earlier argument and stop NaN from
  // winning: with best at 3, neither another 3 nor NaN replaces it.
  RValue_Free(&result);
  RValue_CopyConstruct(&result, at(list, 0));
  double best = number(0);
  for (int i = 1; i < count; ++i) {
    RValue* v = at(list, i);
    const double d = number(i);
    if (kWantMax ? d > best : d < best) {
      RValue_Free(&result);
      RValue_CopyConstruct(&result, v);
      best = d;
    }
  }
}

// The two accessors go with the two list layouts: a contiguous array of values for the built-ins,
// an array of pointers for the direct calls. The pointer form must be paired with the quiet
// variant, because the reporting one casts the list to a contiguous array.
RValue* MathArgAt(void* list, int i) { return static_cast<RValue*>(list) + i; }
RValue* MathPointerAt(void* list, int i) { return static_cast<RValue**>(list)[i]; }

// Sort order of median: an unordered pair compares as "after" both ways.
int MathMedianCompare(const void* a, const void* b) {
  const double d = *static_cast<const double*>(a) - *static_cast<const double*>(b);
  if (d < 0) return -1;
  if (d == 0) return 0;
  return 1;
}

// modf cuts towards zero, so 3.00005 has the fraction 0.00005 and becomes 3, while 2.99999 has
// 0.99999 and is left alone. Mostly this turns results such as 10 * cos(90 degrees), a tiny
// nonzero float, into zero.
float MathLengthDirSnap(float v) {
  float whole;
  const float fraction = std::modf(v, &whole);
  return std::fabs(fraction) < kLengthDirSnap ? whole : v;
}

// Degrees run anticlockwise on a screen whose y axis points down, so the sign of atan2 is flipped.
// From (0,0) to (1,-1), up and right, atan2 gives -45 and the result is 45; to (1,1) it gives 45
// and the result is 315.
float MathPointDirection(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  // Vertical directions are answered exactly, without the rounding of atan2 and the conversion.
  // Two equal points give 0.
  if (dx == 0.0f) {
    if (dy > 0.0f) return 270.0f;
    if (dy < 0.0f) return 90.0f;
    return 0.0f;
  }
  const float a = std::atan2(dy, dx) * 180.0f / kMathPiF;
  return a <= 0.0f ? -a : 360.0f - a;
}

// The leading decimal integer of a handle's index text, as atoi reads it (C white space, a
// sign, digits) but without the locale and saturating at the int32 range instead of overflowing.
int32_t MathHandleIndex(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  int64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    // Capping at 2^31 on every digit keeps n far from the int64 limit however long the text is.
    // The cap is one above INT32_MAX so that a negative number can still reach INT32_MIN.
    if (n > static_cast<int64_t>(INT32_MAX) + 1) n = static_cast<int64_t>(INT32_MAX) + 1;
  }
  // The sign is applied before the upper limit: 2147483648 comes out as 2147483647, but
  // -2147483648 survives unchanged. Text without digits gives 0, which the caller has to tell
  // apart from a real 0.
  if (negative) n = -n;
  if (n > INT32_MAX) n = INT32_MAX;
  return static_cast<int32_t>(n);
}

int32_t MathDsKindOf(int32_t typeId) {
  switch (typeId) {
    case kRefTypeDsList: return kDsKindList;
    case kRefTypeDsMap: return kDsKindMap;
    case kRefTypeDsGrid: return kDsKindGrid;
    case kRefTypeDsQueue: return kDsKindQueue;
    case kRefTypeDsStack: return kDsKindStack;
    case kRefTypeDsPriority: return kDsKindPriority;
    default: return 0;
  }
}

// Asks the script built-in itself, with a hand-made argument list of a reference and a structure
// kind, so both routes agree on what exists. The answer is tested by its whole 64-bit payload,
// then released.
bool MathDsExists(int32_t typeId, int32_t index) {
  RValue dsArgs[2];
  dsArgs[0].v64 = RefValue_Make(typeId, index);
  dsArgs[0].flags = 0;
  dsArgs[0].kind = VALUE_REF;
  RValue_InitReal(&dsArgs[1], MathDsKindOf(typeId));
  dsArgs[1].flags = 0;
  RValue answer;
  RValue_InitUndefined(&answer);
  answer.flags = 0;
  F_ds_exists(answer, nullptr, nullptr, 2, dsArgs);
  const bool exists = answer.v64 != 0;
  RValue_Free(&answer);
  return exists;
}

}  // namespace

// ---- Handles ---------------------------------------------------------------------------------

bool Handle_Exists(int32_t typeId, int32_t index) {
  // Instances are judged by range alone, with no lookup: the none value passes, and so does an id
  // from 100000 up to the latest one handed out. This must come before the negative test, so that
  // the none value is accepted whatever its sign.
  if (typeId == kRefTypeInstance) {
    return index == kNoOneInstance || (index >= kMathFirstInstanceId && index <= g_InstanceIdCounter);
  }
  // The counts below bound indices from above only; a negative index names nothing.
  if (index < 0) return false;
  // Asset types are checked by asking for a name, with the low 24 bits as the asset kind. Ids in
  // this group beyond the last asset type go on to the switch below.
  if ((typeId & kRefTypeGroupMask) == kRefTypeGroupAssets && typeId <= kRefTypeAssetLast) {
    return Asset_GetName(index, typeId & 0xFFFFFF) != nullptr;
  }
  if ((typeId & kRefTypeGroupMask) == kRefTypeGroupDataStructures) return MathDsExists(typeId, index);
  // The table cases compare against the table's size only, so an index below it counts as existing
  // whether or not its slot is in use. Types not listed accept any index that is not negative.
  switch (typeId) {
    case kRefTypeDbgRef: return index < DebugView_RefCount;
    case kRefTypeParticleSystemInstance: return index < ParticleSystem_Count();
    case kRefTypeParticleType: return index < ParticleType_Count();
    case kRefTypeBuffer: return index < BufferTable_Length();
    case kRefTypeVertexBuffer: return index < VertexBufferTable_Length();
    case kRefTypeVertexFormat: return index < VertexFormatTable_Length();
    case kRefTypeSurface: return index < SurfaceTable_Length();
    case kRefTypeTimeSource: return TimeSource_Exists(index);
    default: return true;
  }
}

// ---- Arithmetic ------------------------------------------------------------------------------

void F_abs(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathSetReal(result, std::fabs(MathArgReal(args, argc, 0)));
}

void F_round(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const double x = MathArgReal(args, argc, 0);
  // NaN and the infinities are handed back unchanged, since they could not survive the integer
  // cast below.
  if (!std::isfinite(x)) {
    MathSetReal(result, x);
    return;
  }
  // nearbyint follows the rounding mode, which is ties-to-even.
  const double r = std::nearbyint(x);
  // The range check has to come before the cast, because converting an out-of-range double to
  // int64_t is undefined behaviour in C++.
  if (r >= kMathTwoPow63 || r < -kMathTwoPow63) {
    MathSetReal(result, 0.0);
    return;
  }
  // With ties going to even, 2.5 becomes 2 and 3.5 becomes 4. The trip through the integer also
  // removes a negative zero, so -0.4 gives plain 0.
  MathSetReal(result, static_cast<double>(static_cast<int64_t>(r)));
}

void F_floor(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathSetReal(result, std::floor(MathArgReal(args, argc, 0)));
}

void F_ceil(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathSetReal(result, std::ceil(MathArgReal(args, argc, 0)));
}

void F_sign(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathSetReal(result, FastMath_sign(MathArgReal(args, argc, 0)));
}

void F_frac(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  double whole;
  // The fraction keeps the sign of the argument: -1.25 gives -0.25.
  MathSetReal(result, std::modf(MathArgReal(args, argc, 0), &whole));
}

void F_sqrt(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  double x = MathArgReal(args, argc, 0);
  // Slightly negative values, no further below zero than the epsilon, are taken as rounding error
  // and become 0 below; anything lower, or NaN, is reported and answers 0.
  if (std::isnan(x) || x < -g_CompareEpsilon) {
    Error_Show("%s", std::isnan(x) ? "Cannot apply sqrt to NaN" : "Cannot apply sqrt to negative number.");
    MathSetReal(result, 0.0);
    return;
  }
  if (x < 0.0) x = 0.0;
  MathSetReal(result, std::sqrt(x));
}

void F_sqr(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const double x = MathArgReal(args, argc, 0);
  MathSetReal(result, x * x);
}

void F_exp(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathSetReal(result, std::exp(MathArgReal(args, argc, 0)));
}

void F_ln(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // There is no domain check like that of sqrt: 0 gives minus infinity and a negative number NaN,
  // without a report. The other logarithms behave the same way.
  MathSetReal(result, std::log(MathArgReal(args, argc, 0)));
}

void F_log2(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // A quotient of natural logarithms, which may miss a whole number by the last bit even for exact
  // powers of two.
  MathSetReal(result, std::log(MathArgReal(args, argc, 0)) / std::log(2.0));
}

void F_log10(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathSetReal(result, std::log10(MathArgReal(args, argc, 0)));
}

void F_logn(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // The base comes first: a base of 2 with a value of 8 gives ln 8 / ln 2, or 3.
  const double n = MathArgReal(args, argc, 0);
  const double x = MathArgReal(args, argc, 1);
  MathSetReal(result, std::log(x) / std::log(n));
}

void F_power(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const double x = MathArgReal(args, argc, 0);
  const double y = MathArgReal(args, argc, 1);
  MathSetReal(result, std::pow(x, y));
}

// ---- Trigonometry ----------------------------------------------------------------------------

void F_sin(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathSetReal(result, std::sin(MathArgReal(args, argc, 0)));
}

void F_cos(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathSetReal(result, std::cos(MathArgReal(args, argc, 0)));
}

void F_tan(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathSetReal(result, std::tan(MathArgReal(args, argc, 0)));
}

void F_arcsin(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // The argument is narrowed to float before the domain check, unlike in arccos and the degree
  // form below, so results agree with those only to single precision.
  double x = static_cast<double>(MathArgFloat(args, argc, 0));
  MathSetReal(result, MathInverseTrigDomain(&x, "Error in function arcsin().") ? std::asin(x) : 0.0);
}

void F_arccos(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  double x = MathArgReal(args, argc, 0);
  MathSetReal(result, MathInverseTrigDomain(&x, "Error in function arccos().") ? std::acos(x) : 0.0);
}

void F_arctan(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathSetReal(result, std::atan(MathArgReal(args, argc, 0)));
}

void F_arctan2(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // The y argument comes first, as in std::atan2; swapping the two reads would mirror the angle.
  const double y = MathArgReal(args, argc, 0);
  const double x = MathArgReal(args, argc, 1);
  MathSetReal(result, std::atan2(y, x));
}

void F_dsin(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathSetReal(result, std::sin(MathArgReal(args, argc, 0) * kMathPi / 180.0));
}

void F_dcos(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathSetReal(result, std::cos(MathArgReal(args, argc, 0) * kMathPi / 180.0));
}

void F_dtan(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathSetReal(result, std::tan(MathArgReal(args, argc, 0) * kMathPi / 180.0));
}

void F_darcsin(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  double x = MathArgReal(args, argc, 0);
  MathSetReal(result, MathInverseTrigDomain(&x, "Error in function arcsin().") ? std::asin(x) * 180.0 / kMathPi : 0.0);
}

void F_darccos(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  double x = MathArgReal(args, argc, 0);
  MathSetReal(result, MathInverseTrigDomain(&x, "Error in function arccos().") ? std::acos(x) * 180.0 / kMathPi : 0.0);
}

void F_darctan(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathSetReal(result, std::atan(MathArgReal(args, argc, 0)) * 180.0 / kMathPi);
}

void F_darctan2(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const double y = MathArgReal(args, argc, 0);
  const double x = MathArgReal(args, argc, 1);
  MathSetReal(result, std::atan2(y, x) * 180.0 / kMathPi);
}

void F_degtorad(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathSetReal(result, FastMath_degtorad(MathArgReal(args, argc, 0)));
}

void F_radtodeg(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathSetReal(result, MathArgReal(args, argc, 0) * 180.0 / kMathPi);
}

// ---- Aggregates ------------------------------------------------------------------------------

void F_min(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathExtreme<false, false>(result, argc, MathArgAt, args);
}

void F_max(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  MathExtreme<true, false>(result, argc, MathArgAt, args);
}

void F_mean(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc <= 0) {
    MathSetReal(result, 0.0);
    return;
  }
  double sum = 0.0;
  for (int i = 0; i < argc; ++i) sum += QnGetReal(args, i);
  MathSetReal(result, sum / argc);
}

void F_median(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc <= 0) {
    MathSetReal(result, 0.0);
    return;
  }
  // A report may throw out of a getter; the vector frees itself then.
  std::vector<double> sorted(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) sorted[i] = QnGetReal(args, i);
  std::qsort(sorted.data(), sorted.size(), sizeof(double), MathMedianCompare);
  // The middle is taken by index, never averaged: for 1, 2, 3 and 4 the index is 2 and the answer
  // is 3, the upper of the two middle values.
  MathSetReal(result, sorted[static_cast<size_t>(argc / 2)]);
}

void F_choose(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc <= 0) {
    MathSetReal(result, 0.0);
    return;
  }
  // The index is used unchecked, so this relies on Random_Int staying below argc. The winner is
  // copied whole, so strings and structs can be chosen too.
  const uint32_t i = Random_Int(argc);
  RValue_Free(&result);
  RValue_CopyConstruct(&result, &args[i]);
}

void F_clamp(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const double x = MathArgReal(args, argc, 0);
  const double lo = MathArgReal(args, argc, 1);
  const double hi = MathArgReal(args, argc, 2);
  MathSetReal(result, FastMath_clamp(x, lo, hi));
}

void F_lerp(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const double a = MathArgReal(args, argc, 0);
  const double b = MathArgReal(args, argc, 1);
  const double t = MathArgReal(args, argc, 2);
  // t is not limited to 0..1, so 0 and 10 with t at 1.5 give 15. Adding a last makes t = 0 return
  // a exactly for finite inputs.
  MathSetReal(result, (b - a) * t + a);
}

// ---- Geometry --------------------------------------------------------------------------------

void F_point_distance(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // Coordinates and the arithmetic are single precision, so whole numbers above 16777216 may
  // already be rounded before the subtraction. The plain dot products further down work in double
  // instead.
  const float x1 = MathArgFloat(args, argc, 0), y1 = MathArgFloat(args, argc, 1);
  const float x2 = MathArgFloat(args, argc, 2), y2 = MathArgFloat(args, argc, 3);
  const float dx = x2 - x1, dy = y2 - y1;
  MathSetReal(result, std::sqrt(dx * dx + dy * dy));
}

void F_point_distance_3d(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const float x1 = MathArgFloat(args, argc, 0), y1 = MathArgFloat(args, argc, 1), z1 = MathArgFloat(args, argc, 2);
  const float x2 = MathArgFloat(args, argc, 3), y2 = MathArgFloat(args, argc, 4), z2 = MathArgFloat(args, argc, 5);
  const float dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
  MathSetReal(result, std::sqrt(dx * dx + dy * dy + dz * dz));
}

void F_point_direction(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const float x1 = MathArgFloat(args, argc, 0), y1 = MathArgFloat(args, argc, 1);
  const float x2 = MathArgFloat(args, argc, 2), y2 = MathArgFloat(args, argc, 3);
  MathSetReal(result, MathPointDirection(x1, y1, x2, y2));
}

void F_lengthdir_x(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const float length = MathArgFloat(args, argc, 0);
  const float direction = MathArgFloat(args, argc, 1);
  MathSetReal(result, FastMath_lengthdir_x(length, direction));
}

void F_lengthdir_y(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const float length = MathArgFloat(args, argc, 0);
  const float direction = MathArgFloat(args, argc, 1);
  MathSetReal(result, FastMath_lengthdir_y(length, direction));
}

void F_dot_product(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const double x1 = MathArgReal(args, argc, 0), y1 = MathArgReal(args, argc, 1);
  const double x2 = MathArgReal(args, argc, 2), y2 = MathArgReal(args, argc, 3);
  MathSetReal(result, x1 * x2 + y1 * y2);
}

void F_dot_product_3d(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const double x1 = MathArgReal(args, argc, 0), y1 = MathArgReal(args, argc, 1), z1 = MathArgReal(args, argc, 2);
  const double x2 = MathArgReal(args, argc, 3), y2 = MathArgReal(args, argc, 4), z2 = MathArgReal(args, argc, 5);
  MathSetReal(result, x1 * x2 + y1 * y2 + z1 * z2);
}

void F_dot_product_normalised(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const float x1 = MathArgFloat(args, argc, 0), y1 = MathArgFloat(args, argc, 1);
  const float x2 = MathArgFloat(args, argc, 2), y2 = MathArgFloat(args, argc, 3);
  const float length1 = std::sqrt(x1 * x1 + y1 * y1);
  const float length2 = std::sqrt(x2 * x2 + y2 * y2);
  // Dividing by both lengths leaves the cosine of the angle between the vectors: (3,0) and (5,0)
  // give 15 / 15, or 1, and perpendicular ones give 0.
  MathSetReal(result, (x1 * x2 + y1 * y2) / (length2 * length1));
}

void F_dot_product_3d_normalised(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const float x1 = MathArgFloat(args, argc, 0), y1 = MathArgFloat(args, argc, 1), z1 = MathArgFloat(args, argc, 2);
  const float x2 = MathArgFloat(args, argc, 3), y2 = MathArgFloat(args, argc, 4), z2 = MathArgFloat(args, argc, 5);
  const float length1 = std::sqrt(x1 * x1 + y1 * y1 + z1 * z1);
  const float length2 = std::sqrt(x2 * x2 + y2 * y2 + z2 * z2);
  MathSetReal(result, (x1 * x2 + y1 * y2 + z1 * z2) / (length2 * length1));
}

void F_angle_difference(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const float a = MathArgFloat(args, argc, 0);
  const float b = MathArgFloat(args, argc, 1);
  // The inner fmod leaves a value between -360 and 360, and adding 540 makes it positive so the
  // outer one lands in 0..360. For 10 and 350: -340, then 200, then 20. Exactly opposite angles
  // give -180, never 180.
  MathSetReal(result, std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f);
}

// ---- Epsilon ---------------------------------------------------------------------------------

void F_math_set_epsilon(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  double e = MathArgReal(args, argc, 0);
  // A value outside 0 to below 1, or NaN, is ignored without a report and the old epsilon stays in
  // force. Zero is accepted but replaced by the smallest allowed epsilon. The new value is global,
  // so it also moves the tolerances of sqrt and the inverse trigonometry here.
  if (std::isnan(e) || e < 0.0 || e >= 1.0) return;
  if (e == 0.0) e = kMathSmallestEpsilon;
  g_CompareEpsilon = e;
}

void F_math_get_epsilon(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  MathSetReal(result, g_CompareEpsilon);
}

// ---- Handles ---------------------------------------------------------------------------------

// Reads "ref <type name> <index or asset name>", the text form of references.
void F_handle_parse(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  const char* text = QnGetString(Function_ArgsAtLeast(args, argc, 1, &pad), 0);
  // Text without the prefix, without a space after the type name, or with an unknown type name
  // leaves the result undefined. A known type always produces a reference, even if its target is
  // missing.
  if (text == nullptr || strncmp(text, kHandlePrefix, kHandlePrefixLength) != 0) return;
  const char* typeStart = text + kHandlePrefixLength;
  const char* typeEnd = strchr(typeStart, ' ');
  if (typeEnd == nullptr) return;

  // Cut into pieces in a copy; a report thrown from a check below frees it on the way out.
  std::string copy(text);
  // The offsets found in the original text are reused in the copy. The two terminators written
  // below split it into type name and index text, and anything after a further space is dropped.
  char* typeName = copy.data() + (typeStart - text);
  typeName[typeEnd - typeStart] = '\0';
  char* rest = typeName + (typeEnd - typeStart) + 1;
  char* restEnd = strchr(rest, ' ');
  if (restEnd != nullptr) *restEnd = '\0';

  const int32_t type = RefType_FromName(typeName);
  if (type == -1) return;
  int32_t n = MathHandleIndex(rest);
  const bool numeric = (*rest >= '0' && *rest <= '9') || *rest == '+' || *rest == '-';
  // A zero index is ambiguous, so the first character decides: "0" is a number and stays index 0,
  // while a word in an asset type is looked up by name. Other groups have no names to look up, so
  // a word there remains 0.
  if (n == 0 && !numeric && (type & kRefTypeGroupMask) == kRefTypeGroupAssets) {
    int32_t kind = -1;
    n = Asset_FindByName(rest, &kind);
  }
  // A missing target keeps its type but gets the type's own empty index, the none value for
  // instances and -1 for the rest.
  const int32_t missing = type == kRefTypeInstance ? kNoOneInstance : -1;
  const int64_t payload = RefValue_Make(type, Handle_Exists(type, n) ? n : missing);
  RValue_Free(&result);
  result.v64 = payload;
  result.flags = 0;
  result.kind = VALUE_REF;
}

void F_is_handle(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // Only the kind is examined, so a reference to something that no longer exists still answers
  // true. No argument gives false.
  RValue_SetBool(&result, argc > 0 && RValue_Kind(&args[0]) == VALUE_REF);
}

// ---- Direct-call forms -----------------------------------------------------------------------

double FastMath_abs(double x) { return std::fabs(x); }

double FastMath_clamp(double x, double lo, double hi) {
  // The lower bound is applied first and the upper last, so when the bounds are crossed the upper
  // one wins: 5 with bounds 10 and 0 becomes 10, then 0. A NaN x fails both tests and comes back
  // as NaN.
  const double m = lo > x ? lo : x;
  return hi < m ? hi : m;
}

double FastMath_sin(double x) { return std::sin(x); }
double FastMath_cos(double x) { return std::cos(x); }
double FastMath_degtorad(double x) { return x * kMathPi / 180.0; }

double FastMath_sign(double x) {
  // NaN counts as negative here, and both zeros give 0. The sign built-in goes through this
  // function, so scripts see the same rule.
  if (x < 0.0 || std::isnan(x)) return -1.0;
  return x == 0.0 ? 0.0 : 1.0;
}

float FastMath_lengthdir_x(float length, float direction) {
  return MathLengthDirSnap(std::cos(direction * kMathPiF / 180.0f) * length);
}

float FastMath_lengthdir_y(float length, float direction) {
  // The product is negated because y grows downwards: a length of 10 at 90 degrees gives -10,
  // which is up. It matches the angles made by the point direction helper.
  return MathLengthDirSnap(-(std::sin(direction * kMathPiF / 180.0f) * length));
}

float FastMath_point_direction(float x1, float y1, float x2, float y2) { return MathPointDirection(x1, y1, x2, y2); }

// The result must already hold a valid value, since it is freed before being overwritten. The same
// pointer is returned for use within an expression, and a count of 0 leaves the real 0 in it.
RValue* FastMath_max(RValue* result, int32_t count, RValue** values) {
  MathExtreme<true, true>(*result, count, MathPointerAt, values);
  return result;
}

RValue* FastMath_min(RValue* result, int32_t count, RValue** values) {
  MathExtreme<false, true>(*result, count, MathPointerAt, values);
  return result;
}
