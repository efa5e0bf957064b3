// Texture groups and the texture-load manager: TGIN records, page file names inside the game and
// save folders, save-area copies first, load status, run-time groups and their indices, synchronous
// loads that end; and bitmaps, embedded images and PNG files written to the save area.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "InstalledJobManager.h"
#include "Files/Background/Background_Main.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sprite/Sprite.h"
#include "Platform/JobManager.h"
#include "Platform/Timing.h"
#include "files/FilesTestKit.h"

namespace {

// A game image with a TGIN payload: texts, lists and 32-byte records, offsets from the start.
class GroupImage {
 public:
  // Four zero bytes come first, so no text, list or record can sit at offset 0. Group uses 0 for a
  // directory that is not given.
  GroupImage() { bytes_.resize(4, 0); }
  uint32_t Text(const char* text) {
    const uint32_t at = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), text, text + strlen(text) + 1);
    return at;
  }
  // A list is its count followed by the items, so an empty one still takes four bytes and has an
  // offset of its own.
  uint32_t List(const std::vector<uint32_t>& items) {
    const uint32_t at = static_cast<uint32_t>(bytes_.size());
    Put(static_cast<uint32_t>(items.size()));
    for (uint32_t v : items) Put(v);
    return at;
  }
  void Group(const char* name, const char* directory, const char* extension, uint32_t loadType,
             const std::vector<uint32_t>& rows) {
    // The braces are evaluated left to right, and each Text and List call appends its bytes at
    // once. The record's own offset must therefore be taken afterwards, on the next line; taken
    // before, it would point at the name text instead of the eight fields.
    const uint32_t fields[8] = {Text(name), directory ? Text(directory) : 0, Text(extension), loadType, List(rows), 0, 0, 0};
    records_.push_back(static_cast<uint32_t>(bytes_.size()));
    for (uint32_t f : fields) Put(f);
  }
  // The payload's offset; the image is complete afterwards.
  uint32_t Payload(uint32_t version) {
    // The payload is the version, the record count and one offset for each record: 8 + 4 * 1 = 12
    // bytes for a single group. It goes in last because it lists the records collected so far; a
    // Group call made after it would be missing from the list.
    const uint32_t at = static_cast<uint32_t>(bytes_.size());
    Put(version);
    Put(static_cast<uint32_t>(records_.size()));
    for (uint32_t r : records_) Put(r);
    return at;
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  // Texts leave the end of the image at any byte offset ("Level1" with its terminator takes
  // seven), so the value is copied with memcpy rather than stored through a uint32_t pointer.
  // Growing the vector can move it: take pointers into bytes() once the image is complete.
  void Put(uint32_t v) {
    const size_t at = bytes_.size();
    bytes_.resize(at + 4);
    memcpy(bytes_.data() + at, &v, 4);
  }
  std::vector<uint8_t> bytes_;
  std::vector<uint32_t> records_;
};

// A solid, opaque red image. Tests give their files different sizes, so that the width and height
// of the loaded page tell which file was read.
std::vector<uint8_t> GroupTest_Png(int32_t width, int32_t height) {
  std::vector<uint32_t> texels(static_cast<size_t>(width) * height, 0xFF0000FFu);
  std::vector<uint8_t> png;
  PNG_EncodeToMemory(reinterpret_cast<const uint8_t*>(texels.data()), width, height, &png);
  return png;
}

class TextureGroups : public files_test::FilesTest {
 protected:
  // Textures, groups and the load manager are global to the process, so each test starts by
  // emptying what an earlier one may have left. TearDown undoes this in reverse: the manager goes
  // down while the groups and textures it works on are still there.
  void SetUp() override {
    FilesTest::SetUp();
    GR_Texture_Shutdown();
    TextureGroup_Reset();
    TextureLoadManager_Init();
  }
  void TearDown() override {
    TextureLoadManager_Shutdown();
    TextureGroup_Reset();
    GR_Texture_Shutdown();
    Textures_Reset();
    FilesTest::TearDown();
  }
  // Page 3 of one group read from an image with the given directory; answers the page's id.
  int32_t ReadGroup(GroupImage& image, const char* directory, uint32_t loadType = kTextureGroupLoadPage) {
    // The page starts as a record without image data. The group page number 3 is what ends up in
    // the file name, as in Level1_3.png. Pass a fresh image on each call: Group adds a record, so
    // a reused image would list the earlier group as well.
    const int32_t id = GR_Texture_CreateFromImageEx(nullptr, 0, false);
    GR_Texture_Exists(id)->file_index = 0;
    GR_Texture_Exists(id)->group_page = 3;
    image.Group("Level1", directory, ".png", loadType, {static_cast<uint32_t>(id)});
    const uint32_t payload = image.Payload(1);
    EXPECT_TRUE(TextureGroup_ReadTGIN(image.bytes().data() + payload, 16, image.bytes().data()));
    return id;
  }
  void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
  }
};

