// TimeLine: timelines, their table and the per-step advance (see the header).
#include "Files/Time/TimeLine.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Files/Code/Code_Exception.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Event.h"
#include "Files/Object/EventPass.h"
#include "Files/Object/Event_Context.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/GameFile.h"
#include "Files/Run/Run_Room.h"
#include "Files/Script/Script_Table.h"
#include "Platform/ListGrowth.h"

namespace {

// Keeps a table of timelines, loaded from the game file or added at run time, and runs their
// moments on instances. The chunk checker tests the offsets and counts that the loader then reads
// without checks of its own. Once per step the active instances of the current room are walked;
// position and speed become a range of moment indices, and each index goes to
// PerformTimelineMoment. The index searches rely on moments standing in ascending step order. A
// moment may change the timeline being walked, so the table entry and its generation are compared
// after each one.
constexpr int32_t kFirstScriptId = 100000;
constexpr uint64_t kEntryHeaderBytes = 8;   // name offset, moment count
constexpr uint64_t kMomentBytes = 8;        // step, action list offset

// The three lists are parallel and indexed by timeline number, so they must keep the same length.
// A null timeline is an empty slot; slots stay in place so that the other numbers do not shift.
struct TimeLineTable {
  std::vector<std::unique_ptr<CTimeLine>> timelines;
  std::vector<const char*> names;
  std::vector<bool> ownedNames;  // names copied to the heap (timelines added at run time)
};

TimeLineTable g_timelines;

// The format must hold exactly one %llu, which the cast matches. The result is false so that a
// check can report and refuse in one return statement.
bool TimeLineCheck_Fail(std::string* why, const char* what, uint64_t a) {
  char text[128];
  snprintf(text, sizeof text, what, static_cast<unsigned long long>(a));
  *why = std::string("TMLN: ") + text;
  return false;
}

// The action list that binding a moment reads: its count, first action and that action's code id.
bool TimeLineCheck_ActionList(const GameFileView& file, uint32_t list) {
  // Offset 0 means that the moment has no list. Each further field is read only after the bytes up
  // to it are known to lie in the file, and a list with count 0 needs just its 4 count bytes.
  if (list == 0) return true;
  if (!file.Holds(list, 4)) return false;
  if (GameFile_U32(file.image + list) == 0) return true;
  if (!file.Holds(list, 8)) return false;
  const uint32_t action = GameFile_U32(file.image + list + 4);
  return action == 0 || file.Holds(action, kActionRecordBytes);
}

// Walks the same path as TimeLine_Load and CTimeLine::LoadFromChunk: the offset table, then each
// entry's name, moment count and pairs. A new read in the loader needs a matching test here.
bool TimeLine_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  if (chunk.size < 4) return TimeLineCheck_Fail(why, "payload of %llu bytes holds no count", chunk.size);
  const uint32_t count = GameFile_U32(file.image + chunk.offset);
  // Dividing the size keeps the test free of the overflow that 4 * count could have. A payload of
  // 12 bytes leaves 8 after the count, so it may list at most 2 timelines.
  if (count > (chunk.size - 4) / 4) return TimeLineCheck_Fail(why, "list of %llu timelines runs past the chunk", count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(file.image + chunk.offset + 4 + 4 * static_cast<uint64_t>(i));
    if (at == 0) continue;
    if (!file.Holds(at, kEntryHeaderBytes)) return TimeLineCheck_Fail(why, "entry %llu lies outside the file", i);
    if (!file.IsStringOrNone(GameFile_U32(file.image + at))) return TimeLineCheck_Fail(why, "entry %llu has a bad name", i);
    const int32_t moments = GameFile_I32(file.image + at + 4);
    // The sign is tested first, because a negative count cast to unsigned would become a huge one.
    if (moments < 0 || !file.HoldsList(static_cast<uint64_t>(at) + kEntryHeaderBytes, static_cast<uint32_t>(moments), kMomentBytes))
      return TimeLineCheck_Fail(why, "entry %llu has more moments than the file holds", i);
    for (int32_t m = 0; m < moments; ++m) {
      const uint32_t list = GameFile_U32(file.image + at + kEntryHeaderBytes + kMomentBytes * m + 4);
      if (!TimeLineCheck_ActionList(file, list)) return TimeLineCheck_Fail(why, "a moment of entry %llu has an action list outside the file", i);
    }
  }
  return true;
}

