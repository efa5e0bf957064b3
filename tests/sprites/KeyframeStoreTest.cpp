// The sprite-frame keyframe store: the keys the play head crosses in each loop mode, the change
// stamps shared by sequence objects, and one key per channel.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Sequence/Sequence.h"

namespace {

// A store with keys at the frames, each of the length, showing image index = position.
void Fill(CKeyFrameStore* store, const std::vector<float>& frames, float length) {
  int32_t image = 0;
  for (float f : frames) {
    auto* key = new CSpriteFramesTrackKey;
    key->channel = 0;
    key->imageIndex = image++;
    ASSERT_TRUE(store->AddKeyframe(f, length, false, {key}));
  }
}

struct Ranges {
  bool found;
  int32_t first[2], last[2];
};

Ranges Query(const CKeyFrameStore& s, int32_t mode, float r, float length, float from, float to, float d, bool edge,
             bool wrapped) {
  Ranges out{};
  out.found = s.GetKeysInRange(mode, r, length, from, to, d, out.first, out.last, edge, wrapped);
  return out;
}

TEST(KeyframeStore, KeysCrossedByTheHeadInEachLoopMode) {
  CKeyFrameStore once;
  Fill(&once, {0, 5, 10}, 1);
  // Forward without the edge flag: the high end is exclusive, so the key at 10 is not reached.
  Ranges a = Query(once, 0, 1, 11, 4.5f, 10, 1, false, false);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.first[0], 1);
  EXPECT_EQ(a.last[0], 1);
  EXPECT_EQ(a.first[1], -1);
  // With the edge flag at the end position it is.
  Ranges b = Query(once, 0, 1, 10, 4.5f, 10, 1, true, false);
  EXPECT_EQ(b.last[0], 2);
  // A head entirely past the last key's end finds nothing.
  EXPECT_FALSE(Query(once, 0, 1, 20, 11.5f, 12, 1, false, false).found);

  CKeyFrameStore loop;
  Fill(&loop, {0, 5, 9}, 1);
  Ranges w = Query(loop, 1, 1, 10, 9.5f, 0.5f, 1, false, true);
  EXPECT_TRUE(w.found);
  EXPECT_EQ(w.first[0], 2);  // the tail of the sequence
  EXPECT_EQ(w.last[0], 2);
  EXPECT_EQ(w.first[1], 0);  // then its start
  EXPECT_EQ(w.last[1], 0);

  CKeyFrameStore pingPong;
  Fill(&pingPong, {0, 1, 2, 3}, 1);
  // Half a step forward is shorter than 0.99 of a step: taken as a bounce at 0.
  Ranges p = Query(pingPong, 2, 1, 4, 2, 2.5f, 1, false, false);
  EXPECT_EQ(p.first[0], 2);  // back from 2 to 0, the nearer key first
  EXPECT_EQ(p.last[0], 0);
  EXPECT_EQ(p.first[1], 0);
  EXPECT_EQ(p.last[1], 2);
  // A full step forward is plain travel.
  Ranges q = Query(pingPong, 2, 1, 4, 1, 2.5f, 1, false, false);
  EXPECT_EQ(q.first[0], 1);
  EXPECT_EQ(q.last[0], 2);
  EXPECT_EQ(q.first[1], -1);

  EXPECT_FALSE(Query(pingPong, 7, 1, 4, 0, 1, 1, false, false).found);
  CKeyFrameStore empty;
  EXPECT_FALSE(Query(empty, 0, 1, 4, 0, 1, 1, false, false).found);
}

TEST(KeyframeStore, ChangeStampsFollowKeyframesAndAreCheckedOncePerCounterMove) {
  CKeyFrameStore store;
  Fill(&store, {0, 4}, 2);
  // The stamp of the store's last own change: nothing has changed since.
  const int32_t older = store.changeStamp;
  EXPECT_FALSE(store.HasChangedSince(older));
  store.keyframes[1]->MarkChanged();
  EXPECT_TRUE(store.HasChangedSince(older));
  // Up to date: nothing changes until the counter moves again.
  const int32_t now = Sequence_GetChangeCounter();
  EXPECT_FALSE(store.HasChangedSince(now));

  // A keyframe at a frame already taken is refused; a second key of one channel replaces the first.
  auto* dup = new CSpriteFramesTrackKey;
  EXPECT_FALSE(store.AddKeyframe(4, 1, false, {dup}));
  CKeyframe& k = *store.keyframes[0];
  auto* replacement = new CSpriteFramesTrackKey;
  replacement->channel = 0;
  replacement->imageIndex = 9;
  k.InsertKey(replacement);
  ASSERT_EQ(k.channels.size(), 1u);
  EXPECT_EQ(static_cast<CSpriteFramesTrackKey*>(k.FirstKey())->imageIndex, 9);
}

}  // namespace
