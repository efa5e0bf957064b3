// The memory, texture, texture-group and flex-panel windows.
#include <json-c/json.h>
#include <yoga/Yoga.h>

#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/UI/FlexNode.h"
#include "OverlayTestKit.h"

namespace {

using OverlayWindows = OverlayTest;

TEST_F(OverlayWindows, MemoryHistoriesHoldAtMost999Samples) {
  auto* memory = static_cast<VLMemoryView*>(DebugOverlay_FindWindow(kOverlayBitMemory));
  if (memory == nullptr) {
    DebugOverlay_CreateWindows();
    memory = static_cast<VLMemoryView*>(DebugOverlay_FindWindow(kOverlayBitMemory));
  }
  ASSERT_NE(memory, nullptr);
  for (int i = 0; i < 1200; ++i) memory->Sample();
  EXPECT_EQ(memory->allocatedHistory.size(), 999u);
  EXPECT_EQ(memory->freeHistory.size(), 999u);
  EXPECT_EQ(memory->touchedHistory.size(), 999u);
  EXPECT_EQ(memory->collectedHistory.size(), 999u);
  // Drawn, the window advances its frame counter and keeps the limit.
  ShowOverlay(kOverlayBitMemory);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(memory->allocatedHistory.size(), 999u);
  EXPECT_EQ(memory->frameCounter, 3);
}

TEST_F(OverlayWindows, TextureShowsAtHalfTheNextPowerOfTwo) {
  struct Case {
    float width;
    int32_t shown;
  } cases[] = {{512, 256}, {513, 512}, {100, 64}, {1, 0}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(TextureView_DisplayWidth(c.width), c.shown) << c.width;
}

TEST_F(OverlayWindows, DefaultTextureGroupIsNeverListed) {
  int32_t first = -1, second = -1;
  TextureGroupRecord* hidden = TextureGroup_Add(&first);
  ASSERT_NE(hidden, nullptr);
  hidden->name = "__QN__Default";  // compared without case
  hidden->in_use = 1;
  TextureGroupRecord* level = TextureGroup_Add(&second);
  ASSERT_NE(level, nullptr);
  level->name = "level1";
  level->in_use = 1;
  EXPECT_FALSE(TextureGroupView_Lists(first));
  EXPECT_TRUE(TextureGroupView_Lists(second));
  level->in_use = 0;
  EXPECT_FALSE(TextureGroupView_Lists(second));
  TextureGroup_Delete(second);
  TextureGroup_Delete(first);
  // What a row offers by status: 1 Load, 2 Unload, 0 neither.
  const int32_t offers[] = {1, 0, 2, 2, 0};
  for (int32_t status = 0; status < 5; ++status) EXPECT_EQ(TextureGroupView_Action(status), offers[status]) << status;
}

TEST_F(OverlayWindows, FlexPanelShowsTheParserErrorThenOk) {
  VLFlexPanelView view;
  view.Apply();
  EXPECT_EQ(view.errorText, nullptr);  // the starting document lays out
  ASSERT_NE(view.Root(), nullptr);
  FlexNode_CalculateLayout(view.Root(), 1920, 1080, YGDirectionLTR);
  EXPECT_EQ(YGNodeLayoutGetWidth(view.Root()), 250.0f);
  snprintf(view.source, kFlexSourceBytes, "{ \"width\": 100, ");
  view.Apply();
  ASSERT_NE(view.errorText, nullptr);
  EXPECT_STREQ(view.errorText, json_tokener_error_desc(json_tokener_error_parse_eof));
  snprintf(view.source, kFlexSourceBytes, "{ \"width\": 100 }");
  view.Apply();
  EXPECT_EQ(view.errorText, nullptr);
  FlexNode_CalculateLayout(view.Root(), 1920, 1080, YGDirectionLTR);
  EXPECT_EQ(YGNodeLayoutGetWidth(view.Root()), 100.0f);
}

// The view's root is a node of the shared table, which others may free under it: a script's
// flexpanel_delete_node given the root's index, and the node table's release at a game's end, which
// comes before the overlay's. The view then starts a new root, and its end frees nothing twice.
TEST_F(OverlayWindows, FlexPanelOutlivesItsRootNode) {
  const struct {
    const char* how;
    void (*free)(VLFlexPanelView&);
  } cases[] = {
      {"deleted by index", [](VLFlexPanelView& v) { FlexNode_Delete(FlexNode_FromIndex(v.rootIndex), true); }},
      {"game end", [](VLFlexPanelView&) { FlexNode_DeleteAll(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    auto* view = new VLFlexPanelView();
    view->Apply();
    ASSERT_NE(view->Root(), nullptr);
    c.free(*view);
    EXPECT_EQ(view->Root(), nullptr);
    view->Apply();
    ASSERT_NE(view->Root(), nullptr);
    EXPECT_EQ(view->errorText, nullptr);
    FlexNode_CalculateLayout(view->Root(), 1920, 1080, YGDirectionLTR);
    EXPECT_EQ(YGNodeLayoutGetWidth(view->Root()), 250.0f);
    c.free(*view);
    delete view;
  }
  EXPECT_EQ(FlexNode_LiveCount(), 0);
}

TEST_F(OverlayWindows, EveryWindowDrawsOpenAndCollapsed) {
  const uint32_t all = kOverlayBitFps | kOverlayBitLog | kOverlayBitAudio | kOverlayBitTextureGroups |
                       kOverlayBitDebugView | kOverlayBitMemory | kOverlayBitTexture | kOverlayBitFlexPanel;
  ShowOverlay(all);
  for (int i = 0; i < 8; ++i) Frame();
  g_Misc.debugOverlayCollapsed = all;
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(g_Misc.debugOverlayFlags, kOverlayBitShown | all);
  EXPECT_EQ(g_Misc.debugOverlayCollapsed, all);
}

}  // namespace
