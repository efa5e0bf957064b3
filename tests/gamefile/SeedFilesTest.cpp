// The fuzz target's seed files: each one loads through to the inner records of its chunks, and
// unloading a game leaves none of what the load made, so that load after load (a fuzz run, or a
// restart) starts from nothing.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_Font.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/DirectX11/ShaderM.h"
#include "Files/Particle/Effect_Manager.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/SequenceManager.h"
#include "Files/Sequence/SequenceTrack.h"
#include "Files/Sound/Audio_Chunks.h"
#include "Files/Sprite/Asset_Tags.h"
#include "Files/Time/TimeLine.h"
#include "Files/UI/FlexNode.h"
#include "Files/UI/UILayer.h"
#include "Files/UI/UILayer_List.h"
#include "GameFileTestKit.h"
#include "Platform/MemoryManager.h"
#include "QnAL/QnAL.h"
#include "fuzz/GameFileSeeds.h"

namespace {

using gamefile_test::GameFileTest;

// Tracks and keyframes of a track tree, children included.
void CountTracks(CSequenceBaseTrack* first, int32_t* tracks, int32_t* keyframes) {
  for (CSequenceBaseTrack* t = first; t != nullptr; t = t->nextSibling) {
    ++*tracks;
    *keyframes += t->GetNumKeyframes();
    CountTracks(t->firstChild, tracks, keyframes);
  }
}

int32_t LiveParticleTypes() { return ParticleType_Stats(nullptr, nullptr); }

int32_t CountElements(const vl::uilayer::UILayerContainer* c) {
  return static_cast<int32_t>(c->elements.size());
}

// What each kind of record that a load makes counts to now, by name.
std::map<std::string, int32_t> LoadedCounts() {
  std::map<std::string, int32_t> n;
  n["sequences"] = 0;
  for (int32_t i = 0; i < CSequenceManager::SlotCount(); ++i) n["sequences"] += CSequenceManager::GetSequence(i) != nullptr;
  int32_t tracks = 0, keyframes = 0;
  if (CSequence* s = CSequenceManager::GetSequence(0)) {
    CountTracks(s->firstTrack, &tracks, &keyframes);
    keyframes += s->messageKeyframes.GetKeyframeCount() + s->momentKeyframes.GetKeyframeCount();
  }
  n["tracks"] = tracks;
  n["keyframes"] = keyframes;
  n["curves"] = 0;
  for (int32_t i = 0; i < CAnimCurveManager::SlotCount(); ++i) n["curves"] += CAnimCurveManager::GetCurve(i) != nullptr;
  int32_t points = 0;
  if (CAnimCurve* c = CAnimCurveManager::GetCurve(0)) {
    for (const CAnimCurveChannel* ch : c->channels) points += static_cast<int32_t>(ch->points.size());
  }
  n["curve points"] = points;
  n["tagged"] = TagManager_GetTags(0, 0) != nullptr ? TagManager_GetTags(0, 0)->count : 0;
  n["particle systems"] = static_cast<int32_t>(ParticleSystemAssetTable().size());
  n["particle emitters"] = static_cast<int32_t>(ParticleEmitterAssetTable().size());
  n["particle types"] = LiveParticleTypes();
  n["embedded images"] = EmbeddedImage_Find("pt_shape_disk", false) != nullptr ? 1 : 0;
  n["particle shape images"] = 0;
  for (const uint8_t* image : g_Particles.shapeImages) n["particle shape images"] += image != nullptr;
  n["texture groups"] = TextureGroup_Count();
  n["shaders"] = Shader_Count();
  n["shader attributes"] = Shader_Get(1) != nullptr ? static_cast<int32_t>(Shader_Get(1)->attributes.size()) : 0;
  n["backgrounds"] = Background_FileCount();
  n["tiles"] = Background_Data(0) != nullptr ? Background_Data(0)->tileCount : 0;
  n["effects"] = static_cast<int32_t>(g_EffectsManager.infos.size());
  n["fonts"] = Font_CountLoaded();
  n["glyphs"] = Font_Get(0) != nullptr ? Font_Get(0)->glyphCount : 0;
  n["extensions"] = Extension_PackageCount();
  int32_t functions = 0;
  if (CExtensionPackage* p = Extension_GetPackage(0)) {
    for (const auto& file : p->files) functions += static_cast<int32_t>(file->functions.size());
  }
  n["extension functions"] = functions;
  n["ui layers"] = UILayer_Count();
  int32_t elements = 0;
  if (vl::uilayer::UILayer* layer = UILayer_At(0)) {
    elements = CountElements(layer);
    for (uint32_t i = 0; i < YGNodeGetChildCount(layer->node); ++i) {
      elements += CountElements(FlexNode_Context(YGNodeGetChild(layer->node, i))->container);
    }
  }
  n["ui elements"] = elements;
  n["paths"] = Path_CountUsed();
  n["path points"] = Path_Get(0) != nullptr ? Path_Get(0)->GetCount() : 0;
  n["timelines"] = TimeLine_CountExisting();
  n["moments"] = TimeLine_Get(0) != nullptr ? TimeLine_Get(0)->GetMomentCount() : 0;
  return n;
}

std::vector<uint8_t> Seed(const std::string& name) {
  for (auto& [file, bytes] : GameFileSeeds_All()) {
    if (file == name) return bytes;
  }
  ADD_FAILURE() << "no seed " << name;
  return {};
}

class SeedFiles : public GameFileTest {
 protected:
  // Sounds a file registers are the audio library's until it quits, which a run does only at its
  // end: each reset here quits it as that end would, so no test leaves sounds for the next.
  static void Reset() {
    GameFileTest::Reset();
    QnAL_Quit();
    for (void* data = nullptr; QnAL_GroupPopReleasedData(&data) == QnAL_Ok;) MemoryManager_Free(data);
    Audio_ResetChunks();
  }
  void TearDown() override {
    GameFileTest::TearDown();
    Reset();
  }
};

TEST_F(SeedFiles, EverySeedLoadsWithoutAnError) {
  for (auto& [name, bytes] : GameFileSeeds_All()) {
    SCOPED_TRACE(name);
    Reset();
    EXPECT_TRUE(Load(bytes)) << Error_LastMessage();
    EXPECT_EQ(Error_LastMessage(), "");
  }
}

// Each seed's chunks are read down to their inner records: what the loader made counts to what
// the seed holds.
TEST_F(SeedFiles, SeedsReachTheInnerRecordsOfEveryChunk) {
  const std::map<std::string, std::map<std::string, int32_t>> expected = {
      {"sequences.win", {{"sequences", 1}, {"tracks", 16}, {"keyframes", 20}, {"curves", 2}, {"curve points", 5},
                         {"tagged", 2}}},
      {"particles.win", {{"particle systems", 2}, {"particle emitters", 3}, {"particle types", 2},
                         {"embedded images", 1}, {"particle shape images", 1}, {"texture groups", 1}}},
      {"graphics.win", {{"shaders", 3}, {"shader attributes", 2}, {"backgrounds", 3}, {"tiles", 2}, {"effects", 2},
                        {"fonts", 1}, {"glyphs", 3}}},
      {"media.win", {{"extensions", 2}, {"extension functions", 2}, {"ui layers", 1}, {"ui elements", 3},
                     {"paths", 2}, {"path points", 4}, {"timelines", 1}, {"moments", 3}}},
  };
  for (const auto& [name, counts] : expected) {
    SCOPED_TRACE(name);
    Reset();
    std::vector<uint8_t> image = Seed(name);
    ASSERT_TRUE(Load(image)) << Error_LastMessage();
    const std::map<std::string, int32_t> loaded = LoadedCounts();
    for (const auto& [what, count] : counts) EXPECT_EQ(loaded.at(what), count) << what;
  }
}

// A load after an unload makes the same as the first: nothing is left over to add to.
TEST_F(SeedFiles, UnloadLeavesNothingOfWhatTheLoadMade) {
  std::map<std::string, int32_t> nothing;
  for (const auto& [what, count] : LoadedCounts()) nothing[what] = 0;
  for (auto& [name, bytes] : GameFileSeeds_All()) {
    SCOPED_TRACE(name);
    std::map<std::string, int32_t> first;
    for (int round = 0; round < 3; ++round) {
      // A fresh copy each time: the loader patches the image in place.
      std::vector<uint8_t> image = bytes;
      ASSERT_TRUE(Load(image)) << Error_LastMessage();
      if (round == 0) first = LoadedCounts();
      EXPECT_EQ(LoadedCounts(), first) << "load " << round;
      Reset();
      EXPECT_EQ(LoadedCounts(), nothing) << "unload " << round;
    }
  }
}

}  // namespace
