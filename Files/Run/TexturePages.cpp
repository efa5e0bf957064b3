// TexturePages: TXTR and TPAG (see the header).
#include "Files/Run/TexturePages.h"

#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Run/LoadGame.h"

namespace {

// Indexed by a page's position in the TXTR list. Texture_LoadTXTR appends exactly one id per
// record, so position and page index stay equal.
std::vector<int32_t> g_pageTable;

// Copies the bytes because an entry's offset need not be aligned for an int16_t. It checks no
// bounds: the offset must have passed Texture_CheckTPAG.
int16_t Tpe_Field(const uint8_t* image, uint32_t offset, uint32_t field) {
  int16_t v;
  memcpy(&v, image + offset + field, sizeof v);
  return v;
}

// Returns false in every case, so a checker can give its reason and refuse in one statement. The
// format may use at most two %u, and text past 159 characters is cut.
bool Texture_Refuse(std::string* why, const char* format, uint32_t a, uint32_t b = 0) {
  char text[160];
  snprintf(text, sizeof text, format, a, b);
  *why = text;
  return false;
}

// u32 count, then count u32 words, inside the payload.
bool Texture_CountedList(const GameFileView& file, const GameFileChunk& chunk, uint32_t* count, std::string* why) {
  if (chunk.size < 4) return Texture_Refuse(why, "payload of %u bytes holds no count", chunk.size);
  *count = GameFile_U32(file.image + chunk.offset);
  // Dividing the size, rather than multiplying the count, keeps a huge count from wrapping:
  // 0x40000000 * 4 is 0 in 32 bits. A chunk of 12 bytes allows (12 - 4) / 4 = 2 entries.
  if (*count > (chunk.size - 4) / 4) return Texture_Refuse(why, "list of %u entries runs past the chunk's %u bytes", *count, chunk.size);
  return true;
}

void Texture_LoadTXTRChunk(uint8_t* payload, uint32_t size, uint8_t* image) { Texture_LoadTXTR(payload, size, image); }

// Rewrites each listed entry's page index into its page's texture id, once per entry.
void Texture_PatchEntries(uint8_t* image) {
  const uint8_t* list = LoadGame_State().texturePages;
  if (list == nullptr) {
    g_DebugConsole->Output("Texture pages read before their entries; no entry patched\n");
    return;
  }
  const uint32_t count = GameFile_U32(list);
  // An entry listed twice would otherwise read its texture id back as a page index.
  std::unordered_set<uint32_t> done;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = GameFile_U32(list + 4 + 4 * static_cast<size_t>(i));
    if (!done.insert(offset).second) continue;
    // Script texture values may name this entry by its address from now on.
    GR_Texture_RegisterEntry(image + offset);
    const int16_t page = Tpe_Field(image, offset, kTpeTexture);
    // The page index is first tested here, as Texture_CheckTPAG looks only at offsets. An entry
    // that fails keeps its value from the file, though it is already registered.
    if (page < 0 || static_cast<size_t>(page) >= g_pageTable.size()) {
      g_DebugConsole->Output("what!!!!\n");
      continue;
    }
    // The entry's field is 16 bits wide, so the low half of the id is stored. If page 2 became
    // texture 7, an entry holding 2 holds 7 afterwards.
    const int16_t id = static_cast<int16_t>(static_cast<uint16_t>(g_pageTable[static_cast<size_t>(page)] & 0xFFFF));
    memcpy(image + offset + kTpeTexture, &id, sizeof id);
  }
}

}  // namespace

// The initialisers must follow the member order of TexturePageEntry. The result is a copy, so one
// taken before the TXTR load still holds the page index.
TexturePageEntry TexturePageEntry_Read(const uint8_t* image, uint32_t offset) {
  return TexturePageEntry{Tpe_Field(image, offset, kTpeSourceX),      Tpe_Field(image, offset, kTpeSourceY),
                          Tpe_Field(image, offset, kTpeSourceWidth),  Tpe_Field(image, offset, kTpeSourceHeight),
                          Tpe_Field(image, offset, kTpeTargetX),      Tpe_Field(image, offset, kTpeTargetY),
                          Tpe_Field(image, offset, kTpeTargetWidth),  Tpe_Field(image, offset, kTpeTargetHeight),
                          Tpe_Field(image, offset, kTpeFullWidth),    Tpe_Field(image, offset, kTpeFullHeight),
                          Tpe_Field(image, offset, kTpeTexture)};
}

