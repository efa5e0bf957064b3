// sprite_add_ext of a ".json" skeleton on the GL device: its ".atlas" and pages are read (save
// area and bundle) and decoded on job workers, the manager builds the skeleton sprite and raises
// the image-loaded event; missing texts fail, missing pages leave a page without texture, and a
// sprite deleted mid-load ends cancelled.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Animation/Skeleton.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Networking/HttpTransport.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/DS_Map.h"
#include "Platform/JobManager.h"
#include "files/FilesTestKit.h"
#include "gpu/GpuTestSupport.h"
#include "sprites/SpriteTestKit.h"
#include "tests/TestDeadline.h"

namespace {

using sprite_test::Call;

constexpr uint32_t kSkelExtGreen = 0xFF00FF00u;
constexpr uint32_t kSkelExtBlack = 0xFF000000u;

class SkelExtFolders : public files_test::FilesTest {
 public:
  void TestBody() override {}
  void Up() { SetUp(); }
  void Down() { TearDown(); }
  std::string Save() const { return save(); }
  std::string Game() const { return game_; }
  using FilesTest::WriteFile;
};

// hero.json: an arm bone at data (20, 10) with a 16 x 16 region "box" from the first page, and an
// animation "long" that moves the arm 60 along x in one second. hero.atlas: two 64 x 64 pages.
const char* SkelExt_Json() {
  return R"({"bones":[{"name":"root"},{"name":"arm","parent":"root","x":20,"y":10}],
    "slots":[{"name":"body","bone":"arm","attachment":"box"}],
    "skins":[{"name":"default","attachments":{"body":{"box":{"width":16,"height":16}}}}],
    "animations":{"long":{"bones":{"arm":{"translate":[{"time":0,"x":0},{"time":1,"x":60}]}}}}})";
}
const char* SkelExt_Atlas() {
  return "\nhero1.png\nsize: 64,64\nbox\n  xy: 0, 0\n  size: 16, 16\n"
         "\nhero2.png\nsize: 64,64\nbox2\n  xy: 16, 0\n  size: 16, 16\n";
}

class SkeletonAddExt : public GpuRenderFixture {
 protected:
  void SetUp() override {
    folders_.Up();
    GpuRenderFixture::SetUp();
    sprite_test::EnsureBuiltins();
    Sprite_FreeAll();
    Skeleton_Reset();
    GameSpeed_SetFPS(60.0);
    saved_ = g_DebugConsole;
    g_DebugConsole = &debug_;
    savedJobs_ = g_JobManager;
    if (!workers_) {
      g_JobManager = nullptr;
    } else if (g_JobManager == nullptr) {
      g_JobManager = new JobManager();
      g_JobManager->Init(2);
      ownJobs_ = true;
    }
  }
  void TearDown() override {
    DeliverImageEvents();
    sprite_test::WaitForJobWorkers();
    if (ownJobs_) {
      g_JobManager->Shutdown();
      delete g_JobManager;
    }
    g_JobManager = savedJobs_;
    g_DebugConsole = saved_;
    LoadSave_FreeAllRequests();
    Sprite_FreeAll();
    Skeleton_Reset();
    GpuRenderFixture::TearDown();
    folders_.Down();
  }
  static std::string GreenPng() {
    std::vector<uint32_t> px(64 * 64, kSkelExtGreen);
    std::vector<uint8_t> out;
    EXPECT_TRUE(PNG_EncodeToMemory(reinterpret_cast<const uint8_t*>(px.data()), 64, 64, &out));
    return std::string(out.begin(), out.end());
  }
  // The pair in the bundle, the first page in the save area and the second in the bundle; a text
  // or page given as null is left out.
  void WriteHero(const char* json, const char* atlas, bool page1, bool page2) {
    if (json != nullptr) SkelExtFolders::WriteFile(folders_.Game() + "hero.json", json);
    if (atlas != nullptr) SkelExtFolders::WriteFile(folders_.Game() + "hero.atlas", atlas);
    if (page1) SkelExtFolders::WriteFile(folders_.Save() + "hero1.png", GreenPng());
    if (page2) SkelExtFolders::WriteFile(folders_.Game() + "hero2.png", GreenPng());
  }
  static int32_t AddExt(const char* path, bool prefetch) {
    Call add("sprite_add_ext");
    add.Str(path).Real(0).Real(0).Real(0).Real(prefetch ? 1 : 0).Run();
    return RefValue_IndexOf(add.result.v64);
  }
  // Steps the manager as frames do and delivers the event records until nothing is pending;
  // answers the image-loaded maps.
  static std::vector<int32_t> DeliverImageEvents() {
    std::vector<int32_t> maps;
    while (g_HttpRequestList != nullptr || TextureLoadManager_PendingCount() > 0) {
      if (testdeadline::Clock::now() >= testdeadline::Deadline()) {
        ADD_FAILURE() << "image loads still pending: " << testdeadline::WaitedText();
        break;
      }
      TextureLoadManager_Update();
      HTTP_REQ_CONTEXT* done = nullptr;
      for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r != nullptr && done == nullptr; r = r->next) {
        if (r->state == kHttpStateFinished) done = r;
      }
      if (done == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      int32_t map = -1;
      if (done->resultCallback(done, done->userData, &map) == kAsyncKindImage) maps.push_back(map);
      LoadSave_RemoveRequest(done);
      if (done->cleanupCallback != nullptr) done->cleanupCallback(done);
      delete done;
    }
    return maps;
  }
  // sprite_add_ext of hero.json (both pages present) ends in a skeleton sprite that draws.
  void ExpectHeroLoads(bool prefetch);
  static double MapReal(int32_t map, const char* key) {
    RValue v{};
    EXPECT_TRUE(DsMapFindValue(map, key, &v)) << key;
    return v.kind == VALUE_REAL ? v.val : -999;
  }

