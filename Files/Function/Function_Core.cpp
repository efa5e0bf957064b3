// Function_Core: the registration of the core built-ins (see the header).
#include "Files/Function/Function_Core.h"

#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Method.h"
#include "Files/Function/Function_Random.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Type.h"

namespace {

// Registration order. Where two names share one body (array_length and array_length_1d,
// randomize and randomise, the two spellings of the normalised dot products) both rows name it.
// The counts are the registered ones, also where a body reads more or fewer arguments
// (angle_difference reads two; the string_trim family accepts one or two).
const CoreFunctionRow kCoreFunctionRows[] = {
    // Type tests
    {"is_bool", F_is_bool, 1},
    {"is_real", F_is_real, 1},
    {"is_numeric", F_is_numeric, 1},
    {"is_string", F_is_string, 1},
    {"is_array", F_is_array, 1},
    {"is_undefined", F_is_undefined, 1},
    {"is_int32", F_is_int32, 1},
    {"is_int64", F_is_int64, 1},
    {"is_ptr", F_is_ptr, 1},
    {"is_struct", F_is_struct, 1},
    {"is_callable", F_is_callable, 1},
    {"is_handle", F_is_handle, 1},
    // Methods
    {"method", F_method, 2},
    {"method_get_index", F_method_get_index, 1},
    {"method_get_self", F_method_get_self, 1},
    {"method_call", F_method_call, -1},
    {"is_method", F_is_method, 1},
    // Numeric and type tests
    {"is_nan", F_is_nan, 1},
    {"is_infinity", F_is_infinity, 1},
    {"typeof", F_typeof, 1},
    {"instanceof", F_instanceof, 1},
    {"is_instanceof", F_is_instanceof, 2},
    // Arrays
    {"array_length", F_array_length, 1},
    {"array_length_1d", F_array_length, 1},
    {"array_length_2d", F_array_length_2d, 2},
    {"array_height_2d", F_array_height_2d, 1},
    {"@@array_get@@", F_array_get_internal, 2},
    {"array_get", F_array_get, 2},
    {"array_set", F_array_set, 3},
    {"array_set_pre", F_array_set_pre, 3},
    {"array_set_post", F_array_set_post, 3},
    {"@@array_get_2D@@", F_array_get_2D_internal, 2},
    {"array_set_2D", F_array_set_2D, 3},
    {"array_set_2D_pre", F_array_set_2D_pre, 3},
    {"array_set_2D_post", F_array_set_2D_post, 3},
    {"array_equals", F_array_equals, 2},
    {"array_create", F_array_create, -1},
    {"array_copy", F_array_copy, 5},
    {"array_resize", F_array_resize, 2},
    {"array_push", F_array_push, -1},
    {"array_pop", F_array_pop, 1},
    {"array_shift", F_array_shift, 1},
    {"array_insert", F_array_insert, -1},
    {"array_delete", F_array_delete, 3},
    {"array_sort", F_array_sort, 2},
    {"array_shuffle", F_array_shuffle, -1},
    {"array_shuffle_ext", F_array_shuffle_ext, -1},
    {"array_first", F_array_first, 1},
    {"array_last", F_array_last, 1},
    {"array_create_ext", F_array_create_ext, 2},
    {"array_find_index", F_array_find_index, -1},
    {"array_get_index", F_array_get_index, -1},
    {"array_contains", F_array_contains, -1},
    {"array_contains_ext", F_array_contains_ext, -1},
    {"array_any", F_array_any, -1},
    {"array_all", F_array_all, -1},
    {"array_foreach", F_array_foreach, -1},
    {"array_reduce", F_array_reduce, -1},
    {"array_filter", F_array_filter, -1},
    {"array_filter_ext", F_array_filter_ext, -1},
    {"array_map", F_array_map, -1},
    {"array_map_ext", F_array_map_ext, -1},
    {"array_copy_while", F_array_copy_while, -1},
    {"array_unique", F_array_unique, -1},
    {"array_unique_ext", F_array_unique_ext, -1},
    {"array_reverse", F_array_reverse, -1},
    {"array_reverse_ext", F_array_reverse_ext, -1},
    {"array_concat", F_array_concat, -1},
    {"array_union", F_array_union, -1},
    {"array_intersection", F_array_intersection, -1},
    {"@@array_set_owner@@", F_array_set_owner, 1},
    // Random numbers
    {"random", F_random, 1},
    {"random_range", F_random_range, 2},
    {"irandom", F_irandom, 1},
    {"irandom_range", F_irandom_range, 2},
    {"random_set_seed", F_random_set_seed, 1},
    {"random_get_seed", F_random_get_seed, 0},
    {"randomize", F_randomize, 0},
    {"randomise", F_randomize, 0},
    // Arithmetic and trigonometry
    {"abs", F_abs, 1},
    {"round", F_round, 1},
    {"floor", F_floor, 1},
    {"ceil", F_ceil, 1},
    {"sign", F_sign, 1},
    {"frac", F_frac, 1},
    {"sqrt", F_sqrt, 1},
    {"sqr", F_sqr, 1},
    {"exp", F_exp, 1},
    {"ln", F_ln, 1},
    {"log2", F_log2, 1},
    {"log10", F_log10, 1},
    {"sin", F_sin, 1},
    {"cos", F_cos, 1},
    {"tan", F_tan, 1},
    {"arcsin", F_arcsin, 1},
    {"arccos", F_arccos, 1},
    {"arctan", F_arctan, 1},
    {"arctan2", F_arctan2, 2},
    {"dsin", F_dsin, 1},
    {"dcos", F_dcos, 1},
    {"dtan", F_dtan, 1},
    {"darcsin", F_darcsin, 1},
    {"darccos", F_darccos, 1},
    {"darctan", F_darctan, 1},
    {"darctan2", F_darctan2, 2},
    {"degtorad", F_degtorad, 1},
    {"radtodeg", F_radtodeg, 1},
    {"power", F_power, 2},
    {"logn", F_logn, 2},
    {"min", F_min, -1},
    {"max", F_max, -1},
    {"mean", F_mean, -1},
    {"median", F_median, -1},
    {"choose", F_choose, -1},
    {"clamp", F_clamp, 3},
    {"lerp", F_lerp, 3},
    // Conversions
    {"real", F_real, 1},
    {"bool", F_bool, 1},
    {"string", F_string, -1},
    {"@@string@@", F_string_noescape, -1},
    {"int64", F_int64, 1},
    {"ptr", F_ptr, 1},
    {"handle_parse", F_handle_parse, 1},
    // Strings
    {"string_format", F_string_format, 3},
    {"chr", F_chr, 1},
    {"ansi_char", F_ansi_char, 1},
    {"ord", F_ord, 1},
    {"string_length", F_string_length, 1},
    {"string_pos", F_string_pos, 2},
    {"string_pos_ext", F_string_pos_ext, 3},
    {"string_last_pos", F_string_last_pos, 2},
    {"string_last_pos_ext", F_string_last_pos_ext, 3},
    {"string_copy", F_string_copy, 3},
    {"string_char_at", F_string_char_at, 2},
    {"string_ord_at", F_string_ord_at, 2},
    {"string_byte_length", F_string_byte_length, 1},
    {"string_byte_at", F_string_byte_at, 2},
    {"string_set_byte_at", F_string_set_byte_at, 3},
    {"string_delete", F_string_delete, 3},
    {"string_insert", F_string_insert, 3},
    {"string_lower", F_string_lower, 1},
    {"string_upper", F_string_upper, 1},
    {"string_repeat", F_string_repeat, 2},
    {"string_letters", F_string_letters, 1},
    {"string_digits", F_string_digits, 1},
    {"string_lettersdigits", F_string_lettersdigits, 1},
    {"string_replace", F_string_replace, 3},
    {"string_replace_all", F_string_replace_all, 3},
    {"string_count", F_string_count, 2},
    {"string_hash_to_newline", F_string_hash_to_newline, 1},
    {"string_ext", F_string_ext, 2},
    {"string_trim_start", F_string_trim_start, 1},
    {"string_trim_end", F_string_trim_end, 1},
    {"string_trim", F_string_trim, 1},
    {"string_starts_with", F_string_starts_with, 2},
    {"string_ends_with", F_string_ends_with, 2},
    {"string_split", F_string_split, -1},
    {"string_split_ext", F_string_split_ext, -1},
    {"string_join", F_string_join, -1},
    {"string_join_ext", F_string_join_ext, -1},
    {"string_concat", F_string_concat, -1},
    {"string_concat_ext", F_string_concat_ext, -1},
    {"string_foreach", F_string_foreach, -1},
    // Plane and space geometry
    {"point_distance", F_point_distance, 4},
    {"point_direction", F_point_direction, 4},
    {"lengthdir_x", F_lengthdir_x, 2},
    {"lengthdir_y", F_lengthdir_y, 2},
    {"point_distance_3d", F_point_distance_3d, 6},
    {"dot_product", F_dot_product, 4},
    {"dot_product_normalised", F_dot_product_normalised, 4},
    {"dot_product_normalized", F_dot_product_normalised, 4},
    {"dot_product_3d", F_dot_product_3d, 6},
    {"dot_product_3d_normalised", F_dot_product_3d_normalised, 6},
    {"dot_product_3d_normalized", F_dot_product_3d_normalised, 6},
    // Epsilon and angles
    {"math_set_epsilon", F_math_set_epsilon, 1},
    {"math_get_epsilon", F_math_get_epsilon, 0},
    {"angle_difference", F_angle_difference, 1},
    // Weak references
    {"weak_ref_create", F_weak_ref_create, 1},
    {"weak_ref_alive", F_weak_ref_alive, 1},
    {"weak_ref_any_alive", F_weak_ref_any_alive, -1},
};
// The table and the constant in the header are kept in step here: a row added or removed without
// changing kCoreFunctionRowCount stops the build. Only the number is compared, so a name entered
// twice in place of another, or a row paired with the wrong body, still compiles and has to be
// caught by reading the table.
static_assert(sizeof kCoreFunctionRows / sizeof kCoreFunctionRows[0] == kCoreFunctionRowCount,
              "every core built-in has its row");

}  // namespace

