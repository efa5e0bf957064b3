// Function_Math: the numeric built-ins of scripts (arithmetic, rounding, logarithms and powers,
// trigonometry in radians and degrees, aggregates over any number of arguments, plane and space
// geometry, the comparison epsilon), the parsing and testing of handles, and the direct-call
// forms that compiled scripts call with plain numbers.
//
// Owns: nothing but code; the comparison epsilon it writes belongs to RValue_Convert.
// Does not: enforce argument counts (missing arguments read as undefined and are reported by the
// getters), or draw random numbers except through the one generator (`choose`).
// The geometry built-ins marked single precision compute in float on purpose: their results, and
// those of the direct-call forms, are the float results widened to double.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"

// pi for degree conversions in double, and the float nearest pi for the single-precision forms.
constexpr double kMathPi = 3.141592653589793;
constexpr float kMathPiF = 3.1415927f;
// math_set_epsilon(0) stores this instead, so that equality never becomes exact.
constexpr double kMathSmallestEpsilon = 1e-11;

// ---- Handles ---------------------------------------------------------------------------------

// Whether the reference {type id, index} names something that exists. Negative indices name
// nothing, except -4 for instances (the no-one reference).
bool Handle_Exists(int32_t typeId, int32_t index);

// ---- Built-ins -------------------------------------------------------------------------------

#define VL_MATH_BUILTIN(name) \
  void F_##name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)

VL_MATH_BUILTIN(abs);
VL_MATH_BUILTIN(round);
VL_MATH_BUILTIN(floor);
VL_MATH_BUILTIN(ceil);
VL_MATH_BUILTIN(sign);
VL_MATH_BUILTIN(frac);
VL_MATH_BUILTIN(sqrt);
VL_MATH_BUILTIN(sqr);
VL_MATH_BUILTIN(exp);
VL_MATH_BUILTIN(ln);
VL_MATH_BUILTIN(log2);
VL_MATH_BUILTIN(log10);
VL_MATH_BUILTIN(sin);
VL_MATH_BUILTIN(cos);
VL_MATH_BUILTIN(tan);
VL_MATH_BUILTIN(arcsin);
VL_MATH_BUILTIN(arccos);
VL_MATH_BUILTIN(arctan);
VL_MATH_BUILTIN(arctan2);
VL_MATH_BUILTIN(dsin);
VL_MATH_BUILTIN(dcos);
VL_MATH_BUILTIN(dtan);
VL_MATH_BUILTIN(darcsin);
VL_MATH_BUILTIN(darccos);
VL_MATH_BUILTIN(darctan);
VL_MATH_BUILTIN(darctan2);
VL_MATH_BUILTIN(degtorad);
VL_MATH_BUILTIN(radtodeg);
VL_MATH_BUILTIN(power);
VL_MATH_BUILTIN(logn);
VL_MATH_BUILTIN(min);
VL_MATH_BUILTIN(max);
VL_MATH_BUILTIN(mean);
VL_MATH_BUILTIN(median);
VL_MATH_BUILTIN(choose);
VL_MATH_BUILTIN(clamp);
VL_MATH_BUILTIN(lerp);
VL_MATH_BUILTIN(point_distance);
VL_MATH_BUILTIN(point_direction);
VL_MATH_BUILTIN(lengthdir_x);
VL_MATH_BUILTIN(lengthdir_y);
VL_MATH_BUILTIN(point_distance_3d);
VL_MATH_BUILTIN(dot_product);
VL_MATH_BUILTIN(dot_product_normalised);
VL_MATH_BUILTIN(dot_product_3d);
VL_MATH_BUILTIN(dot_product_3d_normalised);
VL_MATH_BUILTIN(math_set_epsilon);
VL_MATH_BUILTIN(math_get_epsilon);
VL_MATH_BUILTIN(angle_difference);
VL_MATH_BUILTIN(handle_parse);
VL_MATH_BUILTIN(is_handle);

#undef VL_MATH_BUILTIN

// ---- Direct-call forms (no argument checks, no reports; same results as the built-ins) -------

double FastMath_abs(double x);
double FastMath_clamp(double x, double lo, double hi);
double FastMath_sin(double x);
double FastMath_cos(double x);
double FastMath_degtorad(double x);
double FastMath_sign(double x);
float FastMath_lengthdir_x(float length, float direction);
float FastMath_lengthdir_y(float length, float direction);
float FastMath_point_direction(float x1, float y1, float x2, float y2);
// result holds no value on entry or a value it releases; values are count pointers.
RValue* FastMath_max(RValue* result, int32_t count, RValue** values);
RValue* FastMath_min(RValue* result, int32_t count, RValue** values);
