// Sprites made at run time on the GL device: strips from PNG files and data URIs, the image size
// checks, sprite_add_ext's cropped frames and its image-loaded event, duplicating, merging and
// assigning.
#include <arpa/inet.h>
#include <cstdio>
#include <jpeglib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleCapture.h"
#include "Files/Code/Code_Args.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/DirectX11/VertexBuilderM.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Networking/HttpTransport.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Run/CommandLine.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_LoadImage.h"
#include "Files/Sprite/Sprite_Runtime.h"
#include "Files/Extension/Extension_RunnerInterface.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/Support_Base64.h"
#include "Platform/JobManager.h"
#include "files/FilesTestKit.h"
#include "gpu/GpuTestSupport.h"
#include "sprites/SpriteTestKit.h"
#include "tests/TestDeadline.h"

namespace {

using sprite_test::Call;

// Answers one connection with a fixed response on a loopback port.
class OneShotServer {
 public:
  explicit OneShotServer(std::string response) : response_(std::move(response)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      char block[4096];
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(client, block, sizeof block, 0);
        if (got <= 0) break;
        request.append(block, static_cast<size_t>(got));
      }
      send(client, response_.data(), response_.size(), MSG_NOSIGNAL);
      close(client);
    });
  }
  ~OneShotServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/strip.png"; }

 private:
  std::string response_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::string HttpResponse(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class RtFolders : public files_test::FilesTest {
 public:
  void TestBody() override {}
  void Up() { SetUp(); }
  void Down() { TearDown(); }
  std::string Save() const { return save(); }
  std::string Game() const { return game_; }
  using FilesTest::ReadFile;
  using FilesTest::WriteFile;
};

constexpr uint32_t kOpaqueRed = 0xFF0000FFu;

class RuntimeSprite : public GpuRenderFixture {
 protected:
  void SetUp() override {
    folders_.Up();
    GpuRenderFixture::SetUp();
    GR_Surface_Reset();
    sprite_test::EnsureBuiltins();
    Sprite_FreeAll();
    Error_ClearLast();
    if (g_JobManager == nullptr) {
      g_JobManager = new JobManager();
      g_JobManager->Init(1);
      ownJobs_ = true;
    }
  }
  void TearDown() override {
    HttpTransport_Stop();
    sprite_test::WaitForJobWorkers();
    if (ownJobs_) {
      g_JobManager->Shutdown();
      delete g_JobManager;
      g_JobManager = nullptr;
    }
    LoadSave_FreeAllRequests();
    Sprite_FreeAll();
    GR_Surface_Reset();
    GpuRenderFixture::TearDown();
    folders_.Down();
  }
  // A w x h RGBA image, opaque red where the function says so, clear elsewhere.
  template <typename Fn>
  static std::vector<uint32_t> Image(int32_t w, int32_t h, Fn opaque) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0u);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (opaque(x, y)) px[static_cast<size_t>(y) * w + x] = kOpaqueRed;
    return px;
  }
  static std::vector<uint8_t> Png(const std::vector<uint32_t>& px, int32_t w, int32_t h) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(PNG_EncodeToMemory(reinterpret_cast<const uint8_t*>(px.data()), w, h, &out));
    return out;
  }
  void WriteSave(const char* name, const std::vector<uint8_t>& bytes) {
    RtFolders::WriteFile(folders_.Save() + name, std::string(bytes.begin(), bytes.end()));
  }
  // A 128 x 32 strip of four frames: frame i opaque in rows 8-15, columns 4 + i to 20 + i.
  std::vector<uint8_t> Strip() {
    return Png(Image(128, 32, [](int x, int y) { const int i = x / 32, c = x % 32; return y >= 8 && y < 16 && c >= 4 + i && c <= 20 + i; }), 128, 32);
  }
  static int32_t RefIndex(const RValue& v) { return RefValue_IndexOf(v.v64); }
  double SpriteAdd(const std::string& path, double frames) {
    Call c("sprite_add");
    c.Str(path.c_str()).Real(frames).Real(1).Real(0).Real(0).Real(0).Run();
    return RefIndex(c.result);
  }
  // Delivers the listed records as the event pass would, each once it is finished (HTTP workers
  // reaped, decode jobs done, the texture-load manager stepped as each frame steps it), until none
  // is left or the test's deadline has passed; answers the maps of image-loaded events.
  std::vector<int32_t> DeliverImageEvents() {
    std::vector<int32_t> maps;
    while (g_HttpRequestList != nullptr || TextureLoadManager_PendingCount() > 0) {
      if (testdeadline::Clock::now() >= testdeadline::Deadline()) {
        ADD_FAILURE() << "image loads still pending: " << testdeadline::WaitedText();
        break;
      }
      TextureLoadManager_Update();
      LoadSave_ReapHttpThreads();
      HTTP_REQ_CONTEXT* done = nullptr;
      for (HTTP_REQ_CONTEXT* r = g_HttpRequestList; r != nullptr; r = r->next) {
        if (r->state == kHttpStateFinished && done == nullptr) done = r;
      }
      if (done == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      int32_t map = -1;
      const int32_t kind = done->resultCallback(done, done->userData, &map);
      if (kind == kAsyncKindImage) maps.push_back(map);
      LoadSave_RemoveRequest(done);
      if (done->cleanupCallback != nullptr) done->cleanupCallback(done);
      delete done;
    }
    return maps;
  }
  static double MapReal(int32_t map, const char* key) {
    RValue v{};
    EXPECT_TRUE(DsMapFindValue(map, key, &v)) << key;
    return v.kind == VALUE_REAL ? v.val : -999;
  }
  RtFolders folders_;
  bool ownJobs_ = false;
};

