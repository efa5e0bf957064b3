// Shared fixture of the event tests: a compiled game whose events are C++ functions (one script
// row each), objects built in memory with those events and loaded through both chunk passes, the
// per-event object lists built as a game start builds them, and a log of what ran.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Link.h"
#include "Files/Object/Event.h"
#include "Files/Object/EventObjectList.h"
#include "Files/Object/EventPass.h"
#include "Files/Run/Run_Room.h"
#include "instances/InstanceTestKit.h"

namespace events_test {

using EventBody = std::function<void(CInstance* self, QnObjectBase* other)>;

constexpr int32_t kRows = 48;

struct CompiledGame {
  std::array<EventBody, kRows> bodies;
  std::array<LinkScriptRow, kRows> rows{};
  std::array<std::string, kRows> names;
  int32_t used = 0;
  CompiledLinkRecord record{};
};

inline CompiledGame& Game() {
  static CompiledGame game;
  return game;
}

template <int32_t N>
void Trampoline(QnObjectBase* self, QnObjectBase* other) {
  if (Game().bodies[N]) Game().bodies[N](static_cast<CInstance*>(self), other);
}

template <int32_t... N>
void FillRows(std::integer_sequence<int32_t, N...>) {
  ((Game().rows[N] = LinkScriptRow{nullptr, reinterpret_cast<void*>(&Trampoline<N>), nullptr}), ...);
}

class EventsTest : public instances_test::InstancesTest {
 protected:
  void SetUp() override {
    InstancesTest::SetUp();
    ResetEvents();
  }
  void TearDown() override {
    ResetEvents();
    InstancesTest::TearDown();
  }

  void ResetEvents() {
    ObjectLists_Free();
    QueuedMethodCall_Clear();
    CompiledGame& g = Game();
    g.bodies.fill(nullptr);
    g.used = 0;
    FillRows(std::make_integer_sequence<int32_t, kRows>{});
    for (int32_t i = 0; i < kRows; ++i) {
      // Copied into the same buffer each time: code objects made by an earlier test keep naming
      // their row through this text, and a profile report reads every code object's name.
      const std::string name = "vls_Object_test_" + std::to_string(i);
      g.names[i].assign(name.c_str());
      g.rows[i].name = g.names[i].c_str();
    }
    g.record = CompiledLinkRecord{};
    g.record.scriptRowCount = kRows;
    g.record.scripts = g.rows.data();
    EventPassCounter = 0;
    Run_PendingRoom = kPendingRoomNone;
    CurrentEventType = 0;
    CurrentEventNumber = 0;
    CurrentEventObject = -1;
    EventNestingDepth = 0;
    AsyncLoad = -1;
    g_ErrorPending = false;
    Error_SetThrowEnabled(false);
    log_.clear();
  }

  // The code id of a new event whose code is the body.
  static int32_t Code(EventBody body) {
    CompiledGame& g = Game();
    g.bodies[g.used] = std::move(body);
    return g.used++;
  }
  // An event that only records its name.
  int32_t Logs(const std::string& text) {
    return Code([this, text](CInstance*, QnObjectBase*) { log_.push_back(text); });
  }

  // Loads the objects with the compiled game and builds the object lists, as a game start does.
  void StartGame(const instances_test::ObjectList& objects) {
    ASSERT_TRUE(CompiledLink_Load());
    ASSERT_TRUE(Load(objects));
    ObjectLists_Build();
  }

  // The current room, made when there is none yet.
  CRoom* Room() {
    if (room_ == nullptr) {
      room_ = new CRoom;
      CurrentRoom = room_;
    }
    return room_;
  }

  // Placed in the room, then created as instance creation does it.
  CInstance* Create(int32_t objectIndex, float x = 0.0f, float y = 0.0f) {
    CInstance* i = Place(objectIndex);
    i->x = x;
    i->y = y;
    PerformEventCatching(i, i, kEventCreate, 0);
    return i;
  }

  std::vector<std::string> log_;
};

}  // namespace events_test

// The compiled game of the event tests.
inline void FillEventTestLinkRecord(CompiledLinkRecord* record) { *record = events_test::Game().record; }