// A name is built as directory, slash, group name, underscore, page number and extension; an empty
// directory leaves out the slash. A directory that climbs out with ".." or starts at the root
// gives an empty name.
TEST_F(TextureGroups, PageFilesAreNamedFromTheGroupAndStayInsideTheGameFolders) {
  GroupImage withFolder;
  const int32_t id = ReadGroup(withFolder, "gfx");
  EXPECT_EQ(TextureGroup_PageFileName(id), "gfx/Level1_3.png");
  GroupImage plain;
  EXPECT_EQ(TextureGroup_PageFileName(ReadGroup(plain, "")), "Level1_3.png");
  GroupImage escaping;
  EXPECT_EQ(TextureGroup_PageFileName(ReadGroup(escaping, "../../etc")), "");
  GroupImage absolute;
  EXPECT_EQ(TextureGroup_PageFileName(ReadGroup(absolute, "/tmp")), "");
  // Whole, however long: cut to a fixed length it would name another page file.
  const std::string deep = std::string(200, 'g') + "/" + std::string(200, 'h');
  // The directory is 200 + 1 + 200 = 401 characters and "/Level1_3.png" adds 13, so the expected
  // name has 414.
  GroupImage nested;
  EXPECT_EQ(TextureGroup_PageFileName(ReadGroup(nested, deep.c_str())), deep + "/Level1_3.png");
  // The group was stored as "Level1", so this lookup has to ignore case.
  EXPECT_NE(TextureGroup_Find("LEVEL1"), nullptr);
}

TEST_F(TextureGroups, SaveAreaCopyIsReadBeforeTheGameFoldersPage) {
  GroupImage image;
  const int32_t id = ReadGroup(image, "gfx");
  // Both folders hold a file of the same name. The game folder's is 4 x 4 and the save area's 2 x
  // 6, so the size checked below shows which one was taken.
  Write(game_ + "gfx/Level1_3.png", GroupTest_Png(4, 4));
  Write(save() + "gfx/Level1_3.png", GroupTest_Png(2, 6));
  TextureLoadManager_RequestTexture(id, true);
  GR_Texture* t = GR_Texture_Exists(id);
  ASSERT_NE(t->device_texture, nullptr);
  EXPECT_EQ(t->width, 2);
  EXPECT_EQ(t->height, 6);
  // Status 2 means loaded but not yet on the GPU: nothing has drawn or prefetched the page.
  EXPECT_EQ(TextureGroup_GetStatus(t->group), 2);
}

TEST_F(TextureGroups, SynchronousGroupLoadEndsWhenItsPagesCannotBeRead) {
  GroupImage image;
  const int32_t id = ReadGroup(image, "gfx", kTextureGroupLoadWhole);
  int32_t group = -1;
  ASSERT_NE(TextureGroup_Find("Level1", &group), nullptr);
  // No page file exists yet. The call must come back with false, the page marked as failed and
  // nothing pending, rather than wait for a page that cannot arrive.
  EXPECT_FALSE(TextureLoadManager_LoadGroup(group, true, false));
  EXPECT_NE(GR_Texture_Exists(id)->load_failed, 0u);
  EXPECT_EQ(TextureLoadManager_PendingCount(), 0);
  // The failure is not final: once the file is there, the next request for the group loads the
  // same page.
  Write(game_ + "gfx/Level1_3.png", GroupTest_Png(4, 4));
  EXPECT_TRUE(TextureLoadManager_LoadGroup(group, false, false));
  EXPECT_EQ(TextureGroup_GetStatus(group), 2);
}