TEST_F(RuntimeSprite, StripFromFileAndDataUriSplitsIntoFramesWithOpaqueBox) {
  const std::vector<uint8_t> png = Strip();
  WriteSave("strip.png", png);
  std::vector<char> text(png.size() * 2 + 8);
  Base64Encode(png.data(), png.size(), text.data(), text.size());
  const std::string uri = std::string("data:image/png;base64,") + text.data();

  for (const std::string& path : {std::string("strip.png"), uri}) {
    const int32_t s = static_cast<int32_t>(SpriteAdd(path, 4));
    ASSERT_GE(s, 0) << path.substr(0, 20);
    const CSprite* sp = Sprite_Get(s);
    EXPECT_EQ(sp->frameCount, 4);
    EXPECT_EQ(sp->width, 32);
    EXPECT_EQ(sp->height, 32);
    EXPECT_EQ(sp->textures.size(), 4u);
    EXPECT_EQ(sp->bbox.left, 4);
    EXPECT_EQ(sp->bbox.right, 23);
    EXPECT_EQ(sp->bbox.top, 8);
    EXPECT_EQ(sp->bbox.bottom, 15);
  }

  // Failures give -1 and give the slot back.
  const int32_t next = Sprite_Count();
  EXPECT_EQ(SpriteAdd("data:abc", 1), -1);
  EXPECT_EQ(SpriteAdd("missing.png", 1), -1);
  EXPECT_EQ(Sprite_Count(), next);
  EXPECT_EQ(SpriteAdd("strip.png", 4), next);
}

TEST_F(RuntimeSprite, HostileImagesAreRefusedBeforePixelsAreMade) {
  WriteSave("strip.png", Strip());
  // More frames than columns: no table is sized by the script's number.
  EXPECT_EQ(SpriteAdd("strip.png", 129), -1);

  // A PNG header announcing 20000 x 1 pixels that its data does not hold, and one over the pixel
  // budget.
  const std::vector<uint8_t> small = Png(Image(2, 1, [](int, int) { return true; }), 2, 1);
  auto withSize = [&](uint32_t w, uint32_t h) {
    std::vector<uint8_t> b = small;
    const uint8_t be[8] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                           uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
    memcpy(b.data() + 16, be, 8);
    return b;
  };
  WriteSave("wide.png", withSize(20000, 1));
  WriteSave("huge.png", withSize(16384, 16384));
  EXPECT_EQ(SpriteAdd("wide.png", 1), -1);
  EXPECT_EQ(SpriteAdd("huge.png", 1), -1);

  // Headers shorter than they must be.
  WriteSave("short.dds", {'D', 'D', 'S', ' ', 1, 2, 3});
  WriteSave("short.blob", {0x13, 0xAB, 0xA1, 0x5C, 0, 0, 0, 4});
  EXPECT_EQ(SpriteAdd("short.dds", 1), -1);
  EXPECT_EQ(SpriteAdd("short.blob", 1), -1);

  // A path over 1024 bytes fails rather than naming a shorter file.
  EXPECT_EQ(SpriteAdd(std::string(1100, 'a') + ".png", 1), -1);
}

