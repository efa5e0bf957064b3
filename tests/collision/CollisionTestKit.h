// Shared fixture of the collision tests: objects with sprites (a 16-pixel square with origin 0,
// and others a test makes), instances placed in a room, built-ins called by name with a self, and
// the collision state, options, tile sets and the tilemap global mask reset around every test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Tilemap_Collision.h"
#include "Files/Option/Option.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_InitFunctions.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Tables.h"
#include "builtins/BuiltinTestKit.h"
#include "builtinvars/BuiltinVarsTestKit.h"

namespace collision_test {

using instances_test::Obj;

constexpr int32_t kSquare = 0;  // the 16-pixel sprite, origin 0
constexpr float kSquareSize = 16.0f;

class CollisionTest : public builtinvars_test::BuiltinVarsTest {
 protected:
  void SetUp() override {
    BuiltinVarsTest::SetUp();
    InitVLSFunctions();
    ResetCollision();
    AddSprite(16, 16, 0, 0, kCollisionKindBox);
  }
  void TearDown() override {
    BuiltinVarsTest::TearDown();
    ResetCollision();
  }
  void ResetCollision() {
    Collision_Reset();
    g_Options.integerBoundingBoxes = false;
    g_Options.deprecatedAllowed = true;
    Background_SetTable(nullptr, 0);
    CLayerManager::Init();
    Sprite_SetTable(nullptr, 0);
    sprites_.clear();
    spritePointers_.clear();
  }

  // A sprite of the given size and origin whose box is the whole image; its index.
  int32_t AddSprite(int32_t w, int32_t h, int32_t ox, int32_t oy, int32_t kind) {
    auto s = std::make_unique<CSprite>();
    s->width = w, s->height = h, s->originX = ox, s->originY = oy, s->collisionKind = kind;
    s->bbox = {0.0f, 0.0f, static_cast<float>(w - 1), static_cast<float>(h - 1)};
    sprites_.push_back(std::move(s));
    spritePointers_.clear();
    for (auto& p : sprites_) spritePointers_.push_back(p.get());
    Sprite_SetTable(spritePointers_.data(), static_cast<int32_t>(spritePointers_.size()));
    return static_cast<int32_t>(sprites_.size()) - 1;
  }
  CSprite* SpriteAt(int32_t index) { return sprites_[static_cast<size_t>(index)].get(); }

  // An object whose instances show the sprite.
  static gamefile::ObjtObject ObjS(const std::string& name, int32_t sprite, std::vector<gamefile::ObjtEvent> events = {}, bool solid = false) {
    gamefile::ObjtObject o = Obj(name, -1, std::move(events));
    o.spriteWord = static_cast<uint32_t>(sprite);
    o.solid = solid;
    return o;
  }

  // Placed in the room at (x, y) through the position setter, as a script would move it.
  CInstance* At(int32_t objectIndex, float x, float y) {
    CInstance* i = Place(objectIndex);
    i->SetPosition(x, y);
    i->xprevious = x, i->yprevious = y;
    return i;
  }

  // Calls the registered built-in with self and other, the arguments as compiled code passes them.
  RValue& Call(const char* name, CInstance* self, BuiltinCall& call, CInstance* other = nullptr) {
    const int32_t index = Function_FindBuiltIn(name);
    EXPECT_GE(index, 0) << name;
    std::vector<RValue*> pointers;
    for (int i = 0; i < call.Count(); ++i) pointers.push_back(&call.Args()[i]);
    RValue_Free(&call.result);
    RValue_InitUndefined(&call.result);
    call.result.flags = 0;
    return Function_CallByIndex(self, other, call.result, call.Count(), index, pointers.data());
  }

  // The instance id a result names (-4 for no-one), or -99 for a result that is no instance reference.
  static int32_t HitId(const RValue& v) {
    if (RValue_Kind(&v) != VALUE_REF || RefValue_TypeOf(v.v64) != kRefTypeInstance) return -99;
    return RefValue_IndexOf(v.v64);
  }
  static bool Truth(const RValue& v) { return RValue_ToReal(&v) != 0.0; }
  static std::string LastReport() { return Error_LastMessage(); }

  std::vector<std::unique_ptr<CSprite>> sprites_;
  std::vector<CSprite*> spritePointers_;
};

}  // namespace collision_test