void TimeLine_ChunkReader(uint8_t* payload, uint32_t, uint8_t* image) { TimeLine_Load(payload, image); }

// Names from the game file point into its image and must not be deleted; only those flagged as
// owned are. Clearing pointer and flag makes a second call on the same slot harmless.
void TimeLine_FreeName(size_t i) {
  if (g_timelines.ownedNames[i]) delete[] g_timelines.names[i];
  g_timelines.names[i] = nullptr;
  g_timelines.ownedNames[i] = false;
}

// Runs the moments [from, to) ascending or (to, from] descending on the instance; stops when a
// moment removed or cleared the timeline it was walking.
void TimeLine_RunMoments(CInstance* instance, int32_t index, CTimeLine* timeline, int32_t from, int32_t to, int32_t dir) {
  // The generation is taken before the first moment. Comparing the pointer alone would miss a
  // clear or a removal, which keeps the same object but makes the index range stale.
  const uint32_t generation = timeline->Generation();
  for (int32_t m = from; dir > 0 ? m < to : m > to; m += dir) {
    PerformTimelineMoment(instance, instance, index, m);
    if (TimeLine_Get(index) != timeline || timeline->Generation() != generation) return;
  }
}

// Picks the moments between the old and the new position, runs them, then moves the position. The
// start of the range is included and its end is not, so a moment on the border runs in the next
// step and not twice.
void TimeLine_StepInstance(CInstance* i) {
  PathTimelineState* s = i->path_state;
  const int32_t index = s->timeline_index;
  CTimeLine* timeline = TimeLine_Get(index);
  if (timeline == nullptr || timeline->GetMomentCount() == 0) return;
  // Position and speed are copied before any moment runs. Comparing with the copy later shows
  // whether a moment moved the position itself, in which case that new value is kept and the speed
  // is not added.
  const float pos = s->timeline_position;
  const float spd = s->timeline_speed;
  const float prev = s->timeline_positionprevious;
  // At speed 0 only a position changed from outside runs moments. With steps 0, 10 and 20, a move
  // from 0 to 12 gives indices 0 to 2, so the moments at 0 and 10 run. A move backwards gives an
  // empty range.
  if (spd == 0.0f) {
    TimeLine_RunMoments(i, index, timeline, timeline->MomentIndexFrom(prev), timeline->MomentIndexFrom(pos), 1);
  } else if (spd > 0.0f) {
    // With steps 0, 10 and 20, position 5 and speed 5 give indices 1 and 1, so nothing runs. The
    // next step, from 10 to 15, gives 1 and 2 and runs the moment at 10.
    TimeLine_RunMoments(i, index, timeline, timeline->MomentIndexFrom(pos), timeline->MomentIndexFrom(pos + spd), 1);
  } else {
    // With steps 0, 10 and 20, position 12 and speed -5 give indices 1 and 0, so only the moment
    // at 10 runs. A target below the first step gives -1, which lets index 0 run too.
    TimeLine_RunMoments(i, index, timeline, timeline->MomentIndexBackFrom(pos), timeline->MomentIndexBackFrom(pos + spd), -1);
  }
  // A moment may have freed the instance's state only through the instance's own destruction,
  // which the collector defers past the step; the record is still the same.
  if (s->timeline_position == pos) s->timeline_position = pos + spd;
  s->timeline_positionprevious = pos;
  if ((i->instFlags & kInstanceTimelineLoops) == 0) return;
  // Looked up afresh, since a moment may have switched the instance to another timeline or deleted
  // this one.
  CTimeLine* now = TimeLine_Get(s->timeline_index);
  if (now == nullptr || now->GetMomentCount() == 0) return;
  const float last = static_cast<float>(now->GetMomentStep(now->GetMomentCount() - 1));
  if (spd >= 0.0f) {
    // Strictly greater, so a position exactly on the last step stays there and its moment runs in
    // the next step. The overshoot is dropped: with the last step at 20, position 24 becomes 0,
    // not 4.
    if (s->timeline_position > last) s->timeline_position = 0.0f;
  } else if (s->timeline_position < 0.0f) {
    s->timeline_position = last;
  }
}

}  // namespace