// A strip wider than any texture is a sprite all the same: its texture reports the size once, when
// its objects would be made, and draws nothing.
TEST_F(RuntimeSprite, AStripWiderThanAnyTextureLoadsAndItsTextureReportsTheSizeOnce) {
  constexpr int32_t kWide = 20000, kHigh = 10;
  const bool savedHeadless = g_CommandLine.headless;
  g_CommandLine.headless = true;  // the report's message box goes to stderr
  WriteSave("long.png", Png(Image(kWide, kHigh, [](int, int) { return true; }), kWide, kHigh));
  debug.Take();
  const int32_t s = static_cast<int32_t>(SpriteAdd("long.png", 1));
  ASSERT_GE(s, 0);
  const CSprite* sprite = Sprite_Get(s);
  EXPECT_EQ(sprite->width, kWide);
  EXPECT_EQ(sprite->height, kHigh);
  ASSERT_EQ(sprite->textures.size(), 1u);
  for (int frame = 0; frame < 2; ++frame) {
    Call draw("draw_sprite");
    draw.Real(s).Real(0).Real(0).Real(0).Run();
    VertexBuilder_Flush();
  }
  GR_Texture_Get(sprite->textures[0], false, true, true, true);
  const std::string reported = debug.Take();
  const std::string message = "Attempting to create a texture of size 20000 x 10 in SetupD3DTexture, this is bigger "
                              "than the maximum allowable dimension (16384)\n";
  const size_t first = reported.find(message);
  EXPECT_NE(first, std::string::npos) << reported;
  EXPECT_EQ(reported.find(message, first + 1), std::string::npos) << reported;
  g_CommandLine.headless = savedHeadless;
}

// sprite_add_ext of a file that is not there, each allocation refused in turn: the slot the call
// took for the sprite goes again however the call ends, and at most its one event is listed.
TEST_F(RuntimeSprite, ARefusedAddExtOfAMissingFileKeepsNoSlot) {
  bool refused = true;
  for (int64_t allowed = 0; refused; ++allowed) {
    SCOPED_TRACE(allowed);
    const int32_t before = Sprite_Count();
    Call missing("sprite_add_ext");
    missing.Str("nothing.png").Real(4).Real(0).Real(0).Real(0);
    MemoryManager_RefuseOnThisThreadAfter(allowed);
    try {
      missing.Run();
    } catch (...) {
    }
    refused = !MemoryManager_RefusalPending();
    MemoryManager_RefuseOnThisThreadAfter(-1);
    EXPECT_EQ(Sprite_Count(), before);
    EXPECT_LE(DeliverImageEvents().size(), 1u);
  }
}

TEST_F(RuntimeSprite, AddExtCropsFramesToVisiblePixelsAndRaisesTheEvent) {
  WriteSave("cols.png", Png(Image(128, 32, [](int x, int) { return x >= 32 + 10 && x <= 32 + 13; }), 128, 32));
  Call missing("sprite_add_ext");
  missing.Str("nothing.png").Real(4).Real(0).Real(0).Real(0).Run();
  EXPECT_EQ(RefIndex(missing.result), -1);

  Call ok("sprite_add_ext");
  ok.Str("cols.png").Real(4).Real(0).Real(0).Real(0).Run();
  const int32_t s = RefIndex(ok.result);
  ASSERT_GE(s, 0);

  const std::vector<int32_t> maps = DeliverImageEvents();
  ASSERT_EQ(maps.size(), 2u);
  // Posted first: the missing file.
  EXPECT_EQ(MapReal(maps[0], "id"), -1);
  EXPECT_EQ(MapReal(maps[0], "status"), -3);
  EXPECT_EQ(MapReal(maps[0], "http_status"), 0);
  EXPECT_EQ(MapReal(maps[1], "id"), s);
  EXPECT_EQ(MapReal(maps[1], "status"), 0);
  EXPECT_EQ(MapReal(maps[1], "http_status"), 200);

  // A file of the game's bundle is read on a job worker and ends the same way.
  const std::vector<uint8_t> bundled = Strip();
  RtFolders::WriteFile(folders_.Game() + "bundled.png", std::string(bundled.begin(), bundled.end()));
  Call fromBundle("sprite_add_ext");
  fromBundle.Str("bundled.png").Real(4).Real(0).Real(0).Real(0).Run();
  const int32_t b = RefIndex(fromBundle.result);
  ASSERT_GE(b, 0);
  const std::vector<int32_t> later = DeliverImageEvents();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(MapReal(later[0], "status"), 0);
  EXPECT_EQ(Sprite_Get(b)->frameCount, 4);

  Call uvs("sprite_get_uvs");
  uvs.Real(s).Real(1).Run();
  const std::vector<double> expect = {0.328125, 0, 0.359375, 1, 10, 0, 0.125, 1};
  EXPECT_EQ(sprite_test::Reals(uvs.result), expect);
  // An empty frame keeps its whole cell.
  Call empty("sprite_get_uvs");
  empty.Real(s).Real(0).Run();
  EXPECT_EQ(sprite_test::Reals(empty.result), (std::vector<double>{0, 0, 0.25, 1, 0, 0, 1, 1}));
}