TEST_F(TextureGroups, PageOfAWholeGroupLoadsEveryPageOnFirstUse) {
  const int32_t a = GR_Texture_CreateFromImageEx(nullptr, 0, false);
  const int32_t b = GR_Texture_CreateFromImageEx(nullptr, 0, false);
  // Page a keeps the page number it was created with, which must be 0 for World_0.png to be its
  // file; b is set to 1 below.
  for (int32_t id : {a, b}) GR_Texture_Exists(id)->file_index = 0;
  GR_Texture_Exists(b)->group_page = 1;
  GroupImage image;
  image.Group("World", "", ".png", kTextureGroupLoadWhole, {static_cast<uint32_t>(a), static_cast<uint32_t>(b)});
  const uint32_t payload = image.Payload(1);
  ASSERT_TRUE(TextureGroup_ReadTGIN(image.bytes().data() + payload, 12, image.bytes().data()));
  Write(game_ + "World_0.png", GroupTest_Png(2, 2));
  Write(game_ + "World_1.png", GroupTest_Png(4, 4));
  TextureLoadManager_SetAsync(false);
  // Only a is asked for. Because the group's load type is whole, b must come in with it, and its
  // width of 4 shows that it was read from World_1.png.
  EXPECT_TRUE(GR_Texture_EnsureLoaded(a, false, false, false, true));
  EXPECT_NE(GR_Texture_Exists(b)->device_texture, nullptr);
  EXPECT_EQ(GR_Texture_Exists(b)->width, 4);
  // In explicit mode a page that is not resident starts no load.
  GR_Texture_Unload(b);
  // World_1.png is still on disk, so the refusal below comes from the mode and not from a missing
  // file.
  TextureLoadManager_SetMode(true, false, -1);
  EXPECT_FALSE(GR_Texture_EnsureLoaded(b, false, false, false, false));
  EXPECT_EQ(GR_Texture_Exists(b)->device_texture, nullptr);
}

TEST_F(TextureGroups, AsynchronousPageLoadsOnWorkersAndLendsTheFallbackMeanwhile) {
  Timing_Init();
  InstalledJobManager jobs(2);
  // The fallback image: an embedded entry on a page that is in memory.
  std::vector<uint8_t> raw(16 + 4 * 4 * 4, 0xFF);
  const uint32_t side = 4;
  memcpy(raw.data(), "RAW ", 4);
  memcpy(raw.data() + 4, &side, 4);
  memcpy(raw.data() + 8, &side, 4);
  memset(raw.data() + 12, 0, 4);
  const int32_t fallbackPage = GR_Texture_CreateFromImage(raw.data(), static_cast<uint32_t>(raw.size()));
  std::vector<uint8_t> embedded(64, 0);
  // The name is 15 characters and its terminator, so it fills bytes 4 to 19 and stays clear of the
  // entry at 24. EmbeddedImage_FindFallback looks for this name.
  memcpy(embedded.data() + 4, "fallbacktexture", 16);
  const int16_t entry[11] = {0, 0, 4, 4, 0, 0, 4, 4, 4, 4, static_cast<int16_t>(fallbackPage)};
  memcpy(embedded.data() + 24, entry, sizeof entry);
  // Version 1, one image, its name at offset 4 and its page entry at offset 24, both counted from
  // the start of the embedded buffer. The list has to be read before the fallback can be looked up
  // in it.
  const uint32_t embi[4] = {1, 1, 4, 24};
  ASSERT_TRUE(EmbeddedImage_Read(reinterpret_cast<const uint8_t*>(embi), sizeof embi, embedded.data()));
  EmbeddedImage_FindFallback();

  GroupImage image;
  const int32_t id = ReadGroup(image, "gfx");
  Write(game_ + "gfx/Level1_3.png", GroupTest_Png(8, 2));
  // The page is not in memory, so this call queues its load and returns at once with a record that
  // points at the fallback page's device texture. The borrowed flag marks that the record does not
  // own that texture.
  GR_Texture* t = GR_Texture_Get(id);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->borrowed);
  EXPECT_EQ(t->device_texture, GR_Texture_Exists(fallbackPage)->device_texture);
  // Unloading the lender takes the stand-in back rather than leaving it freed under the borrower.
  GR_Texture_Unload(fallbackPage);
  // No update has run since the load was queued, so the record is empty here even if a worker has
  // already finished. The check relies on finished loads being taken in by
  // TextureLoadManager_Update on this thread.
  EXPECT_EQ(t->device_texture, nullptr);
  EXPECT_FALSE(t->borrowed);
  // Each turn sleeps about a millisecond, so a load that never arrives fails the test after some
  // two seconds instead of hanging it.
  for (int i = 0; i < 2000 && (t->borrowed || t->device_texture == nullptr); ++i) {
    TextureLoadManager_Update();
    Timing_Sleep(1000, false);
  }
  EXPECT_FALSE(t->borrowed);
  ASSERT_NE(t->device_texture, nullptr);
  EXPECT_EQ(t->width, 8);
  // The texture may be in place before its request is counted as done, so a few more updates are
  // allowed before the count is checked.
  for (int i = 0; i < 100 && TextureLoadManager_PendingCount() > 0; ++i) TextureLoadManager_Update();
  EXPECT_EQ(TextureLoadManager_PendingCount(), 0);
  // The fixture does not clear the embedded list, which was read from a buffer local to this test.
  EmbeddedImage_Reset();
}