// ---- CTimeLine -----------------------------------------------------------------------------------

void CTimeLine::Clear() {
  // The generation goes up so that a walk in progress stops instead of using its old indices.
  moments_.clear();
  ++generation_;
}

bool CTimeLine::LoadFromChunk(const uint8_t* image, uint32_t entry) {
  Clear();
  const int32_t count = GameFile_I32(image + entry + 4);
  moments_.resize(count);
  for (int32_t m = 0; m < count; ++m) {
    const uint8_t* pair = image + entry + kEntryHeaderBytes + kMomentBytes * m;
    moments_[m].step = GameFile_I32(pair);
    // A moment from the file gets an event even when its list offset is 0. PerformTimelineMoment
    // takes a non-null event as the sign of a file moment and then ignores the script field.
    moments_[m].event = std::make_unique<CEvent>();
    const uint32_t list = GameFile_U32(pair + 4);
    if (list != 0) CEvent_Bind(moments_[m].event.get(), image, list);
  }
  return true;
}

int32_t CTimeLine::GetMomentStep(int32_t i) const {
  return i >= 0 && i < GetMomentCount() ? moments_[i].step : 0;
}

const TimeLineMoment* CTimeLine::GetMoment(int32_t i) const {
  return i >= 0 && i < GetMomentCount() ? &moments_[i] : nullptr;
}

int32_t CTimeLine::FindMoment(int32_t step) const {
  for (int32_t i = 0; i < GetMomentCount(); ++i)
    if (moments_[i].step == step) return i;
  return -1;
}

// Index of the first moment at or after x, or the moment count when there is none. With steps 0,
// 10 and 20, x = 10 gives 1, 10.5 gives 2 and 21 gives 3.
int32_t CTimeLine::MomentIndexFrom(double x) const {
  const int32_t n = GetMomentCount();
  if (n == 0) return 0;
  if (x > moments_[n - 1].step) return n;
  for (int32_t i = 0; i < n; ++i)
    if (moments_[i].step >= x) return i;
  return n;
}

// The mirror of MomentIndexFrom: the last moment at or before x, or -1 when there is none. The -1
// serves as the exclusive end of a descending walk.
int32_t CTimeLine::MomentIndexBackFrom(double x) const {
  const int32_t n = GetMomentCount();
  if (n == 0 || x < moments_[0].step) return -1;
  for (int32_t i = n - 1; i >= 0; --i)
    if (moments_[i].step <= x) return i;
  return -1;
}

// Does nothing when the step already has a moment. Otherwise it goes after the last smaller step,
// which keeps the order: with steps 0, 10 and 20, step 15 lands at index 2.
void CTimeLine::InsertMomentScript(int32_t step, int32_t script) {
  if (FindMoment(step) >= 0) return;
  int32_t at = 0;
  for (int32_t i = 0; i < GetMomentCount(); ++i)
    if (moments_[i].step < step) at = i + 1;
  TimeLineMoment moment;
  moment.step = step;
  moment.script = script;
  moments_.insert(moments_.begin() + at, std::move(moment));
}