// An automatic collision mask crops each frame the sprite made to the pixels it shows, as
// sprite_get_uvs and a proportional font made from the sprite then read; cropping again changes
// nothing.
TEST_F(RuntimeSprite, AutomaticCollisionMaskCropsTheFramesTheSpriteMade) {
  WriteSave("column.png", Png(Image(16, 8, [](int x, int) { return x >= 6 && x <= 9; }), 16, 8));
  Call add("sprite_add");
  add.Str("column.png").Real(1).Real(0).Real(0).Real(0).Real(0).Run();
  const int32_t s = RefIndex(add.result);
  ASSERT_GE(s, 0);
  Call before("sprite_get_uvs");
  before.Real(s).Real(0).Run();
  EXPECT_EQ(sprite_test::Reals(before.result), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
  for (int pass = 0; pass < 2; ++pass) {
    Call("sprite_collision_mask").Real(s).Real(1).Real(0).Real(0).Real(0).Real(0).Real(0).Real(0).Real(0).Run();
    Call uvs("sprite_get_uvs");
    uvs.Real(s).Real(0).Run();
    EXPECT_EQ(sprite_test::Reals(uvs.result), (std::vector<double>{0.375, 0, 0.625, 1, 6, 0, 0.25, 1})) << pass;
  }
  Call font("font_add_sprite");
  font.Real(s).Real('A').Real(1).Real(0).Run();
  Call("draw_set_font").Value(font.result).Run();
  EXPECT_EQ(Call("string_width").Str("A").RunReal(), 4);
  Call("draw_set_font").Real(-1).Run();
}

// "Remove background" and "smooth" are on for any value above 0: the bottom-left colour goes and
// the automatic box closes round what is left.
TEST_F(RuntimeSprite, RemoveBackgroundTakesAnyValueAboveZero) {
  std::vector<uint32_t> px(16 * 8, kOpaqueRed);
  for (int y = 2; y < 6; ++y)
    for (int x = 6; x < 10; ++x) px[static_cast<size_t>(y) * 16 + x] = 0xFFFF0000u;
  WriteSave("backed.png", Png(px, 16, 8));
  struct Case {
    double remove;
    SpriteBox box;
  } cases[] = {{0.3, {6, 2, 9, 5}}, {0, {0, 0, 15, 7}}};
  for (const Case& c : cases) {
    Call add("sprite_add");
    add.Str("backed.png").Real(1).Real(c.remove).Real(0.3).Real(0).Real(0).Run();
    const CSprite* sp = Sprite_Get(RefIndex(add.result));
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->bbox.left, c.box.left) << c.remove;
    EXPECT_EQ(sp->bbox.top, c.box.top) << c.remove;
    EXPECT_EQ(sp->bbox.right, c.box.right) << c.remove;
    EXPECT_EQ(sp->bbox.bottom, c.box.bottom) << c.remove;
    EXPECT_TRUE(sp->smooth) << c.remove;
  }
}

