// Shared fixture of the asset tests: a game file with objects (and whatever chunks a test adds)
// loaded through both passes, the resource family registered, and built-ins called by name.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Function/Function_Resource.h"
#include "Files/Sprite/Asset_Lookup.h"
#include "Files/Sprite/Asset_Tags.h"
#include "builtins/BuiltinTestKit.h"
#include "instances/InstanceTestKit.h"

namespace assets_test {

using instances_test::Obj;
using instances_test::ObjectList;

class AssetTest : public instances_test::InstancesTest {
 protected:
  static void SetUpTestSuite() {
    if (Function_FindBuiltIn("asset_get_type") < 0) Function_Resource_Init();
  }
  void SetUp() override {
    InstancesTest::SetUp();
    TagManager_Reset();
  }
  void TearDown() override {
    for (int32_t k = 0; k < kAssetKindCount; ++k) Asset_SetNames(k, nullptr, 0);
    TagManager_Reset();
    InstancesTest::TearDown();
  }

  // GEN8, CODE and OBJT, then whatever `more` adds, loaded through both passes.
  bool LoadWith(const ObjectList& objects, const std::function<void(gamefile::GameFileWriter&)>& more) {
    gamefile::GameFileWriter w;
    gamefile::Gen8Header h;
    h.version = 17;
    gamefile::WriteGEN8(w, h);
    w.AddChunk("CODE").U32(0);
    gamefile::WriteOBJT(w, objects, 17);
    if (more) more(w);
    w.AddStringChunk();
    return LoadImage(w.Build());
  }

  static std::vector<std::string> Strings(const RValue& array) {
    std::vector<std::string> out;
    if (RValue_Kind(&array) != VALUE_ARRAY || array.pRefArray == nullptr) return {"<not an array>"};
    for (int32_t i = 0; i < array.pRefArray->length; ++i) out.push_back(ResultText(array.pRefArray->items[i]));
    return out;
  }
  static std::vector<int64_t> Payloads(const RValue& array) {
    std::vector<int64_t> out;
    if (RValue_Kind(&array) != VALUE_ARRAY || array.pRefArray == nullptr) return {-999};
    for (int32_t i = 0; i < array.pRefArray->length; ++i) out.push_back(array.pRefArray->items[i].v64);
    return out;
  }
};

}  // namespace assets_test