// A page in memory that a record can borrow: 4 x 4 texels of a raw image.
int32_t GroupTest_ResidentPage(std::vector<uint8_t>* raw) {
  // The bytes go into the caller's vector so that they outlive this call: a texture decodes its
  // image when first drawn, so keep the vector as long as the page. The size is a 16-byte header
  // and 4 * 4 * 4 bytes of white texels, 80 in all; the header's last four bytes are set back to
  // zero below.
  raw->assign(16 + 4 * 4 * 4, 0xFF);
  const uint32_t side = 4;
  memcpy(raw->data(), "RAW ", 4);
  memcpy(raw->data() + 4, &side, 4);
  memcpy(raw->data() + 8, &side, 4);
  memset(raw->data() + 12, 0, 4);
  return GR_Texture_CreateFromImage(raw->data(), static_cast<uint32_t>(raw->size()));
}

// Pumps the load manager until nothing is pending (or about two seconds have passed).
void GroupTest_Settle() {
  // Running out of turns is not reported here. A caller that depends on the queue being empty has
  // to check the pending count itself.
  for (int i = 0; i < 2000 && TextureLoadManager_PendingCount() > 0; ++i) {
    TextureLoadManager_Update();
    Timing_Sleep(1000, false);
  }
}

// A page file whose header reads but whose image does not decode: the request ends with the page
// failed; the page then draws the loading placeholder, and every draw and prefetch asks for it
// again, so that it loads once a good file is there.
TEST_F(TextureGroups, APageWhoseLoadFailedDrawsAStandInAndIsAskedForAgain) {
  Timing_Init();
  InstalledJobManager jobs(2);
  std::vector<uint8_t> raw;
  const int32_t standIn = GroupTest_ResidentPage(&raw);
  const int32_t sprite = Sprite_AddNew("spr_loading");
  // The sprite's first texture is a page id. The load manager gets the sprite through SetMode and
  // lends that page to records whose own page is absent.
  Sprite_Get(sprite)->textures.push_back(standIn);
  TextureLoadManager_SetMode(false, false, sprite);
  GroupImage image;
  const int32_t id = ReadGroup(image, "gfx");
  std::vector<uint8_t> png = GroupTest_Png(8, 8);
  const std::vector<uint8_t> good = png;
  // The eight bytes after the chunk type are image data. The header before them stays intact, so
  // the page's size can still be read and the load fails only at decoding.
  const size_t idat = std::string(png.begin(), png.end()).find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  for (size_t i = idat + 4; i < idat + 12; ++i) png[i] = 0xFF;
  Write(game_ + "gfx/Level1_3.png", png);
  GR_Texture* t = GR_Texture_Get(id);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->borrowed);
  GroupTest_Settle();
  ASSERT_EQ(TextureLoadManager_PendingCount(), 0);
  EXPECT_NE(GR_Texture_Exists(id)->load_failed, 0u);
  // The damaged file is still in place for both rounds, one asking through a draw and one through
  // a prefetch. Each must queue exactly one new request, and that request must fail again.
  for (const bool prefetch : {false, true}) {
    if (prefetch) {
      GR_Texture_Prefetch(id);
    } else {
      t = GR_Texture_Get(id);
      ASSERT_NE(t, nullptr);
      EXPECT_TRUE(t->borrowed);
      EXPECT_EQ(t->device_texture, GR_Texture_Exists(standIn)->device_texture);
    }
    EXPECT_EQ(TextureLoadManager_PendingCount(), 1) << prefetch;
    GroupTest_Settle();
    EXPECT_NE(GR_Texture_Exists(id)->load_failed, 0u) << prefetch;
  }
  // With the good bytes on disk a single request is enough: the loan ends, the failure mark is
  // cleared and the page has its own texture.
  Write(game_ + "gfx/Level1_3.png", good);
  GR_Texture_Get(id);
  GroupTest_Settle();
  t = GR_Texture_Exists(id);
  EXPECT_FALSE(t->borrowed);
  ASSERT_NE(t->device_texture, nullptr);
  EXPECT_EQ(t->load_failed, 0u);
  EXPECT_EQ(t->width, 8);
  // The placeholder is taken out of the load manager before its sprite is deleted, so that the
  // manager is not left naming a sprite that is gone.
  TextureLoadManager_SetMode(false, false, -1);
  Sprite_Delete(sprite);
}