// A 64 x 64 baseline JPEG, cut two bytes into its scan data: a picture half written or half
// downloaded.
std::vector<uint8_t> RuntimeSprite_CutJpeg() {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = 64;
  info.image_height = 64;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(64 * 3, 200);
  while (info.next_scanline < info.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> whole(out, out + size);
  free(out);
  size_t sos = 2;
  while (sos + 4 < whole.size() && !(whole[sos] == 0xFF && whole[sos + 1] == 0xDA)) ++sos;
  const size_t scanData = sos + 2 + (static_cast<size_t>(whole[sos + 2]) << 8 | whole[sos + 3]);
  whole.resize(scanData + 2);
  return whole;
}

TEST_F(RuntimeSprite, AJpegCutShortIsAddedAtItsOwnSizeWithoutAnError) {
  WriteSave("cut.jpg", RuntimeSprite_CutJpeg());
  const int32_t now = static_cast<int32_t>(SpriteAdd("cut.jpg", 1));
  ASSERT_GE(now, 0);
  EXPECT_EQ(Sprite_Get(now)->width, 64);
  Call later("sprite_add_ext");
  later.Str("cut.jpg").Real(1).Real(0).Real(0).Real(0).Run();
  const int32_t s = RefIndex(later.result);
  ASSERT_GE(s, 0);
  const std::vector<int32_t> maps = DeliverImageEvents();
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(MapReal(maps[0], "status"), 0);
  EXPECT_EQ(Sprite_Get(s)->width, 64);
  EXPECT_EQ(Error_LastMessage(), "");
}

TEST_F(RuntimeSprite, DuplicateMergeAndAssignWorkOnOwnedCopies) {
  // A game-file sprite: one 16 x 16 frame trimmed to 10 x 12 at (3, 4) on a page.
  std::vector<uint32_t> page(32 * 32, kOpaqueRed);
  const int32_t tex = GR_Texture_CreateFromPixels(32, 32, page.data(), 32 * 32 * 4, kSurfaceFormatRGBA8, 0);
  const int16_t entry[11] = {0, 0, 10, 12, 3, 4, 10, 12, 16, 16, static_cast<int16_t>(tex)};
  const int32_t file = Sprite_AddNew("spr_file");
  CSprite* f = Sprite_Get(file);
  f->frames.push_back(const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(entry)));
  f->frameCount = 1;
  f->width = f->height = 16;
  f->fromGameFile = true;

  Call dup("sprite_duplicate");
  dup.Real(file).Run();
  const int32_t copy = RefIndex(dup.result);
  ASSERT_GT(copy, file);
  Call("sprite_save").Real(copy).Real(0).Str("copy.png").Run();
  const std::string saved = RtFolders::ReadFile(folders_.Save() + "copy.png");
  int32_t w = 0, h = 0;
  uint8_t* px = PNG_DecodeToBlock(reinterpret_cast<const uint8_t*>(saved.data()), saved.size(), &w, &h, false);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  const auto* words = reinterpret_cast<const uint32_t*>(px);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(words[y * 16 + x] >> 24, (x >= 3 && x < 13 && y >= 4 && y < 16) ? 0xFFu : 0u) << x << "," << y;
  free(px);

  // Merging into a game-file sprite is refused; into the copy it appends.
  Call("sprite_merge").Real(file).Real(copy).Run();
  EXPECT_EQ(Error_LastMessage(), "sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically");
  EXPECT_EQ(f->frameCount, 1);
  Call("sprite_merge").Real(copy).Real(copy).Run();
  EXPECT_EQ(Sprite_Get(copy)->frameCount, 2);
  Call("sprite_merge").Real(copy).Real(file).Run();
  EXPECT_EQ(Sprite_Get(copy)->frameCount, 3);
  EXPECT_EQ(Sprite_Get(copy)->bitmaps.size(), 3u);

  // Assigning a sprite to itself leaves it as it was.
  Call("sprite_assign").Real(copy).Real(copy).Run();
  EXPECT_EQ(Sprite_Get(copy)->frameCount, 3);
  EXPECT_EQ(Sprite_Get(copy)->bitmaps.size(), 3u);
}

TEST_F(RuntimeSprite, UrlSpritesAreEmptyUntilTheBodyArrives) {
  const std::vector<uint8_t> png = Strip();
  struct Case {
    int status;
    int frames;
  };
  for (const Case c : {Case{200, 4}, Case{404, 0}}) {
    OneShotServer server(HttpResponse(c.status, c.status == 200 ? std::string(png.begin(), png.end()) : "gone"));
    const int32_t s = static_cast<int32_t>(SpriteAdd(server.Url(), 4));
    ASSERT_GE(s, 0);
    EXPECT_EQ(Sprite_Get(s)->frameCount, 0);
    const std::vector<int32_t> maps = DeliverImageEvents();
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(MapReal(maps[0], "id"), s);
    EXPECT_EQ(MapReal(maps[0], "status"), 0);
    EXPECT_EQ(MapReal(maps[0], "http_status"), c.status);
    EXPECT_EQ(Sprite_Get(s)->frameCount, c.frames) << c.status;
  }
}

TEST_F(RuntimeSprite, AddExtFromUrlDecodesOnAJobThenRaisesTheEvent) {
  const std::vector<uint8_t> png = Strip();
  struct Case {
    int status;
    double eventStatus;
    int frames;
  };
  for (const Case c : {Case{200, 0, 4}, Case{404, -4, 0}}) {
    OneShotServer server(HttpResponse(c.status, c.status == 200 ? std::string(png.begin(), png.end()) : "gone"));
    Call add("sprite_add_ext");
    add.Str(server.Url().c_str()).Real(4).Real(0).Real(0).Real(0).Run();
    const int32_t s = RefIndex(add.result);
    ASSERT_GE(s, 0);
    const std::vector<int32_t> maps = DeliverImageEvents();
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(MapReal(maps[0], "status"), c.eventStatus) << c.status;
    EXPECT_EQ(MapReal(maps[0], "http_status"), c.status);
    EXPECT_EQ(Sprite_Get(s)->frameCount, c.frames) << c.status;
  }
}