  SkelExtFolders folders_;
  TestConsoleCapture debug_;
  tagIConsole* saved_ = nullptr;
  bool ownJobs_ = false;
  bool workers_ = true;
  JobManager* savedJobs_ = nullptr;
};

// Without a job manager every step is made at once, on the main thread.
class SkeletonAddExtNoWorkers : public SkeletonAddExt {
 protected:
  SkeletonAddExtNoWorkers() { workers_ = false; }
};

void SkeletonAddExt::ExpectHeroLoads(bool prefetch) {
  const int32_t s = AddExt("hero.json", prefetch);
  ASSERT_GE(s, 0);
  EXPECT_EQ(Sprite_Get(s)->frameCount, 0) << "empty until the manager builds it";
  const std::vector<int32_t> maps = DeliverImageEvents();
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(MapReal(maps[0], "id"), s);
  EXPECT_EQ(MapReal(maps[0], "status"), 0) << debug_.Take();

  const CSprite* sp = Sprite_Get(s);
  ASSERT_NE(sp, nullptr);
  EXPECT_EQ(sp->kind, kSpriteKindSkeleton);
  EXPECT_EQ(sp->frameCount, kSpriteSkeletonFrameCount);
  // Sized as sprite_add sizes the same pair.
  Call now("sprite_add");
  now.Str("hero.json").Real(0).Real(0).Real(0).Real(0).Real(0).Run();
  const CSprite* same = Sprite_Get(RefValue_IndexOf(now.result.v64));
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(sp->width, same->width);
  EXPECT_EQ(sp->height, same->height);
  EXPECT_EQ(sp->bboxMode, kBBoxModeFullImage);
  ASSERT_NE(sp->skeleton, nullptr);
  ASSERT_TRUE(sp->skeleton->IsValid());
  EXPECT_EQ(sp->skeleton->atlas->rendererObject, nullptr);
  ASSERT_EQ(sp->skeleton->GetPageCount(), 2);
  for (int32_t page = 0; page < 2; ++page) {
    const GR_Texture* t = GR_Texture_Exists(sp->skeleton->GetPageTexture(page));
    ASSERT_NE(t, nullptr) << page;
    EXPECT_NE(t->device_texture, nullptr) << page;
    EXPECT_EQ(t->width, 64) << page;
  }

  // Drawn at (0, 40): the box around the arm covers 12-27; half-way through "long", 42-57.
  GpuTest_ColourQuad(0, 0, 64, 64, 0.0f, kSkelExtBlack);
  VertexBuilder_Flush();
  sp->skeleton->DrawAtTime("long", nullptr, 0.0f, 0.0f, 40.0f, 1, 1, 0, 0xFFFFFF, 1);
  sp->skeleton->DrawAtTime("long", nullptr, 0.5f, 0.0f, 40.0f, 1, 1, 0, 0xFFFFFF, 1);
  VertexBuilder_Flush();
  EXPECT_EQ(FramePixel(20, 30), (std::vector<int>{0, 255, 0, 255})) << "prefetch " << prefetch;
  EXPECT_EQ(FramePixel(50, 30), (std::vector<int>{0, 255, 0, 255})) << "prefetch " << prefetch;
  EXPECT_EQ(FramePixel(35, 30), (std::vector<int>{0, 0, 0, 255})) << "prefetch " << prefetch;
}

