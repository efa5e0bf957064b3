// Graphics_EmbeddedImage: embedded and built-in images (see the header).
#include "Files/Graphics/Graphics_EmbeddedImage.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/DirectX11/TexturesM.h"
#include "Files/Graphics_API/Image_Decode.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Run/GameFile.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sprite/Asset_Lookup.h"

namespace {

// Keeps two image catalogues in one shared state record and turns asset names into script
// reference values. For embedded images, the checker proves a chunk's offsets against the file,
// then the reader stores pointers into the loaded game image and looks up the fallback entry. The
// built-in side assembles its table in memory and hands out the address, which has to go through
// BuiltinImages_Register before textures can be loaded from the table or addresses tested against
// it. Resetting the embedded side leaves the built-in side as it was.
constexpr uint32_t kEmbiVersion = 1;
constexpr uint32_t kAssetRefBit = 0x1000000;
constexpr int32_t kParticleTextureSide = 32;

// The pointers in images and fallback borrow from the game image, so they hold only while that
// image stays in memory. builtinTable is borrowed as well, and builtinBytes measures whichever
// table was registered last.
struct EmbeddedState {
  std::vector<EmbeddedImage> images;
  const uint8_t* fallback = nullptr;
  const uint8_t* builtinTable = nullptr;
  uint64_t builtinBytes = 0;
  std::vector<uint8_t> ownTable;  // this build's built-in table
};
EmbeddedState g_Embedded;

// Copies the bytes instead of casting the pointer, so p may have any alignment. The word is read
// in the machine's own byte order, as Builtin_PutU32 writes it.
uint32_t Embi_U32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// ---- this build's built-in images ----------------------------------------------------------------

// Coverage 0..1 of a particle shape at (x, y) in -1..1.
float Builtin_Shape(int32_t shape, float x, float y) {
  const float r = std::sqrt(x * x + y * y);
  const float angle = std::atan2(y, x);
  auto soft = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
  switch (shape) {
    case 1: return std::fabs(x) < 0.05f && std::fabs(y) < 0.05f ? 1.0f : 0.0f;           // pixel
    case 2: return r <= 1.0f ? 1.0f : 0.0f;                                               // disk
    case 3: return 1.0f;                                                                  // square
    // The doubled value can reach 2, so Builtin_ShapeTexels has to clamp it: at x = 0.25 it is 1.5
    // and becomes full coverage, and the fade begins only beyond |x| = 0.5.
    case 4: return std::fabs(y) < 0.08f ? soft(1.0f - std::fabs(x)) * 2.0f : 0.0f;         // line
    // The absolute cosine repeats every 72 degrees, giving five points between radius 0.4 and 1.
    case 5: return r <= 0.4f + 0.6f * std::fabs(std::cos(2.5f * angle)) ? 1.0f : 0.0f;   // star
    case 6: return r <= 1.0f && r >= 0.85f ? 1.0f : 0.0f;                                // circle
    // Peaks at r = 0.8 and falls to 0 at both edges; r = 0.7 gives 1 - 0.1 * 5 = 0.5.
    case 7: return r <= 1.0f && r >= 0.6f ? soft(1.0f - std::fabs(r - 0.8f) * 5.0f) : 0.0f;  // ring
    case 8: return soft(1.0f - r);                                                        // sphere
    case 9: return soft(1.0f - r) * soft(1.0f - r);                                       // flare
    case 10: return std::fabs(x * y) < 0.01f ? soft(1.0f - r) : 0.0f;                     // spark
    case 11: return soft(1.0f - r * (0.8f + 0.2f * std::sin(7.0f * angle)));              // explosion
    case 12: return soft(1.0f - r) * (0.7f + 0.3f * std::sin(3.0f * x + 2.0f * y));       // cloud
    case 13: return soft(1.0f - r) * 0.6f;                                                // smoke
    case 14: return r <= 0.3f + 0.1f * std::fabs(std::cos(3.0f * angle)) ? 1.0f : 0.0f;  // snow
    // Shape 0 has no case of its own and lands here, as a disk of half the radius.
    default: return r <= 0.5f ? 1.0f : 0.0f;
  }
}

void Builtin_PutU32(std::vector<uint8_t>* out, uint32_t v) {
  const size_t at = out->size();
  out->resize(at + 4);
  memcpy(out->data() + at, &v, 4);
}

// Four 32-bit words come before the texels, so a 64 by 64 shape takes 16 + 64 * 64 * 4 = 16400
// bytes.
std::vector<uint8_t> Builtin_RawImage(int32_t width, int32_t height, const std::vector<uint32_t>& texels) {
  std::vector<uint8_t> blob;
  Builtin_PutU32(&blob, kImageMagicRaw);
  Builtin_PutU32(&blob, static_cast<uint32_t>(width));
  Builtin_PutU32(&blob, static_cast<uint32_t>(height));
  Builtin_PutU32(&blob, 0);
  const size_t at = blob.size();
  blob.resize(at + texels.size() * 4);
  memcpy(blob.data() + at, texels.data(), texels.size() * 4);
  return blob;
}

std::vector<uint32_t> Builtin_ShapeTexels(int32_t shape, int32_t side) {
  std::vector<uint32_t> texels(static_cast<size_t>(side) * side);
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      // Samples at texel centres, which keeps the shape symmetric: with side 64, x = 0 maps to
      // -0.984375 and x = 63 to 0.984375.
      const float fx = (static_cast<float>(x) + 0.5f) / static_cast<float>(side) * 2.0f - 1.0f;
      const float fy = (static_cast<float>(y) + 0.5f) / static_cast<float>(side) * 2.0f - 1.0f;
      float c = Builtin_Shape(shape, fx, fy);
      c = c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
      // The colour stays white and only the alpha byte varies; the added 0.5 rounds, so coverage
      // 0.5 becomes 128.
      texels[static_cast<size_t>(y) * side + x] = 0x00FFFFFFu | (static_cast<uint32_t>(c * 255.0f + 0.5f) << 24);
    }
  }
  return texels;
}