// A library loads an image into a sprite through the runner interface: it prepares the sprite,
// fetches with the image callbacks, and the event names the prepared sprite; a failed fetch leaves
// it empty and says no data arrived.
TEST_F(RuntimeSprite, ExtensionImageLoadFillsThePreparedSprite) {
  QnRunnerInterface table;
  Extension_FillRunnerInterface(&table);
  const std::vector<uint8_t> png = Strip();
  struct Case {
    int status;
    std::string body;
    int frames;
    double eventStatus;
  } cases[] = {{200, std::string(png.begin(), png.end()), 4, 0}, {404, "", 0, -1}};
  for (const Case& c : cases) {
    OneShotServer server(HttpResponse(c.status, c.body));
    int32_t index = -2;
    void* user = table.spriteAddPrepare(&index, 3, 5, 4, 1);
    ASSERT_NE(user, nullptr);
    ASSERT_GE(index, 0);
    ASSERT_NE(Sprite_Get(index), nullptr);
    EXPECT_EQ(Sprite_Get(index)->frameCount, 0);
    const auto* load = static_cast<const SpriteExtensionLoad*>(user);
    EXPECT_EQ(load->index, index);
    EXPECT_EQ(load->frames, 4);
    EXPECT_EQ(load->xOrigin, 3);
    EXPECT_EQ(load->yOrigin, 5);
    EXPECT_EQ(load->flags, 1);
    table.httpGet(server.Url().c_str(), table.spriteAddResult, table.spriteAddCleanup, user);
    const std::vector<int32_t> maps = DeliverImageEvents();
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(MapReal(maps[0], "id"), index);
    EXPECT_EQ(MapReal(maps[0], "http_status"), c.status);
    EXPECT_EQ(MapReal(maps[0], "status"), c.eventStatus);
    const CSprite* s = Sprite_Get(index);
    EXPECT_EQ(s->frameCount, c.frames) << c.status;
    if (c.frames > 0) {
      EXPECT_EQ(s->originX, 3);
      EXPECT_EQ(s->collisionKind, kCollisionKindPrecise);
    }
  }
}

// An instance showing a sprite that a URL load fills or a replace reloads reads the new image's box,
// also when the replace failed and left the sprite without an image.
TEST_F(RuntimeSprite, InstancesShowingAReloadedSpriteReadItsNewBox) {
  const std::vector<uint8_t> png = Strip();
  WriteSave("strip.png", png);
  // Four 16 x 16 frames, opaque but for the corner pixel that names the background.
  WriteSave("square.png", Png(Image(64, 16, [](int x, int y) { return x > 0 || y < 15; }), 64, 16));
  WriteSave("tiny.png", Png(Image(4, 4, [](int, int) { return true; }), 4, 4));
  struct Box {
    double left, right, top, bottom;
  };
  // At (100, 50): the strip's opaque columns 4-23 and rows 8-15, the square's whole 16 x 16, and
  // one pixel at the origin for a sprite with no image.
  constexpr Box kStrip{104, 124, 58, 66}, kSquare{100, 116, 50, 66}, kEmpty{100, 101, 50, 51};
  struct Case {
    const char* what;
    const char* start;    // the sprite's first image; null: sprite_add of the served strip
    const char* replace;  // null: the served strip
    double frames;
    Box before, after;
  } const cases[] = {
      {"sprite_add by URL", nullptr, nullptr, 4, kEmpty, kStrip},
      {"sprite_replace by URL", "square.png", nullptr, 4, kSquare, kStrip},
      {"sprite_replace that fails", "strip.png", "tiny.png", 8, kStrip, kEmpty},
  };
  Variable_BuiltIn_Init();
  auto* room = new CRoom;
  CurrentRoom = room;
  for (const Case& c : cases) {
    OneShotServer server(HttpResponse(200, std::string(png.begin(), png.end())));
    const int32_t s = static_cast<int32_t>(SpriteAdd(c.start != nullptr ? c.start : server.Url(), 4));
    ASSERT_GE(s, 0) << c.what;
    auto* inst = new CInstance(0.0f, 0.0f, 100001, -1, false);
    room->AddInstance(inst);
    for (const auto& [name, value] : {std::pair{"x", 100.0}, std::pair{"y", 50.0}, std::pair{"sprite_index", 1.0 * s}}) {
      RValue v;
      RValue_InitReal(&v, value);
      ASSERT_TRUE(Variable_SetBuiltIn(inst, Variable_BuiltIn_Find(name), kWholeValueIndex, &v)) << name;
    }
    const auto read = [&](const Box& want, const char* when) {
      for (const auto& [name, value] : {std::pair{"bbox_left", want.left}, std::pair{"bbox_right", want.right},
                                        std::pair{"bbox_top", want.top}, std::pair{"bbox_bottom", want.bottom}}) {
        RValue out;
        ASSERT_TRUE(Variable_GetBuiltIn(inst, Variable_BuiltIn_Find(name), kWholeValueIndex, &out));
        EXPECT_EQ(RValue_ToReal(&out), value) << c.what << ", " << when << ": " << name;
        RValue_Free(&out);
      }
    };
    read(c.before, "before");
    if (c.start != nullptr) {
      const std::string path = c.replace != nullptr ? c.replace : server.Url();
      Call("sprite_replace").Real(s).Str(path.c_str()).Real(c.frames).Real(1).Real(0).Real(0).Real(0).Run();
    }
    DeliverImageEvents();
    read(c.after, "after");
    room->RemoveInstance(inst);
    delete inst;
  }
  CurrentRoom = nullptr;
  delete room;
  Variable_BuiltIn_Free();
}