// Gives other files a read-only look at the table, which has internal linkage and can't be named
// from outside. The return value is a bare pointer with no end marker, so a caller must stop after
// kCoreFunctionRowCount rows. The array is static: it stays valid for the whole run and must not
// be freed.
const CoreFunctionRow* Core_FunctionRows() { return kCoreFunctionRows; }

// Walks the table once from top to bottom and hands each row to Function_Add, so the order of the
// rows is the order of registration. On the way it picks two bodies out by name and stores them in
// globals, which lets other code call them without a look-up by name. Moving a row therefore
// changes the registration order, but not which body the globals receive.
int32_t Math_RegisterFunctions() {
  // Counts rows, not distinct bodies: array_length and array_length_1d share F_array_length and
  // still add two.
  int32_t registered = 0;
  // Taken by reference because the rows are constant and only read; no row is skipped and the loop
  // has no early exit.
  for (const CoreFunctionRow& row : kCoreFunctionRows) {
    // The count goes through as written in the row, so clamp is recorded with 3 and min with -1,
    // which stands for any number. The name is a string literal with static lifetime, so the
    // pointer passed here never dangles.
    Function_Add(row.name, row.function, row.argCount);
    // The whole name must match, so neither "@@string@@" nor "string_format" is taken for it.
    // Reading the body from the row, instead of naming F_string again, keeps the global and the
    // registered built-in the same function even if the row is given another body. Renaming the
    // row would leave g_StringFunction unset by this loop.
    if (strcmp(row.name, "string") == 0) g_StringFunction = row.function;
    // Same exact match as above, for the one row called "method"; "method_call" and
    // "method_get_self" compare as different. g_MethodBuiltin is assigned only when the loop
    // reaches that row, so code that uses it must run after registration.
    if (strcmp(row.name, "method") == 0) g_MethodBuiltin = row.function;
    // Goes up once for each row passed to Function_Add, whose own outcome isn't consulted.
    ++registered;
  }
  // With one step per row and the table length fixed by the assertion, this equals
  // kCoreFunctionRowCount, 180 at present.
  return registered;
}