// In explicit mode an absent page starts no load and draws the first frame of the placeholder
// sprite that texturegroup_set_mode names.
TEST_F(TextureGroups, AnAbsentPageBorrowsThePlaceholderSpritesFirstFrame) {
  std::vector<uint8_t> raw;
  const int32_t standIn = GroupTest_ResidentPage(&raw);
  const int32_t sprite = Sprite_AddNew("spr_placeholder");
  Sprite_Get(sprite)->textures.push_back(standIn);
  GroupImage image;
  const int32_t id = ReadGroup(image, "gfx");
  TextureLoadManager_SetMode(true, false, sprite);
  GR_Texture* t = GR_Texture_Get(id);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->borrowed);
  EXPECT_EQ(t->device_texture, GR_Texture_Exists(standIn)->device_texture);
  EXPECT_EQ(TextureLoadManager_PendingCount(), 0);
  // Without a placeholder (and no fallback image) nothing can be drawn.
  GR_Texture_Unload(standIn);
  TextureLoadManager_SetMode(true, false, -1);
  EXPECT_EQ(GR_Texture_Get(id), nullptr);
  TextureLoadManager_SetMode(false, false, -1);
  Sprite_Delete(sprite);
}

TEST_F(TextureGroups, RunTimeGroupPageGivenAsABufferLoadsFromItsBytes) {
  int32_t index = -1;
  TextureGroupRecord* g = TextureGroup_Add(&index);
  g->name = "Added";
  g->load_type = kTextureGroupLoadRuntime;
  const int32_t id = GR_Texture_CreateFromImageEx(nullptr, 0, false);
  GR_Texture_Exists(id)->file_index = kTextureFileIndexRuntimeGroup;
  GR_Texture_Exists(id)->group = index;
  std::vector<uint8_t> png = GroupTest_Png(3, 5);
  const int32_t buffer = CreateBufferFromMemory(png.data(), static_cast<int32_t>(png.size()), false, 0, 1);
  // This count stands for the group's hold on the buffer. Deleting the group must drop it to 0
  // without freeing the buffer, which is why the buffer can still be looked up and freed at the
  // end.
  GetBuffer(buffer)->refCount = 1;
  // The three lists run in parallel, with one item in each for a page. An empty file name with a
  // buffer id beside it makes the page load from the buffer's bytes.
  g->textures = {id};
  g->pageFiles = {""};
  g->pageBuffers = {buffer};
  TextureLoadManager_RequestTexture(id, true);
  EXPECT_EQ(GR_Texture_Exists(id)->width, 3);
  ASSERT_TRUE(TextureGroup_Delete(index));
  EXPECT_EQ(GetBuffer(buffer)->refCount, 0);
  EXPECT_EQ(GR_Texture_Exists(id), nullptr);
  FreeBuffer(buffer);
}