// A sprite deleted while its sprite_add_ext load is still under way (read and decoding, or
// downloading) ends the load as cancelled, and nothing is built into its slot.
TEST_F(RuntimeSprite, AddExtOfASpriteDeletedMidLoadEndsCancelled) {
  const std::vector<uint8_t> png = Strip();
  WriteSave("strip.png", png);
  OneShotServer server(HttpResponse(200, std::string(png.begin(), png.end())));
  for (const std::string& path : {std::string("strip.png"), server.Url()}) {
    Call add("sprite_add_ext");
    add.Str(path.c_str()).Real(4).Real(0).Real(0).Real(0).Run();
    const int32_t s = RefIndex(add.result);
    ASSERT_GE(s, 0);
    Call("sprite_delete").Real(s).Run();
    const std::vector<int32_t> maps = DeliverImageEvents();
    ASSERT_EQ(maps.size(), 1u) << path;
    EXPECT_EQ(MapReal(maps[0], "id"), s);
    EXPECT_EQ(MapReal(maps[0], "status"), -2) << path;
    EXPECT_EQ(Sprite_Get(s), nullptr);
  }
}

TEST_F(RuntimeSprite, MergeResizesFramesAndSurfacesAddFrames) {
  WriteSave("big.png", Png(Image(128, 64, [](int x, int) { return x < 64; }), 128, 64));
  WriteSave("small.png", Strip());
  const int32_t big = static_cast<int32_t>(SpriteAdd("big.png", 2));
  const int32_t small = static_cast<int32_t>(SpriteAdd("small.png", 3));
  ASSERT_GE(small, 0);
  Call("sprite_merge").Real(big).Real(small).Run();
  const CSprite* b = Sprite_Get(big);
  EXPECT_EQ(b->frameCount, 5);
  ASSERT_EQ(b->bitmaps.size(), 5u);
  for (const auto& bm : b->bitmaps) EXPECT_EQ(bm->GetWidth() * 1000 + bm->GetHeight(), 64064);

  // A surface half red: sprite_create_from_surface makes one frame; sprite_add_from_surface
  // appends to it, and refuses sprites without frame pixels.
  Call make("surface_create");
  make.Real(8).Real(8).Run();
  const int32_t surface = static_cast<int32_t>(RValue_ToReal(&make.result));
  Call("surface_set_target").Value(make.result).Run();
  Call("draw_clear_alpha").Real(0).Real(0).Run();
  Call("draw_set_colour").Real(0x0000FF).Run();
  Call("draw_rectangle").Real(0).Real(0).Real(3).Real(7).Real(0).Run();
  Call("surface_reset_target").Run();
  Call created("sprite_create_from_surface");
  created.Value(make.result).Real(0).Real(0).Real(8).Real(8).Real(0).Real(0).Real(0).Real(0).Run();
  const int32_t fromSurface = RefIndex(created.result);
  ASSERT_NE(Sprite_Get(fromSurface), nullptr);
  EXPECT_EQ(Sprite_Get(fromSurface)->frameCount, 1);
  Call("sprite_add_from_surface").Real(fromSurface).Value(make.result).Real(0).Real(0).Real(8).Real(8).Real(0).Real(0).Run();
  EXPECT_EQ(Sprite_Get(fromSurface)->frameCount, 2);
  const CBitmap32* added = Sprite_Get(fromSurface)->bitmaps[1].get();
  EXPECT_EQ(added->GetData()[0], kOpaqueRed);
  EXPECT_EQ(added->GetData()[7] >> 24, 0u);

  Call zero("sprite_create_from_surface");
  const int32_t count = Sprite_Count();
  zero.Value(make.result).Real(0).Real(0).Real(0).Real(8).Real(0).Real(0).Real(0).Real(0).Run();
  EXPECT_EQ(RefIndex(zero.result), -1);
  EXPECT_EQ(Sprite_Count(), count);
  (void)surface;
}