// Both reads of the pages (save area at once, bundle on a worker), decoded on workers or not: the
// event says 0 for the sprite, every page has a texture, and the sprite poses and draws.
TEST_F(SkeletonAddExt, JsonPairLoadsDrawsAndPoses) {
  WriteHero(SkelExt_Json(), SkelExt_Atlas(), true, true);
  for (const bool prefetch : {false, true}) ExpectHeroLoads(prefetch);
}

TEST_F(SkeletonAddExtNoWorkers, JsonPairLoadsDrawsAndPoses) {
  WriteHero(SkelExt_Json(), SkelExt_Atlas(), true, true);
  ExpectHeroLoads(true);
}

// A missing or unreadable text fails the fetch (-4) and leaves the sprite empty; a missing
// page file leaves that page without a texture and the sprite loads.
TEST_F(SkeletonAddExt, MissingTextsFailAndMissingPagesLoadWithoutTexture) {
  struct Case {
    const char* what;
    const char* json;
    const char* atlas;
    bool page2;
    double status;
    const char* line;  // on the debug console
  };
  const Case cases[] = {
      {"no atlas", SkelExt_Json(), nullptr, true, -4, ""},
      {"a JSON that is no skeleton", "{\"bones\": 7", SkelExt_Atlas(), true, -4, "Error: "},
      {"no second page", SkelExt_Json(), SkelExt_Atlas(), false, 0, ""},
  };
  for (const Case& c : cases) {
    for (const std::string& f : {folders_.Game() + "hero.json", folders_.Game() + "hero.atlas",
                                 folders_.Save() + "hero1.png", folders_.Game() + "hero2.png"}) {
      std::filesystem::remove(f);
    }
    WriteHero(c.json, c.atlas, true, c.page2);
    const int32_t s = AddExt("hero.json", true);
    ASSERT_GE(s, 0) << c.what;
    const std::vector<int32_t> maps = DeliverImageEvents();
    ASSERT_EQ(maps.size(), 1u) << c.what;
    EXPECT_EQ(MapReal(maps[0], "id"), s) << c.what;
    EXPECT_EQ(MapReal(maps[0], "status"), c.status) << c.what;
    EXPECT_NE(debug_.Take().find(c.line), std::string::npos) << c.what;
    const CSprite* sp = Sprite_Get(s);
    if (c.status != 0) {
      EXPECT_EQ(sp->skeleton, nullptr) << c.what;
      EXPECT_EQ(sp->frameCount, 0) << c.what;
      continue;
    }
    ASSERT_NE(sp->skeleton, nullptr);
    EXPECT_NE(sp->skeleton->GetPageTexture(0), -1);
    EXPECT_EQ(sp->skeleton->GetPageTexture(1), -1) << "page 2 has no holder";
    const SkAtlasPage* second = sp->skeleton->atlas->pages->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->rendererObject, nullptr);
  }
}

// Deleting the sprite before its skeleton has been built ends the load as cancelled (-2); the
// steps still in flight find the request gone and free what they bring.
TEST_F(SkeletonAddExt, DeletedMidLoadEndsCancelled) {
  WriteHero(SkelExt_Json(), SkelExt_Atlas(), true, true);
  const int32_t textures = GR_Texture_Count();
  for (int steps = 0; steps < 3; ++steps) {
    const int32_t s = AddExt("hero.json", true);
    ASSERT_GE(s, 0);
    for (int k = 0; k < steps; ++k) TextureLoadManager_Update();
    Call("sprite_delete").Real(s).Run();
    const std::vector<int32_t> maps = DeliverImageEvents();
    ASSERT_EQ(maps.size(), 1u) << steps;
    EXPECT_EQ(MapReal(maps[0], "id"), s);
    EXPECT_EQ(MapReal(maps[0], "status"), -2) << steps;
    EXPECT_EQ(Sprite_Get(s), nullptr);
  }
  // No page texture outlives its cancelled load.
  int32_t live = 0;
  for (int32_t id = textures; id < GR_Texture_Count(); ++id) live += GR_Texture_Exists(id) != nullptr ? 1 : 0;
  EXPECT_EQ(live, 0);
}

}  // namespace