TEST_F(TextureGroups, VersionTwoIsRefusedAndDefaultGroupsStartLoaded) {
  GroupImage image;
  image.Group("Default", nullptr, "", kTextureGroupLoadDefault, {});
  const uint32_t two = image.Payload(2);
  EXPECT_FALSE(TextureGroup_ReadTGIN(image.bytes().data() + two, 12, image.bytes().data()));
  GroupImage ok;
  ok.Group("Default", nullptr, "", kTextureGroupLoadDefault, {});
  // Version 0 is accepted here and ReadGroup covers version 1, so 2 is the first one refused.
  const uint32_t one = ok.Payload(0);
  ASSERT_TRUE(TextureGroup_ReadTGIN(ok.bytes().data() + one, 12, ok.bytes().data()));
  // A default group counts as loaded as soon as it is read. Loading it succeeds without any work
  // to do, and it cannot be unloaded.
  EXPECT_TRUE(TextureGroup_Get(0)->loaded);
  EXPECT_TRUE(TextureLoadManager_LoadGroup(0, true, false));
  EXPECT_FALSE(TextureLoadManager_UnloadGroup(0));
}

TEST_F(TextureGroups, GroupWithoutPagesIsOnTheGpuAndDeletedIndicesAreReused) {
  int32_t first = -1;
  TextureGroupRecord* g = TextureGroup_Add(&first);
  g->load_type = kTextureGroupLoadRuntime;
  TextureGroup_RefreshStatus(first);
  // With no pages, no page can be missing from memory or from the GPU, so the group goes straight
  // to the highest status, 3.
  EXPECT_EQ(TextureGroup_GetStatus(first), 3);
  int32_t second = -1;
  TextureGroup_Add(&second)->load_type = kTextureGroupLoadRuntime;
  EXPECT_NE(second, first);
  ASSERT_TRUE(TextureGroup_Delete(first));
  EXPECT_EQ(TextureGroup_GetStatus(first), -1);
  // A live group's index is not given out again, but a deleted one's is. An index held across a
  // delete may therefore come to mean another group.
  int32_t third = -1;
  TextureGroup_Add(&third);
  EXPECT_EQ(third, first);
  EXPECT_FALSE(TextureGroup_Delete(-3));
}

// Deleting a run-time group gives the game file's tile sets it names back to their slots, and
// empties a slot it names that the game file never filled.
TEST_F(TextureGroups, DeletedGroupRestoresTheGameFilesTileSetsAndRemovesItsOwn) {
  // Two version-1 BGND entries ("a", "b") and the chunk's list of them.
  std::vector<uint8_t> image(128, 0);
  // Writes one 32-bit value at a byte offset. An entry holds its name's offset in its first field
  // and its version 20 bytes in: the entry at 32 has its version at 52, the one at 64 at 84.
  auto put = [&](uint32_t at, uint32_t v) { memcpy(image.data() + at, &v, 4); };
  memcpy(image.data() + 8, "a", 2);
  memcpy(image.data() + 12, "b", 2);
  put(32, 8), put(52, 1);  // entry at 32: name, version 1
  put(64, 12), put(84, 1);
  // The chunk at 100 is the count 2 and the offsets of the two entries, which makes the 12 bytes
  // passed to Background_Load.
  put(100, 2), put(104, 32), put(108, 64);
  Background_Load(image.data() + 100, 12, image.data());
  ASSERT_EQ(Background_FileCount(), 2);

  // A slot the game file did not fill, or at or past its end, is neither removed nor restored.
  EXPECT_FALSE(Background_Remove(2));
  Background_Restore(2);
  EXPECT_FALSE(Background_Exists(2));

  ASSERT_TRUE(Background_Remove(1));  // as a group that replaced it leaves it
  EXPECT_STREQ(Background_Name(1), "<undefined>");
  int32_t index = -1;
  TextureGroupRecord* g = TextureGroup_Add(&index);
  g->load_type = kTextureGroupLoadRuntime;
  // Slot 1 belongs to the game file and was emptied above, so deleting the group must bring "b"
  // back. Slot 5 lies past the file's two entries and has nothing to restore. Slot 0 is not named
  // and must stay as it is.
  g->tilesets = {1, 5};
  ASSERT_TRUE(TextureGroup_Delete(index));
  EXPECT_TRUE(Background_Exists(1));
  EXPECT_STREQ(Background_Name(1), "b");
  EXPECT_STREQ(Background_Name(0), "a");
  Background_Clear();
}