// An image's index is its position in this list, so the pushes must keep their order: shapes 0 to
// 14, the overlay at 15, the PNG at 16.
void Builtin_MakeTable() {
  std::vector<std::vector<uint8_t>> images;
  for (int32_t i = 0; i < kBuiltinOverlayImage; ++i) {
    images.push_back(Builtin_RawImage(kBuiltinShapeSide, kBuiltinShapeSide, Builtin_ShapeTexels(i, kBuiltinShapeSide)));
  }
  // The debug overlay's texture: opaque white, which its untextured panels sample.
  images.push_back(Builtin_RawImage(kBuiltinOverlayWidth, kBuiltinOverlayHeight,
                                    std::vector<uint32_t>(kBuiltinOverlayWidth * kBuiltinOverlayHeight, 0xFFFFFFFFu)));
  const std::vector<uint32_t> particle = Builtin_ShapeTexels(8, kParticleTextureSide);
  std::vector<uint8_t> png;
  PNG_EncodeToMemory(reinterpret_cast<const uint8_t*>(particle.data()), kParticleTextureSide, kParticleTextureSide, &png);
  images.push_back(png);
  std::vector<uint8_t>& table = g_Embedded.ownTable;
  table.clear();
  Builtin_PutU32(&table, static_cast<uint32_t>(images.size()));
  // Image data starts right after the count and the size/offset pairs. With 17 images that is 4 +
  // 8 * 17 = 140, and the second shape follows at 140 + 16400 = 16540.
  uint32_t offset = 4 + 8 * static_cast<uint32_t>(images.size());
  for (const std::vector<uint8_t>& image : images) {
    Builtin_PutU32(&table, static_cast<uint32_t>(image.size()));
    Builtin_PutU32(&table, offset);
    offset += static_cast<uint32_t>(image.size());
  }
  for (const std::vector<uint8_t>& image : images) table.insert(table.end(), image.begin(), image.end());
}

// The fallback search must follow the read, because the fallback points at an entry of the list
// just filled.
void Embedded_ReadChunk(uint8_t* payload, uint32_t size, uint8_t* image) {
  EmbeddedImage_Read(payload, size, image);
  EmbeddedImage_FindFallback();
}

}  // namespace

bool EmbeddedImage_Check(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  const uint8_t* p = file.image + chunk.offset;
  if (chunk.size < 8 || Embi_U32(p) != kEmbiVersion) {
    *why = "embedded image chunk of an unknown version";
    return false;
  }
  const uint32_t count = Embi_U32(p + 4);
  // Dividing the room instead of multiplying the count keeps a huge count from overflowing. A
  // chunk of 24 bytes has room for (24 - 8) / 8 = 2 entries. The size test above keeps the
  // subtraction from wrapping.
  if (count > (chunk.size - 8) / 8) {
    *why = "embedded image list runs past the chunk";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t name = Embi_U32(p + 8 + 8 * i);
    const uint32_t entry = Embi_U32(p + 12 + 8 * i);
    // Zero means no name or no entry. A name must also find its terminator before the file ends,
    // since the lookup later runs strcmp and strstr on it in place.
    if ((name != 0 && (name >= file.size || memchr(file.image + name, 0, file.size - name) == nullptr)) ||
        (entry != 0 && !file.Holds(entry, kTexturePageEntryBytes))) {
      *why = "embedded image out of range";
      return false;
    }
  }
  return true;
}

