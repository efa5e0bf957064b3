// Layer script and effect values: what a script setter accepts and reports, and the collector
// proxy that keeps a layer's object values alive until the layer goes.
#include <gtest/gtest.h>

#include "gc/GCFixture.h"
#include "Files/Code/Code_Error.h"
#include "Files/Room/Room.h"

namespace {

class LayerScriptsTest : public GCFixture {
 protected:
  void SetUp() override {
    GCFixture::SetUp();
    CLayerManager::Init();
    Error_ClearLast();
    layer_ = CLayerManager::AddLayer(&room_, 0, "L", kLayerTypeRoom);
  }
  void TearDown() override {
    CLayerManager::CleanUpRoomLayers(&room_);
    Error_ClearLast();
    GCFixture::TearDown();
  }
  CRoom room_;
  CLayer* layer_ = nullptr;
};

TEST_F(LayerScriptsTest, SettersReportWhatIsNoScriptAndStoreItAllTheSame) {
  struct Case {
    const char* what;
    bool begin;
    bool reported;
  };
  RValue number;
  RValue_InitReal(&number, 3);
  RValue text;
  RValue_InitStringCopy(&text, "not a script");
  for (const Case& c : {Case{"number", true, false}, Case{"text", true, true}, Case{"text", false, true}}) {
    Error_ClearLast();
    const RValue* value = c.reported ? &text : &number;
    if (c.begin) layer_->SetBeginScript(value); else layer_->SetEndScript(value);
    const std::string expected = c.begin ? "layer_script_begin :: invalid script reference" : "layer_script_end :: invalid script reference";
    EXPECT_EQ(Error_LastMessage().find(expected) != std::string::npos, c.reported) << c.what << " " << Error_LastMessage();
    const RValue& stored = c.begin ? layer_->beginScript : layer_->endScript;
    EXPECT_EQ(RValue_Kind(&stored), RValue_Kind(value)) << c.what;
  }
  EXPECT_TRUE(layer_->HasBeginScript() == false);  // a text names no script
  layer_->SetBeginScript(&number);
  EXPECT_TRUE(layer_->HasBeginScript());
  EXPECT_EQ(layer_->gc_proxy, nullptr);  // plain values need no proxy
  RValue_Free(&text);
}

TEST_F(LayerScriptsTest, ProxyKeepsTheEffectStructUntilTheLayerGoes) {
  QnObjectBase* effect = NewStruct();
  RValue fx;
  RValue_InitObject(&fx, effect);
  Layer_SetFX(layer_, &fx);
  Layer_GCProxy* proxy = layer_->gc_proxy;
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->layer, layer_);
  // Requested full collections, as gc_collect makes. An automatic step (GC_Collect(-1)) works to a
  // time budget and may leave its cycle in progress; a cycle that took the proxy as a root before
  // the layer went would then end in the next step and keep the proxy past it. A budget no step
  // can keep shows that the full collections do not lean on the steps' timing.
  g_GCTargetFrameTime = 0;
  auto collect = [] {
    GC_Collect(kGCOldestGeneration);
    GC_WaitForThread();
    GC_DrainDeferredFrees();
  };
  collect();
  // A collection may compact the object table, so the slots are read after it.
  const int32_t effectSlot = effect->tableSlot;
  const int32_t proxySlot = proxy->tableSlot;
  EXPECT_EQ(g_GCObjectTable.slots[effectSlot], effect) << "the layer's struct survives a collection";
  EXPECT_EQ(g_GCObjectTable.slots[proxySlot], proxy);
  EXPECT_EQ(RValue_Kind(&layer_->effect), static_cast<uint32_t>(VALUE_OBJECT));

  CLayerManager::DestroyLayer(&room_, layer_->id);
  layer_ = nullptr;
  collect();
  EXPECT_NE(g_GCObjectTable.slots[effectSlot], effect) << "the struct goes with the layer";
  EXPECT_NE(g_GCObjectTable.slots[proxySlot], proxy) << "and so does the proxy";
}

}  // namespace