bool Texture_CheckTPAG(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  uint32_t count = 0;
  if (!Texture_CountedList(file, chunk, &count, why)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(file.image + chunk.offset + 4 + 4 * i);
    // All 22 bytes must lie in the file, since Tpe_Field later reads and patches them unchecked.
    if (!file.Holds(at, kTexturePageEntryBytes)) return Texture_Refuse(why, "texture page entry %u at offset %u is out of range", i, at);
  }
  return true;
}

bool Texture_CheckTXTR(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  uint32_t count = 0;
  if (!Texture_CountedList(file, chunk, &count, why)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(file.image + chunk.offset + 4 + 4 * i);
    // The record itself must be in range before its data offset and size are read from it.
    if (!file.Holds(at, kTexturePageRecordBytes)) return Texture_Refuse(why, "texture page %u at offset %u is out of range", i, at);
    const uint32_t data = GameFile_U32(file.image + at + kTprDataOffset);
    const uint32_t bytes = GameFile_U32(file.image + at + kTprDataSize);
    // A data offset of 0 marks a page without image data here, so its size field is not checked.
    if (data != 0 && !file.Holds(data, bytes)) return Texture_Refuse(why, "image data of texture page %u at offset %u runs past the end of the file", i, data);
  }
  return true;
}

// Trusts the count and offsets, which Texture_CheckTXTR must have accepted. Each load replaces the
// previous page table.
bool Texture_LoadTXTR(uint8_t* payload, uint32_t size, uint8_t* image) {
  g_pageTable.clear();
  const uint32_t count = size >= 4 ? GameFile_U32(payload) : 0;
  g_pageTable.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = image + GameFile_U32(payload + 4 + 4 * static_cast<size_t>(i));
    const uint32_t data = GameFile_U32(record + kTprDataOffset);
    const int32_t id = GR_Texture_CreateFromImageEx(data != 0 ? image + data : nullptr, GameFile_U32(record + kTprDataSize),
                                                    (GameFile_U32(record + kTprFlags) & 1u) != 0);
    g_pageTable.push_back(id);
    GR_Texture* texture = GR_Texture_Exists(id);
    texture->file_index = static_cast<int32_t>(i);
    texture->group_page = GameFile_U32(record + kTprGroupPage);
    texture->mip_levels = GameFile_U32(record + kTprMips);
    // Without a device texture, or with a mip count of 0, only the texture's own mip_levels
    // records the value.
    if (texture->device_texture != nullptr && texture->mip_levels != 0) {
      texture->device_texture->flags |= kD3DFlagMipWanted;
      texture->device_texture->mip_count = static_cast<int32_t>(texture->mip_levels);
    }
    // With no image to take a size from, the record's width and height are used.
    if (data == 0) {
      const int16_t width = static_cast<int16_t>(GameFile_U32(record + kTprWidth) & 0xFFFF);
      const int16_t height = static_cast<int16_t>(GameFile_U32(record + kTprHeight) & 0xFFFF);
      texture->width = texture->page_width = width;
      texture->height = texture->page_height = height;
      // The cast through uint16_t keeps large sizes positive: 40000 is held as -25536 in an
      // int16_t, yet gives 1/40000 here. A zero width gives 1.0 instead of a division by zero.
      texture->inv_width = width != 0 ? 1.0f / static_cast<float>(static_cast<uint16_t>(width)) : 1.0f;
      texture->inv_height = height != 0 ? 1.0f / static_cast<float>(static_cast<uint16_t>(height)) : 1.0f;
    }
  }
  // Runs after the loop because an entry may name any page, so the table must be complete.
  Texture_PatchEntries(image);
  TextureGroup_RemapTextures();
  TextureGroup_AssignTextures();
  return true;
}

// Returns the live table, not a copy: its contents change with the next load or reset.
const std::vector<int32_t>& Texture_PageTable() { return g_pageTable; }

void TexturePages_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("TPAG"), Texture_CheckTPAG);
  ChunkDispatch_AddChecker(GameFile_Tag("TXTR"), Texture_CheckTXTR);
  // TPAG gets a checker but no reader here, as its entries are patched during the TXTR read.
  ChunkDispatch_AddReader(GameFile_Tag("TXTR"), kChunkPass2, Texture_LoadTXTRChunk);
  TextureGroup_RegisterChunkReaders();
  EmbeddedImage_RegisterChunkReaders();
}

void TexturePages_Reset() {
  g_pageTable.clear();
  GR_Texture_Shutdown();
  TextureGroup_Reset();
  EmbeddedImage_Reset();
}
