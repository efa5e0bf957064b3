// TimeLine: timelines, assets of moments (steps at which an action runs on an instance), their
// table with names, the TMLN chunk, and the per-step advance of instances' timelines.
//
// Owns: every `CTimeLine` with its moments (code events owned, script moments by index) and the
// heap copies of names of timelines added at run time (loaded names point into the game file).
// Does not: perform events in general (Event), keep instance timeline fields (Instance).
// Threads: main thread only.
//
// A moment may change its own timeline while it runs (clear it, delete it, remove moments): the
// advance re-reads the timeline after every moment and stops that instance's moments for the step
// once the timeline it was walking is gone or was cleared, so no freed moment is read.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Object/Event.h"


struct TimeLineMoment {
  int32_t step = 0;
  std::unique_ptr<CEvent> event;  // a moment from the game file
  int32_t script = -1;            // a moment added by a script: its script index (-1: none)
};

class CTimeLine {
 public:
  void Clear();
  // Loads a vouched TMLN entry: one code event per moment.
  bool LoadFromChunk(const uint8_t* image, uint32_t entry);
  int32_t GetMomentCount() const { return static_cast<int32_t>(moments_.size()); }
  int32_t GetMomentStep(int32_t i) const;
  const TimeLineMoment* GetMoment(int32_t i) const;
  int32_t FindMoment(int32_t step) const;
  int32_t MomentIndexFrom(double x) const;
  int32_t MomentIndexBackFrom(double x) const;
  void InsertMomentScript(int32_t step, int32_t script);
  void SetMomentScript(int32_t step, int32_t script);
  void DeleteMoment(int32_t step);
  // Counts clears and moment removals, so that a walk over the moments sees a change under it.
  uint32_t Generation() const { return generation_; }

 private:
  std::vector<TimeLineMoment> moments_;
  uint32_t generation_ = 0;
};

void TimeLine_RegisterChunkReaders();
void TimeLine_Init();
bool TimeLine_Load(const uint8_t* payload, const uint8_t* image);
bool TimeLine_Prepare();
int32_t TimeLine_Add();
CTimeLine* TimeLine_Get(int32_t index);
bool TimeLine_Exists(int32_t index);
const char* TimeLine_GetName(int32_t index);
int32_t TimeLine_GetCount();
int32_t TimeLine_CountExisting();
int32_t TimeLine_Find(const char* name);
bool TimeLine_Delete(int32_t index);
void TimeLine_CollectIndices(std::vector<int32_t>& indices);
void TimeLine_Free();
// Runs the running timelines of the current room's instances for one step.
void TimeLine_StepInstances();
// Runs one moment of the timeline on self (the dispatcher's entry for timeline moments).
void PerformTimelineMoment(QnObjectBase* self, QnObjectBase* other, int32_t timeline, int32_t moment);
