// Shared fixture of the instance and object tests: game files with object tables built in memory
// and loaded through both chunk passes, instances made on them, and a clean engine state before
// and after every test.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room.h"
#include "Files/Run/LoadGame.h"
#include "Files/Sprite/Sprite.h"
#include "tools/gamefile/Gen8Writer.h"
#include "tools/gamefile/ObjtWriter.h"

namespace instances_test {

using gamefile::ObjtEvent;
using gamefile::ObjtObject;
using ObjectList = std::vector<std::optional<ObjtObject>>;

inline ObjtObject Obj(const std::string& name, int32_t parent = -1, std::vector<ObjtEvent> events = {}) {
  ObjtObject o;
  o.name = name;
  o.parent = parent;
  o.events = std::move(events);
  return o;
}

class InstancesTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  void Reset() {
    for (CInstance* i : instances_) {
      if (room_ != nullptr) room_->RemoveInstance(i);
      delete i;
    }
    instances_.clear();
    Instance_ChangedList().clear();
    Instance_PendingActivation().clear();
    delete room_;
    room_ = nullptr;
    CurrentRoom = nullptr;
    InstanceRTree_DirtyList().Clear();
    InstanceRTree_CandidateList().Clear();
    g_CollisionEveryObject = false;
    Sprite_SetTable(nullptr, 0);
    RunnerUnloadGame();
    Object_FreeTable();
    Error_ClearLast();
    g_ErrorOccurred = false;
  }

  std::vector<uint8_t> Build(const ObjectList& objects, uint32_t version) {
    gamefile::GameFileWriter w;
    gamefile::Gen8Header h;
    h.version = static_cast<uint8_t>(version);
    gamefile::WriteGEN8(w, h);
    w.AddChunk("CODE").U32(0);  // the game has code, so events bind theirs
    gamefile::WriteOBJT(w, objects, version);
    w.AddStringChunk();
    return w.Build();
  }

  // Both passes over the image, as start-up runs them; false when the file was refused.
  bool LoadImage(std::vector<uint8_t> image) {
    image_ = std::move(image);
    Code_Load(image_.data(), static_cast<uint32_t>(image_.size()));
    return ProcessChunks(image_.data(), static_cast<uint32_t>(image_.size()));
  }

  bool Load(const ObjectList& objects, uint32_t version = 17) { return LoadImage(Build(objects, version)); }

  CInstance* Make(int32_t objectIndex, float x = 0.0f, float y = 0.0f) {
    auto* i = new CInstance(x, y, nextId_++, objectIndex, true);
    instances_.push_back(i);
    return i;
  }

  // Made, created (as the creation pass marks it) and in the room's active list.
  CInstance* Place(int32_t objectIndex) {
    if (room_ == nullptr) {
      room_ = new CRoom;
      CurrentRoom = room_;
    }
    CInstance* i = Make(objectIndex);
    i->instFlags |= kInstanceCreated;
    room_->AddInstance(i);
    return i;
  }

  // Deletes an instance made by the fixture before the fixture would.
  void Delete(CInstance* instance) {
    if (room_ != nullptr) room_->RemoveInstance(instance);
    std::erase(instances_, instance);
    delete instance;
  }

  std::vector<uint8_t> image_;
  std::vector<CInstance*> instances_;
  CRoom* room_ = nullptr;
  int32_t nextId_ = 100000;
};

}  // namespace instances_test