void CTimeLine::SetMomentScript(int32_t step, int32_t script) {
  const int32_t i = FindMoment(step);
  if (i < 0) return;
  // The event has to go, because PerformTimelineMoment prefers it over the script.
  moments_[i].event.reset();
  moments_[i].script = script;
  ++generation_;
}

// Stops at the first step not below the wanted one. When all steps are smaller, i stays on the
// last moment, whose step differs, so nothing is erased.
void CTimeLine::DeleteMoment(int32_t step) {
  const int32_t n = GetMomentCount();
  if (n == 0) return;
  int32_t i = n - 1;
  for (int32_t k = 0; k < n; ++k) {
    if (moments_[k].step >= step) {
      i = k;
      break;
    }
  }
  if (moments_[i].step != step) return;
  moments_.erase(moments_.begin() + i);
  ++generation_;
}

// ---- The table -----------------------------------------------------------------------------------

void TimeLine_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("TMLN"), TimeLine_CheckChunk);
  ChunkDispatch_AddReader(GameFile_Tag("TMLN"), kChunkPass2, TimeLine_ChunkReader);
}

void TimeLine_Init() { TimeLine_Free(); }

bool TimeLine_Load(const uint8_t* payload, const uint8_t* image) {
  // Any earlier table is released first, including owned names, which the lists hold as plain
  // pointers and would not free themselves.
  TimeLine_Free();
  const uint32_t count = GameFile_U32(payload);
  g_timelines.timelines.resize(count);
  g_timelines.names.assign(count, nullptr);
  g_timelines.ownedNames.assign(count, false);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(payload + 4 + 4 * static_cast<size_t>(i));
    if (at == 0) continue;
    auto timeline = std::make_unique<CTimeLine>();
    timeline->LoadFromChunk(image, at);
    g_timelines.timelines[i] = std::move(timeline);
    const uint32_t nameAt = GameFile_U32(image + at);
    g_timelines.names[i] = nameAt != 0 ? reinterpret_cast<const char*>(image + nameAt) : nullptr;
  }
  return true;
}

bool TimeLine_Prepare() {
  // Each moment as the current event while it is prepared; the event before is put back, so that
  // no later report outside an event is headed by the last moment.
  const EventContextScope outside(CurrentEventType, CurrentEventNumber, CurrentEventObject);
  for (size_t i = 0; i < g_timelines.timelines.size(); ++i) {
    const CTimeLine* timeline = g_timelines.timelines[i].get();
    if (timeline == nullptr) continue;
    CurrentEventObject = static_cast<int32_t>(i);
    for (int32_t m = 0; m < timeline->GetMomentCount(); ++m) {
      CurrentEventType = kEventTypeTimeline;
      CurrentEventNumber = timeline->GetMomentStep(m);
    }
  }
  return true;
}

int32_t TimeLine_Add() {
  // The new index is the length of the table, so slots emptied by TimeLine_Delete are not used
  // again.
  const int32_t index = TimeLine_GetCount();
  const std::string name = "__newtimeline" + std::to_string(index);
  // Everything that can be refused comes before the table changes: a refusal keeps nothing and
  // leaves the three lists the same length.
  List_RoomForOneMore(g_timelines.timelines);
  List_RoomForOneMore(g_timelines.names);
  List_RoomForOneMore(g_timelines.ownedNames);
  auto timeline = std::make_unique<CTimeLine>();
  std::unique_ptr<char[]> copy(new char[name.size() + 1]);
  memcpy(copy.get(), name.c_str(), name.size() + 1);
  g_timelines.timelines.push_back(std::move(timeline));
  g_timelines.names.push_back(copy.release());
  g_timelines.ownedNames.push_back(true);
  return index;
}

CTimeLine* TimeLine_Get(int32_t index) {
  if (index < 0 || index >= TimeLine_GetCount()) return nullptr;
  return g_timelines.timelines[index].get();
}

bool TimeLine_Exists(int32_t index) { return TimeLine_Get(index) != nullptr; }

