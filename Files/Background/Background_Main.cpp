// Background_Main: the background table (see the header).
#include "Files/Background/Background_Main.h"

#include <algorithm>

namespace {

struct BackgroundTable {
  CBackground* const* records = nullptr;
  int32_t count = 0;
};

BackgroundTable g_Backgrounds;

}  // namespace

CBackground* Background_Data(int32_t index) {
  if (index < 0 || index >= g_Backgrounds.count || g_Backgrounds.records == nullptr) return nullptr;
  return g_Backgrounds.records[index];
}

bool Background_Exists(int32_t index) { return Background_Data(index) != nullptr; }

void Background_SetTable(CBackground* const* records, int32_t count) {
  g_Backgrounds.records = count > 0 ? records : nullptr;
  g_Backgrounds.count = std::max(0, count);
}
