// Miscellaneous built-ins through the built-in call path compiled code takes. Every benchmark
// reports nanoseconds per call (Google Benchmark's time column, unit ns).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Gif.h"
#include "Files/Function/Function_Misc.h"

namespace {

constexpr int kStructMembers = 20;
constexpr int kClonedStructs = 1000;

int32_t BenchMiscIndex(const char* name) {
  if (Function_FindBuiltIn("variable_struct_get") < 0) {
    Method_InstallServices();
    Misc_RegisterFunctions();
  }
  return Function_FindBuiltIn(name);
}

QnObjectBase* BenchMisc_Struct(int members) {
  RValue v;
  RValue_InitUndefined(&v);
  JS_NewStructObject(&v);
  for (int i = 0; i < members; ++i) v.pObj->AddRealByName(("member" + std::to_string(i)).c_str(), i, 7);
  return v.pObj;
}

// variable_struct_get (range 0) or variable_struct_set (range 1) of one member of a 20-member
// struct, the name passed as a string as compiled code passes it.
void BM_VariableStructByName(benchmark::State& state) {
  const bool set = state.range(0) == 1;
  const int32_t index = BenchMiscIndex(set ? "variable_struct_set" : "variable_struct_get");
  RValue target;
  RValue_InitObject(&target, BenchMisc_Struct(kStructMembers));
  RValue name;
  RValue_InitStringCopy(&name, "member13");
  RValue value;
  RValue_InitReal(&value, 7);
  RValue* args[3] = {&target, &name, &value};
  RValue result;
  RValue_InitUndefined(&result);
  for (auto _ : state) {
    Function_CallByIndex(nullptr, nullptr, result, set ? 3 : 2, index, args);
    benchmark::DoNotOptimize(result.val);
  }
  RValue_Free(&name);
  state.SetLabel(set ? "variable_struct_set, ns per call" : "variable_struct_get, ns per call");
}
BENCHMARK(BM_VariableStructByName)->Arg(0)->Arg(1);

// variable_clone of an array of 1,000 structs of three numbers each, at the default depth.
void BM_VariableCloneArrayOfStructs(benchmark::State& state) {
  const int32_t index = BenchMiscIndex("variable_clone");
  RValue array;
  array.flags = 0;
  array.kind = VALUE_ARRAY;
  array.pRefArray = Array_Create();
  for (int i = 0; i < kClonedStructs; ++i) {
    RValue s;
    RValue_InitObject(&s, BenchMisc_Struct(3));
    Array_SetElement(&array, &s, nullptr, i);
  }
  RValue* args[1] = {&array};
  RValue result;
  RValue_InitUndefined(&result);
  for (auto _ : state) {
    Function_CallByIndex(nullptr, nullptr, result, 1, index, args);
    benchmark::DoNotOptimize(result.pRefArray);
  }
  RValue_Free(&result);
  RValue_Free(&array);
  state.SetLabel("variable_clone of 1000 small structs, ns per call");
}
BENCHMARK(BM_VariableCloneArrayOfStructs);

}  // namespace

// GIF frames: colour reduction of a 640 x 480 frame (read-back excluded), ms per frame. The
// quantiser learns a palette and maps every pixel; the fixed palette only maps.
std::vector<uint32_t> BenchGif_Frame() {
  std::vector<uint32_t> pixels(640 * 480);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t x = static_cast<uint32_t>(i % 640), y = static_cast<uint32_t>(i / 640);
    pixels[i] = ((x * 255 / 639) << 16) | ((y * 255 / 479) << 8) | ((x ^ y) & 0xFF);
  }
  return pixels;
}

void BM_GifQuantiseFrame(benchmark::State& state) {
  const std::vector<uint32_t> pixels = BenchGif_Frame();
  std::vector<uint8_t> raster(pixels.size());
  auto* quantiser = new GifQuantiser();
  for (auto _ : state) {
    quantiser->Learn(pixels.data(), static_cast<int32_t>(pixels.size()));
    quantiser->MapFrame(pixels.data(), pixels.size(), raster.data());
    benchmark::DoNotOptimize(raster.data());
  }
  delete quantiser;
}
BENCHMARK(BM_GifQuantiseFrame)->Unit(benchmark::kMillisecond);

void BM_GifFixedPaletteFrame(benchmark::State& state) {
  const std::vector<uint32_t> pixels = BenchGif_Frame();
  std::vector<uint8_t> raster(pixels.size());
  for (auto _ : state) {
    for (size_t i = 0; i < pixels.size(); ++i) {
      const uint32_t p = pixels[i];
      raster[i] = static_cast<uint8_t>(Gif_FixedPaletteIndex((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
    }
    benchmark::DoNotOptimize(raster.data());
  }
}
BENCHMARK(BM_GifFixedPaletteFrame)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