bool EmbeddedImage_Read(const uint8_t* payload, uint32_t size, uint8_t* image) {
  if (size < 8 || Embi_U32(payload) != kEmbiVersion) return false;
  const uint32_t count = Embi_U32(payload + 4);
  if (count > (size - 8) / 8) return false;
  // Cleared only after both tests pass, so a refused payload leaves the earlier list in place.
  g_Embedded.images.clear();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t name = Embi_U32(payload + 8 + 8 * i);
    const uint32_t entry = Embi_U32(payload + 12 + 8 * i);
    EmbeddedImage e = {name != 0 ? reinterpret_cast<const char*>(image + name) : nullptr, entry != 0 ? image + entry : nullptr};
    if (e.entry != nullptr) GR_Texture_RegisterEntry(e.entry);
    g_Embedded.images.push_back(e);
  }
  return true;
}

void EmbeddedImage_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("EMBI"), EmbeddedImage_Check);
  ChunkDispatch_AddReader(GameFile_Tag("EMBI"), kChunkPass2, Embedded_ReadChunk);
}

// Returns the first match in chunk order, skipping unnamed images. The pointer goes into the
// vector and dies with the next read or reset.
const EmbeddedImage* EmbeddedImage_Find(const char* name, bool substring) {
  if (name == nullptr) return nullptr;
  for (const EmbeddedImage& e : g_Embedded.images) {
    if (e.name == nullptr) continue;
    if (substring ? strstr(e.name, name) != nullptr : strcmp(e.name, name) == 0) return &e;
  }
  return nullptr;
}

void EmbeddedImage_FindFallback() {
  const EmbeddedImage* e = EmbeddedImage_Find("fallbacktexture", true);
  g_Embedded.fallback = e != nullptr ? e->entry : nullptr;
}

const uint8_t* EmbeddedImage_FallbackEntry() { return g_Embedded.fallback; }

void EmbeddedImage_Reset() {
  g_Embedded.images.clear();
  g_Embedded.fallback = nullptr;
}

void BuiltinImages_Register(const uint8_t* table) {
  g_Embedded.builtinTable = table;
  g_Embedded.builtinBytes = 0;
  if (table == nullptr) return;
  const uint32_t count = Embi_U32(table);
  // The sum covers the whole table only if the images lie packed behind the header without gaps,
  // as Builtin_MakeTable lays them out. BuiltinImages_Contains depends on that.
  uint64_t sum = 4 + 8ull * count;
  for (uint32_t i = 0; i < count; ++i) sum += Embi_U32(table + 4 + 8 * i);
  g_Embedded.builtinBytes = sum;
}

const uint8_t* BuiltinImages_Table() {
  // Built once and not changed afterwards, so the returned address stays good for
  // BuiltinImages_Register to keep.
  if (g_Embedded.ownTable.empty()) Builtin_MakeTable();
  return g_Embedded.ownTable.data();
}

bool BuiltinImages_Contains(const void* address) {
  const uint8_t* p = static_cast<const uint8_t*>(address);
  const uint8_t* start = g_Embedded.builtinTable;
  return start != nullptr && p >= start && p < start + g_Embedded.builtinBytes;
}

D3DTexture* GR_Texture_LoadBuiltin(int32_t index) {
  const uint8_t* table = g_Embedded.builtinTable;
  if (table == nullptr || index < 0 || static_cast<uint32_t>(index) >= Embi_U32(table)) return nullptr;
  // Each pair is 8 bytes behind the 4-byte count: image 15 has its size at 124 and its offset at
  // 128.
  const uint32_t size = Embi_U32(table + 4 + 8 * index);
  const uint32_t offset = Embi_U32(table + 8 + 8 * index);
  return GR_Texture_CreateFromImageData(table + offset, size, nullptr, true);
}

bool AssetRef_FromName(const char* name, RValue* result) {
  int32_t kind = 0;
  const int32_t index = name != nullptr ? Asset_FindByName(name, &kind) : -1;
  if (index < 0) {
    result->kind = VALUE_REAL;
    result->flags = 0;
    result->val = -1.0;
    return false;
  }
  result->kind = VALUE_REF;
  result->flags = 0;
  // The kind is widened through unsigned types so that no sign bits spill. Kind 1 with index 5
  // gives 0x0100000100000005.
  result->v64 = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(kind) | kAssetRefBit) << 32) |
                                     static_cast<uint32_t>(index));
  return true;
}