TEST_F(TextureGroups, PngWrittenToTheSaveAreaAndAPathThatCannotOpenIsFalse) {
  const uint8_t pixel[4] = {255, 0, 0, 128};
  // The last argument is a buffer id, and -1 means that the path is used. The path is taken
  // relative to the save area, and its missing "shots" folder is made on the way.
  ASSERT_TRUE(write_png_file("shots/one.png", pixel, 1, 1, -1));
  const std::string written = ReadFile(save() + "shots/one.png");
  ASSERT_GT(written.size(), 8u);
  EXPECT_EQ(written.substr(1, 3), "PNG");
  // An ordinary file now stands where the path needs a folder, so the PNG cannot be opened for
  // writing.
  WriteFile(save() + "blocked", "x");
  EXPECT_FALSE(write_png_file("blocked/inside.png", pixel, 1, 1, -1));
  // The buffer starts at four bytes, less than the eight-byte PNG signature alone, so the write
  // succeeds only if the buffer grows. With a buffer given, the path may be null.
  const int32_t buffer = CreateBuffer(4, eBuffer_Grow, 1);
  ASSERT_TRUE(write_png_file(nullptr, pixel, 1, 1, buffer));
  IBuffer* b = GetBuffer(buffer);
  ASSERT_GT(b->used, 8);
  EXPECT_EQ(memcmp(b->data + 1, "PNG", 3), 0);
  FreeBuffer(buffer);
}

// ---- bitmaps and embedded images ----------------------------------------------------------------------

TEST(Bitmaps, SizesRectanglesBoundsAndLoaders) {
  // A side of 0 is raised to 1. The colour's low and high bytes change places and alpha is set to
  // 255: 0x0000FF becomes 0xFFFF0000.
  CBitmap32 dot(0, 0, 0x0000FF);
  EXPECT_EQ(dot.GetWidth(), 1);
  EXPECT_EQ(dot.GetData()[0], 0xFFFF0000u);
  CBitmap32 big(4, 4, 0xFFFFFF);
  // A rectangle that does not fit gives an invalid bitmap and not null, so the caller still has an
  // object to delete.
  CBitmap32* out = CBitmap32::FromRect(&big, 2, 2, 3, 1);
  EXPECT_FALSE(out->IsValid());
  delete out;
  CBitmap32 clear(3, 3, 0);
  // The constructor makes its pixels opaque, even for colour 0, so alpha has to be cleared by hand
  // to get a bitmap with no opaque pixel. The bounds start at 1 to show that the call really
  // writes zeros.
  for (int i = 0; i < 9; ++i) clear.Pixels()[i] = 0;
  float bounds[4] = {1, 1, 1, 1};
  clear.GetOpaqueBounds(bounds);
  EXPECT_EQ(bounds[0] + bounds[1] + bounds[2] + bounds[3], 0.0f);
  const uint32_t texels[1] = {0xFF00FF00u};
  // A loader made from raw texels holds one image, at index 0. The bitmap it hands out and the
  // loader itself are destroyed separately.
  BitmapLoader* loader = BitmapLoader_New(reinterpret_cast<const uint8_t*>(texels), 1, 1);
  EXPECT_EQ(loader->GetBitmap(1), nullptr);
  IBitmap* bitmap = loader->GetBitmap(0);
  ASSERT_NE(bitmap, nullptr);
  CBitmap32 copy(bitmap, false, false);
  EXPECT_EQ(copy.GetData()[0], 0xFF00FF00u);
  bitmap->Destroy();
  loader->Destroy();
}