const char* TimeLine_GetName(int32_t index) {
  if (!TimeLine_Exists(index) || g_timelines.names[index] == nullptr) return "<undefined>";
  return g_timelines.names[index];
}

int32_t TimeLine_GetCount() { return static_cast<int32_t>(g_timelines.timelines.size()); }

int32_t TimeLine_CountExisting() {
  int32_t n = 0;
  for (const auto& t : g_timelines.timelines)
    if (t != nullptr) ++n;
  return n;
}

int32_t TimeLine_Find(const char* name) {
  for (int32_t i = 0; i < TimeLine_GetCount(); ++i)
    if (g_timelines.timelines[i] != nullptr && g_timelines.names[i] != nullptr && strcmp(g_timelines.names[i], name) == 0)
      return i;
  return -1;
}

// Empties the slot but keeps it in the lists. The timeline object is freed at once, which is why
// walks look it up again by index after each moment.
bool TimeLine_Delete(int32_t index) {
  if (!TimeLine_Exists(index)) return false;
  g_timelines.timelines[index].reset();
  TimeLine_FreeName(static_cast<size_t>(index));
  return true;
}

void TimeLine_CollectIndices(std::vector<int32_t>& indices) {
  for (int32_t i = 0; i < TimeLine_GetCount(); ++i)
    if (g_timelines.timelines[i] != nullptr) indices.push_back(i);
}

void TimeLine_Free() {
  // Owned names must be freed while the lists still hold the pointers and flags; the timelines are
  // freed by their unique_ptr.
  for (size_t i = 0; i < g_timelines.names.size(); ++i) TimeLine_FreeName(i);
  g_timelines.timelines.clear();
  g_timelines.names.clear();
  g_timelines.ownedNames.clear();
}

// ---- Running -------------------------------------------------------------------------------------

void PerformTimelineMoment(QnObjectBase* self, QnObjectBase* other, int32_t timeline, int32_t moment) {
  // With a room change pending, the moments left in a walk are still visited but each returns
  // here.
  if (Run_RoomChangePending()) return;
  CTimeLine* record = TimeLine_Get(timeline);
  if (record == nullptr) return;
  const TimeLineMoment* m = record->GetMoment(moment);
  if (m == nullptr || (m->event == nullptr && m->script < 0)) return;
  ScopedRestore<int32_t> type(CurrentEventType, kEventTypeTimeline);
  ScopedRestore<int32_t> object(CurrentEventObject, timeline);
  ScopedRestore<int32_t> number(CurrentEventNumber, record->GetMomentStep(moment));
  if (m->event == nullptr) {
    // Script numbers below 100000 are shifted into the id range and larger ones are taken as ids:
    // 5 becomes 100005, and 100005 stays. The id is a local copy, so the call does not depend on
    // the moment staying in place.
    const int32_t id = m->script >= kFirstScriptId ? m->script : m->script + kFirstScriptId;
    RValue result;
    RValue_InitUnset(&result);
    Script_Call(id, self, other, 0, &result, nullptr);
    RValue_Free(&result);
    return;
  }
  // The moment may clear or delete its own timeline while it runs: run a copy of its event.
  CEvent event = *m->event;
  CEvent_Execute(&event, self, other);
}

void TimeLine_StepInstances() {
  if (CurrentRoom == nullptr) return;
  const int64_t stamp = EventPass_TakeStamp();
  CInstance* next = nullptr;
  for (CInstance* i = CurrentRoom->activeFirst; i != nullptr; i = next) {
    // The successor is read before the moments run, as they may change the instance's links.
    next = i->next_active;
    if ((i->instFlags & kInstanceNotLive) != 0 || i->pass_stamp > stamp) continue;
    // TimeLine_StepInstance uses path_state without a test, so instances lacking it must be left
    // out here.
    if ((i->instFlags & kInstanceTimelineRunning) == 0 || i->path_state == nullptr) continue;
    TimeLine_StepInstance(i);
  }
}