// A region keeps the size asked for, zero where it leaves the 16 x 16 surface, and says on the debug
// console that it reached outside; a side past the largest surface side (up to the top of the
// int32 range) is cut to the surface instead.
TEST_F(RuntimeSprite, SurfaceRegionsKeepTheirSizeWithZeroOffTheSurface) {
  constexpr double kTop = 2147483647.0;
  Call make("surface_create");
  make.Real(16).Real(16).Run();
  Call("surface_set_target").Value(make.result).Run();
  Call("draw_clear_alpha").Real(0x0000FF).Real(1).Run();
  Call("surface_reset_target").Run();
  struct Case {
    double x, y, w, h;
    int32_t width, height;  // of the sprite's image
    uint32_t first, last;   // its top-left and bottom-right pixels
    const char* line;       // on the debug console
  };
  const Case cases[] = {
      {8, 8, 16, 16, 16, 16, kOpaqueRed, 0,
       "Trying to grab data from outside surface bounds: x = 8, y = 8, w = 16, h = 16\n"},
      {-2147483649.0, 0, 16, 16, 16, 16, 0, 0,
       "Trying to grab data from outside surface bounds: x = 2147483647, y = 0, w = 16, h = 16\n"},
      {0, 0, kTop, kTop, 16, 16, kOpaqueRed, kOpaqueRed, ""},
      {4, -8, kTop, kTop, 12, 16, kOpaqueRed, kOpaqueRed, ""},
  };
  struct DebugConsoleSwap {
    TestConsoleCapture capture;
    tagIConsole* saved = g_DebugConsole;
    DebugConsoleSwap() { g_DebugConsole = &capture; }
    ~DebugConsoleSwap() { g_DebugConsole = saved; }
  } swap;
  TestConsoleCapture& console = swap.capture;
  int32_t first = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    Call created("sprite_create_from_surface");
    created.Value(make.result).Real(c.x).Real(c.y).Real(c.w).Real(c.h).Real(0).Real(0).Real(0).Real(0).Run();
    EXPECT_EQ(console.Take(), c.line);
    const CSprite* s = Sprite_Get(RefIndex(created.result));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->bitmaps.size(), 1u);
    EXPECT_EQ(s->width * 1000 + s->height, c.width * 1000 + c.height);
    const uint32_t* pixels = s->bitmaps[0]->GetData();
    EXPECT_EQ(pixels[0], c.first);
    EXPECT_EQ(pixels[static_cast<size_t>(c.width) * c.height - 1], c.last);
    if (first < 0) first = s->index;
  }
  Call("sprite_add_from_surface").Real(first).Value(make.result).Real(-8).Real(0).Real(kTop).Real(kTop).Real(0).Real(0).Run();
  ASSERT_EQ(Sprite_Get(first)->frameCount, 2);
  EXPECT_EQ(Sprite_Get(first)->bitmaps[1]->GetData()[0], kOpaqueRed);
}

TEST_F(RuntimeSprite, QnsFilesAreVectorSpritesWhateverTheirCase) {
  // No objects, one empty frame over 200 x 100 twips.
  const uint32_t words[] = {0, 0, 0, 1, 0, 200, 0, 100, 0, 0, 0, 0, 0, 200, 0, 100};
  WriteSave("shape.QNS", std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(words),
                                              reinterpret_cast<const uint8_t*>(words) + sizeof words));
  const int32_t s = static_cast<int32_t>(SpriteAdd("shape.QNS", 1));
  ASSERT_GE(s, 0);
  EXPECT_EQ(Sprite_Get(s)->kind, kSpriteKindVectorSwf);
  EXPECT_EQ(Sprite_Get(s)->width, 10);
  EXPECT_EQ(Sprite_Get(s)->height, 5);
  // Cut short, it fails and gives its slot back.
  WriteSave("short.qns", std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(words), reinterpret_cast<const uint8_t*>(words) + 20));
  const int32_t count = Sprite_Count();
  EXPECT_EQ(SpriteAdd("short.qns", 1), -1);
  EXPECT_EQ(Sprite_Count(), count);
}

}  // namespace