TEST(Bitmaps, RemovedBackgroundTakesTheColourOfAnOpaqueNeighbour) {
  // White background (bottom-left) around one red pixel in the middle row.
  TBitmap* source = TBitmap_New();
  source->SetWidth(3);
  source->SetHeight(1);
  uint8_t* row = nullptr;
  int32_t pitch = 0;
  source->Lock(0, &row, &pitch);
  const uint32_t pixels[3] = {0xFFFFFFFFu, 0xFF0000FFu, 0xFFFFFFFFu};
  memcpy(row, pixels, sizeof pixels);
  CBitmap32 cleaned(source, true, false);
  source->Destroy();
  // The white pixels match the bottom-left one and become transparent, and their colour changes to
  // the red beside them: 0xFFFFFFFF turns into 0x000000FF. Left white, they would bleed a pale
  // fringe into the red when the image is filtered.
  EXPECT_EQ(cleaned.GetData()[0], 0x000000FFu);
  EXPECT_EQ(cleaned.GetData()[1], 0xFF0000FFu);
  EXPECT_EQ(cleaned.GetData()[2], 0x000000FFu);
}

TEST(EmbeddedImages, VersionOtherThanOneOrAListPastThePayloadIsRefusedAndNamesMatchBySubstring) {
  std::vector<uint8_t> image(64, 0);
  const char* name = "my_pt_shape_disk_big";
  memcpy(image.data() + 4, name, strlen(name) + 1);
  const uint32_t payload[4] = {1, 1, 4, 0};
  std::vector<uint8_t> chunk(sizeof payload);
  memcpy(chunk.data(), payload, sizeof payload);
  ASSERT_TRUE(EmbeddedImage_Read(chunk.data(), static_cast<uint32_t>(chunk.size()), image.data()));
  // With true, a part of the stored name is enough; with false, the whole name must match, and
  // "my_pt_shape_disk_big" does not.
  EXPECT_NE(EmbeddedImage_Find("pt_shape_disk", true), nullptr);
  EXPECT_EQ(EmbeddedImage_Find("pt_shape_disk", false), nullptr);
  EmbeddedImage_FindFallback();
  EXPECT_EQ(EmbeddedImage_FallbackEntry(), nullptr);
  chunk[0] = 2;
  EXPECT_FALSE(EmbeddedImage_Read(chunk.data(), static_cast<uint32_t>(chunk.size()), image.data()));
  // A million entries announced in a 16-byte payload: refused without reading past it.
  const uint32_t overlong[4] = {1, 1000000, 4, 0};
  // This also puts the version back to 1, so the refusal comes from the count alone. After version
  // and count, 16 bytes leave room for one pair of offsets.
  memcpy(chunk.data(), overlong, sizeof overlong);
  EXPECT_FALSE(EmbeddedImage_Read(chunk.data(), static_cast<uint32_t>(chunk.size()), image.data()));
  EmbeddedImage_Reset();
}

TEST(EmbeddedImages, BuiltInTableHoldsSeventeenImagesAndNothingBeyond) {
  const uint8_t* table = BuiltinImages_Table();
  // The table is registered first, since the calls below take only an address or an index.
  BuiltinImages_Register(table);
  uint32_t count = 0;
  memcpy(&count, table, 4);
  EXPECT_EQ(count, 17u);
  uint32_t sizes[17];
  // After the count come pairs of 32-bit values, 8 bytes for each image; the first of a pair is
  // the image's size.
  for (uint32_t i = 0; i < 17; ++i) memcpy(&sizes[i], table + 4 + 8 * i, 4);
  EXPECT_EQ(sizes[0], 16400u);
  EXPECT_EQ(sizes[15], 131088u);
  // An address inside the table counts, not just its start: byte 10 falls within the first pair,
  // which covers bytes 4 to 11.
  EXPECT_TRUE(BuiltinImages_Contains(table + 10));
  // Indices run from 0 to 16, so 17 is the first one refused. Textures loaded this way belong to
  // the caller, who frees them.
  EXPECT_EQ(GR_Texture_LoadBuiltin(17), nullptr);
  D3DTexture* disk = GR_Texture_LoadBuiltin(2);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->width, 64);
  D3DTexture* png = GR_Texture_LoadBuiltin(16);
  ASSERT_NE(png, nullptr);
  FreeD3DTexture(disk);
  FreeD3DTexture(png);
}

}  // namespace
