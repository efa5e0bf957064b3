// Sprite_Load: the SPRT chunk: its checker, which vouches for every entry before any reader runs,
// and the reader that fills the sprite table from it.
//
// Owns: nothing beyond the call; the records go to the sprite table.
// Does not: make textures, bitmaps or masks (frames are drawn from the texture pages and stored
// masks are used in place), or parse skeleton texts (the skeleton glue does, after unscrambling
// them in place in the image).
// Threads: main thread, during start-up (pass 2).
//
// The checker refuses a damaged entry, so the file is refused as a whole: every count, offset,
// mask size, box and block of an entry must lie inside the chunk's image and agree with the
// entry's own size.
#include "Files/Sprite/Sprite_Load.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "Files/Animation/Skeleton.h"
#include "Files/Code/Code_Console.h"
#include "Files/Run/ChunkDispatch.h"
#include "Files/Run/GameFile.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Sprite/Sprite_NineSlice.h"

namespace {

constexpr uint32_t kSprtHeaderBytes = 60;       // name to the word at 56
constexpr uint32_t kSprtVersionedBytes = 76;    // header, version, kind, speed and speed type
constexpr uint32_t kSprtNineSliceBytes = 40;
constexpr uint32_t kSprtSequenceSkip = 4;       // the word before an embedded sequence record
constexpr int32_t kSprtVersioned = -1;
constexpr int32_t kSprtMaxSide = 0x8000;        // frames are texture-page regions: 16-bit sides

struct SprtEntryLayout {
  int32_t version = 0;
  int32_t kind = kSpriteKindBitmap;
  uint32_t sequence = 0;   // absolute offset of the sequence block, 0 none
  uint32_t nineSlice = 0;  // absolute offset of the nine-slice block, 0 none
  uint64_t body = 0;       // absolute offset of the kind body
  bool countInBody = true; // the body opens with the frame count
};

bool Sprt_Refuse(std::string* why, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool Sprt_Refuse(std::string* why, const char* format, ...) {
  if (why != nullptr) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *why = text;
  }
  return false;
}

SprtEntryLayout Sprt_Layout(const uint8_t* image, uint32_t at) {
  SprtEntryLayout l;
  const uint8_t* e = image + at;
  const int32_t word56 = GameFile_I32(e + 56);
  if (word56 != kSprtVersioned) {
    // Unversioned: a bitmap sprite whose frame count stands at 56, or at 60 when 56 holds 0.
    l.body = static_cast<uint64_t>(at) + (word56 != 0 ? 56 : 60);
    return l;
  }
  l.version = GameFile_I32(e + 60);
  l.kind = GameFile_I32(e + 64);
  if (l.version >= 2) l.sequence = GameFile_U32(e + 76);
  if (l.version >= 3) l.nineSlice = GameFile_U32(e + 80);
  l.body = static_cast<uint64_t>(at) + (l.version <= 1 ? 76 : l.version == 2 ? 80 : 84);
  return l;
}

bool Sprt_CheckEntries(const GameFileView& file, uint64_t at, uint64_t count, uint32_t i, std::string* why) {
  if (!file.HoldsList(at, count, 4)) return Sprt_Refuse(why, "frame list of sprite %u runs past the end of the file", i);
  for (uint64_t k = 0; k < count; ++k) {
    const uint32_t entry = GameFile_U32(file.image + at + 4 * k);
    if (entry != 0 && !file.Holds(entry, kTexturePageEntryBytes)) {
      return Sprt_Refuse(why, "texture page entry %u of sprite %u at offset %u is out of range", static_cast<uint32_t>(k), i, entry);
    }
  }
  return true;
}

bool Sprt_CheckBitmapBody(const GameFileView& file, const SprtEntryLayout& l, uint32_t at, uint32_t i, std::string* why) {
  const uint8_t* e = file.image + at;
  uint64_t p = l.body;
  if (!file.Holds(p, 4)) return Sprt_Refuse(why, "frame count of sprite %u runs past the end of the file", i);
  int32_t frames = GameFile_I32(file.image + p);
  p += 4;
  if (frames < 0) return Sprt_Refuse(why, "sprite %u has %d frames", i, frames);
  if (!Sprt_CheckEntries(file, p, static_cast<uint64_t>(frames), i, why)) return false;
  p += 4 * static_cast<uint64_t>(frames);
  if (!file.Holds(p, 4)) return Sprt_Refuse(why, "mask count of sprite %u runs past the end of the file", i);
  const int32_t masks = GameFile_I32(file.image + p);
  p += 4;
  if (masks < 0) return Sprt_Refuse(why, "sprite %u has %d masks", i, masks);
  const int64_t left = GameFile_I32(e + 12), right = GameFile_I32(e + 16);
  const int64_t bottom = GameFile_I32(e + 20), top = GameFile_I32(e + 24);
  if (right < left || bottom < top) return Sprt_Refuse(why, "sprite %u has a reversed bounding box", i);
  if (masks == 0) return true;
  if (right - left + 1 > INT32_MAX || bottom - top + 1 > INT32_MAX) {
    return Sprt_Refuse(why, "masks of sprite %u are wider or taller than a mask can be", i);
  }
  const uint64_t maskBytes = static_cast<uint64_t>(bottom - top + 1) * static_cast<uint64_t>((right - left + 1 + 7) / 8);
  if (!file.HoldsList(p, static_cast<uint64_t>(masks), maskBytes)) {
    return Sprt_Refuse(why, "masks of sprite %u run past the end of the file", i);
  }
  return true;
}

// The skeleton body: its page entries, then data version K, a skipped word, the JSON and atlas text
// lengths, the page words, the two texts and the page records. Every length is vouched for here,
// before the reader unscrambles the texts in place.
struct SprtSkeletonBody {
  uint64_t pages = 0;       // the page entry offsets
  int32_t pageCount = 0;
  int32_t version = 0;
  int32_t jsonLength = 0, atlasLength = 0;
  uint64_t pageWords = 0;   // K <= 1: the three integers; else the page count word
  int32_t atlasPages = 0;   // K 2 or 3
  uint64_t texts = 0;       // the JSON text, then the atlas text
  uint64_t records = 0;     // after the texts
};

bool Sprt_SkeletonBody(const GameFileView& file, const SprtEntryLayout& l, uint32_t i, SprtSkeletonBody* b,
                       std::string* why) {
  uint64_t p = l.body;
  if (!file.Holds(p, 4)) return Sprt_Refuse(why, "skeleton page count of sprite %u runs past the end of the file", i);
  b->pageCount = GameFile_I32(file.image + p);
  p += 4;
  if (b->pageCount < 0) return Sprt_Refuse(why, "sprite %u has %d skeleton pages", i, b->pageCount);
  if (!Sprt_CheckEntries(file, p, static_cast<uint64_t>(b->pageCount), i, why)) return false;
  b->pages = p;
  p += 4 * static_cast<uint64_t>(b->pageCount);
  if (!file.Holds(p, 16)) return Sprt_Refuse(why, "skeleton header of sprite %u runs past the end of the file", i);
  b->version = GameFile_I32(file.image + p);
  b->jsonLength = GameFile_I32(file.image + p + 8);
  b->atlasLength = GameFile_I32(file.image + p + 12);
  p += 16;
  if (b->version > 3) return true;  // not read: the reader reports it
  if (b->jsonLength < 0 || b->atlasLength < 0) return Sprt_Refuse(why, "skeleton texts of sprite %u have negative lengths", i);
  b->pageWords = p;
  const uint64_t words = b->version <= 1 ? 12 : 4;
  if (!file.Holds(p, words)) return Sprt_Refuse(why, "skeleton pages of sprite %u run past the end of the file", i);
  if (b->version >= 2) {
    b->atlasPages = GameFile_I32(file.image + p);
    if (b->atlasPages < 0) return Sprt_Refuse(why, "sprite %u has %d atlas pages", i, b->atlasPages);
  }
  p += words;
  b->texts = p;
  const uint64_t textBytes = static_cast<uint64_t>(b->jsonLength) + static_cast<uint64_t>(b->atlasLength);
  if (!file.Holds(p, textBytes)) return Sprt_Refuse(why, "skeleton texts of sprite %u run past the end of the file", i);
  b->records = p + textBytes;
  if (b->version >= 2 && !file.HoldsList(b->records, static_cast<uint64_t>(b->atlasPages), 12)) {
    return Sprt_Refuse(why, "atlas page records of sprite %u run past the end of the file", i);
  }
  return true;
}

// The report of skeleton data that could not be made, framed for the release console.
void Sprt_ReportSkeleton(const char* sprite, const char* error) {
  char message[1024];
  snprintf(message, sizeof message, "Spine Error Detected: %s - %s\n", sprite, error);
  static const char kBar[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";
  static_assert(sizeof kBar == 78, "the frame is 77 characters wide");
  if (g_ReleaseConsole == nullptr) return;
  g_ReleaseConsole->Output("%s\n", kBar);
  g_ReleaseConsole->Output("%s\n", kBar);
  g_ReleaseConsole->Output("%s", message);
  g_ReleaseConsole->Output("%s\n", kBar);
  g_ReleaseConsole->Output("%s\n", kBar);
}

void Sprt_ReadSkeleton(CSprite* s, const char* name, uint8_t* image, uint32_t size, const SprtEntryLayout& l) {
  const GameFileView view{image, size, 0};
  SprtSkeletonBody b;
  std::string ignored;  // the checker refused damaged bodies before any reader ran
  if (!Sprt_SkeletonBody(view, l, 0, &b, &ignored)) return;
  for (int32_t k = 0; k < b.pageCount; ++k) {
    const uint32_t entry = GameFile_U32(image + b.pages + 4 * static_cast<uint64_t>(k));
    s->frames.push_back(entry != 0 ? image + entry : nullptr);
  }
  uint8_t* texts = image + b.texts;
  if (b.version <= 1) {
    const uint8_t* w = image + b.pageWords;
    s->skeleton = new CSkeletonSprite(texts, b.jsonLength, b.atlasLength, GameFile_I32(w), GameFile_I32(w + 4), GameFile_I32(w + 8));
  } else if (b.version <= 3) {
    s->skeleton = new CSkeletonSprite(texts, b.jsonLength, b.atlasLength, b.atlasPages, image + b.records, s);
  }
  if (s->skeleton == nullptr || !s->skeleton->IsValid()) {
    Sprt_ReportSkeleton(name,
                        s->skeleton != nullptr ? s->skeleton->LastError() : "unsupported skeleton data version");
  }
}

// The vector header: a format word W, then (kind 1 from W >= 8, kind 3 from W >= 1) a count of
// texture page entries and their offsets. Answers where the vector data starts; 0 when the list
// runs past the image.
uint64_t Sprt_VectorPages(const uint8_t* image, uint64_t size, const SprtEntryLayout& l, int32_t* w,
                          std::vector<uint32_t>* pages) {
  uint64_t p = l.body;
  if (p + 4 > size) return 0;
  *w = GameFile_I32(image + p);
  p += 4;
  const bool listed = l.kind == kSpriteKindVectorSwf ? *w >= 8 : *w >= 1;
  if (!listed) return p;
  if (p + 4 > size) return 0;
  const uint32_t count = GameFile_U32(image + p);
  p += 4;
  if (count > (size - p) / 4) return 0;
  for (uint32_t k = 0; k < count; ++k) pages->push_back(GameFile_U32(image + p + 4 * static_cast<uint64_t>(k)));
  return p + 4 * static_cast<uint64_t>(count);
}

// Reads the vector data into the record; false with the reason when it is damaged.
bool Sprt_LoadVector(CSprite* s, const uint8_t* image, uint64_t size, const SprtEntryLayout& l, std::string* why) {
  int32_t w = 0;
  std::vector<uint32_t> pages;
  const uint64_t data = Sprt_VectorPages(image, size, l, &w, &pages);
  if (data == 0) return Sprt_Refuse(why, "the vector header runs past the end of the file");
  for (uint32_t page : pages) {
    if (page != 0 && static_cast<uint64_t>(page) + 22 > size) return Sprt_Refuse(why, "a vector texture page entry is out of range");
  }
  const auto n = static_cast<int32_t>(pages.size());
  const bool ok = l.kind == kSpriteKindVectorSwf
                      ? CSprite_LoadVectorTimeline(s, image + data, size - data, s->originX, s->originY, n, why)
                      : CSprite_LoadVectorShapes(s, image + data, size - data, s->originX, s->originY, w, n, why);
  if (!ok) return false;
  for (uint32_t page : pages) s->frames.push_back(page != 0 ? const_cast<uint8_t*>(image) + page : nullptr);
  return true;
}

bool Sprt_CheckEntry(const GameFileView& file, uint32_t i, uint32_t at, std::string* why) {
  if (!file.Holds(at, kSprtHeaderBytes)) return Sprt_Refuse(why, "sprite %u at offset %u is out of range", i, at);
  const uint8_t* e = file.image + at;
  if (!file.IsString(GameFile_U32(e))) return Sprt_Refuse(why, "sprite %u has no name", i);
  const int32_t width = GameFile_I32(e + 4), height = GameFile_I32(e + 8);
  if (width < 0 || height < 0 || width > kSprtMaxSide || height > kSprtMaxSide) {
    return Sprt_Refuse(why, "sprite %u has a frame of %d x %d", i, width, height);
  }
  if (GameFile_I32(e + 56) == 0 && !file.Holds(at, kSprtHeaderBytes + 4)) {
    return Sprt_Refuse(why, "frame count of sprite %u runs past the end of the file", i);
  }
  if (GameFile_I32(e + 56) == kSprtVersioned && !file.Holds(at, kSprtVersionedBytes)) {
    return Sprt_Refuse(why, "header of sprite %u runs past the end of the file", i);
  }
  const SprtEntryLayout l = Sprt_Layout(file.image, at);
  if (l.version >= 2 && !file.Holds(at, l.version == 2 ? 80 : 84)) {
    return Sprt_Refuse(why, "header of sprite %u runs past the end of the file", i);
  }
  if (l.kind < kSpriteKindBitmap || l.kind > kSpriteKindVectorSvg) return Sprt_Refuse(why, "sprite %u has kind %d", i, l.kind);
  if (l.kind == kSpriteKindBitmap && !Sprt_CheckBitmapBody(file, l, at, i, why)) return false;
  if (l.kind == kSpriteKindSkeleton) {
    SprtSkeletonBody body;
    if (!Sprt_SkeletonBody(file, l, i, &body, why)) return false;
  }
  if (l.kind == kSpriteKindVectorSwf || l.kind == kSpriteKindVectorSvg) {
    // Vector data is read whole once here, so that damage refuses the file before anything runs.
    CSprite probe;
    probe.fromGameFile = true;
    const uint8_t* e = file.image + at;
    probe.bbox = {static_cast<float>(GameFile_I32(e + 12)), static_cast<float>(GameFile_I32(e + 24)),
                  static_cast<float>(GameFile_I32(e + 16)), static_cast<float>(GameFile_I32(e + 20))};
    probe.collisionKind = GameFile_I32(e + 44);
    std::string reason;
    if (!Sprt_LoadVector(&probe, file.image, file.size, l, &reason)) {
      return Sprt_Refuse(why, "sprite %u: %s", i, reason.c_str());
    }
  }
  if (l.nineSlice != 0 && !file.Holds(l.nineSlice, kSprtNineSliceBytes)) {
    return Sprt_Refuse(why, "nine-slice block of sprite %u is out of range", i);
  }
  if (l.sequence != 0) {
    if (!file.Holds(l.sequence, kSprtSequenceSkip)) return Sprt_Refuse(why, "sequence block of sprite %u is out of range", i);
    CSequence probe(false);
    if (!probe.LoadFromChunk(file.image, file.size, l.sequence + kSprtSequenceSkip)) {
      return Sprt_Refuse(why, "sequence block of sprite %u is damaged", i);
    }
  }
  return true;
}

void Sprt_ReadBitmap(CSprite* s, uint8_t* image, uint32_t at, const SprtEntryLayout& l) {
  uint64_t p = l.body;
  s->frameCount = GameFile_I32(image + p);
  p += 4;
  s->frames.resize(static_cast<size_t>(s->frameCount));
  for (int32_t f = 0; f < s->frameCount; ++f) {
    const uint32_t entry = GameFile_U32(image + p + 4 * static_cast<uint64_t>(f));
    s->frames[static_cast<size_t>(f)] = entry != 0 ? image + entry : nullptr;
  }
  p += 4 * static_cast<uint64_t>(s->frameCount);
  const int32_t masks = GameFile_I32(image + p);
  p += 4;
  if (masks >= 1) {
    s->masksPerFrame = masks == s->frameCount;
    // The geometry comes from the stored integers, exactly as the checker measured the masks (the
    // box's floats may round large values).
    const uint8_t* e = image + at;
    const int32_t left = GameFile_I32(e + 12), top = GameFile_I32(e + 24);
    const int64_t columns = static_cast<int64_t>(GameFile_I32(e + 16)) - left + 1;
    const int64_t rows = static_cast<int64_t>(GameFile_I32(e + 20)) - top + 1;
    const int64_t rowBytes = (columns + 7) / 8;
    for (int32_t m = 0; m < masks; ++m) {
      s->storedMasks.push_back({image + p, left, top, static_cast<int32_t>(columns), static_cast<int32_t>(rows),
                                static_cast<int32_t>(rowBytes)});
      p += static_cast<uint64_t>(rows) * static_cast<uint64_t>(rowBytes);
    }
  }
  s->ComputeCullRadius();
}

void Sprt_ReadEntry(CSprite* s, uint8_t* image, uint32_t size, uint32_t at) {
  s->Clear();
  const uint8_t* e = image + at;
  s->width = GameFile_I32(e + 4);
  s->height = GameFile_I32(e + 8);
  s->bbox.left = static_cast<float>(GameFile_I32(e + 12));
  s->bbox.right = static_cast<float>(GameFile_I32(e + 16));
  s->bbox.bottom = static_cast<float>(GameFile_I32(e + 20));
  s->bbox.top = static_cast<float>(GameFile_I32(e + 24));
  s->transparent = GameFile_I32(e + 28) != 0;
  s->smooth = GameFile_I32(e + 32) != 0;
  s->preload = GameFile_I32(e + 36) != 0;
  s->bboxMode = GameFile_I32(e + 40);
  s->collisionKind = GameFile_I32(e + 44);
  s->originX = GameFile_I32(e + 48);
  s->originY = GameFile_I32(e + 52);
  s->fromGameFile = true;
  const SprtEntryLayout l = Sprt_Layout(image, at);
  s->kind = l.kind;
  if (GameFile_I32(e + 56) == kSprtVersioned) {
    s->playbackSpeed = GameFile_F32(e + 68);
    s->playbackSpeedType = GameFile_I32(e + 72);
    s->frameCount = 0;
  }
  if (l.kind == kSpriteKindBitmap) Sprt_ReadBitmap(s, image, at, l);
  else if (l.kind == kSpriteKindSkeleton) {
    Sprt_ReadSkeleton(s, reinterpret_cast<const char*>(image + GameFile_U32(e)), image, size, l);
    s->frameCount = kSpriteSkeletonFrameCount;
  }
  else if (l.kind == kSpriteKindVectorSwf || l.kind == kSpriteKindVectorSvg) {
    std::string ignored;  // the checker refused damaged data before any reader ran
    Sprt_LoadVector(s, image, size, l, &ignored);
  }
  if (l.sequence != 0) {
    auto* seq = new CSequence;
    seq->LoadFromChunk(image, size, l.sequence + kSprtSequenceSkip);
    s->originX = static_cast<int32_t>(seq->xOrigin);
    s->originY = static_cast<int32_t>(seq->yOrigin);
    s->SetSequence(seq);
    if (seq->firstTrackType == kSequenceTrackSpriteFrames && seq->firstTrackKeyframes.GetKeyframeCount() > 0) {
      s->hasFrameKeys = true;
      s->firstKeyStart = seq->firstTrackKeyframes.keyframes.front()->frame;
    }
    if (l.kind == kSpriteKindBitmap) s->ComputeCullRadius();
  }
  if (l.nineSlice != 0) {
    const uint8_t* n = image + l.nineSlice;
    auto* settings = new CNineSliceData;
    settings->left = GameFile_I32(n);
    settings->top = GameFile_I32(n + 4);
    settings->right = GameFile_I32(n + 8);
    settings->bottom = GameFile_I32(n + 12);
    settings->enabled = GameFile_I32(n + 16) != 0;
    for (int32_t k = 0; k < kNineSliceModeCount; ++k) settings->tileMode[k] = GameFile_I32(n + 20 + 4 * k);
    settings->meshDirty = true;
    s->SetNineSlice(settings);
  }
}

// What the checker learnt for the reader: the image size, which bounds the reader's sequence
// cursor again.
struct SprtLoadState {
  uint32_t imageSize = 0;
};
SprtLoadState g_SprtLoad;

}  // namespace

bool Sprite_CheckChunk(const GameFileView& file, const GameFileChunk& chunk, std::string* why) {
  if (chunk.size < 4) return Sprt_Refuse(why, "payload of %u bytes holds no count", chunk.size);
  const uint32_t count = GameFile_U32(file.image + chunk.offset);
  if (count > (chunk.size - 4) / 4) return Sprt_Refuse(why, "list of %u sprites runs past the chunk", count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(file.image + chunk.offset + 4 + 4 * i);
    if (at != 0 && !Sprt_CheckEntry(file, i, at, why)) return false;
  }
  g_SprtLoad.imageSize = file.size;
  return true;
}

void Sprite_LoadChunk(uint8_t* payload, uint32_t size, uint8_t* image) {
  const uint32_t count = size >= 4 ? GameFile_U32(payload) : 0;
  std::vector<std::unique_ptr<CSprite>> records(count);
  std::vector<const char*> names(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = GameFile_U32(payload + 4 + 4 * static_cast<size_t>(i));
    if (at == 0) continue;
    records[i] = std::make_unique<CSprite>();
    Sprt_ReadEntry(records[i].get(), image, g_SprtLoad.imageSize, at);
    names[i] = reinterpret_cast<const char*>(image + GameFile_U32(image + at));
  }
  Sprite_SetFileTable(std::move(records), names);
}

void Sprite_RegisterChunkReaders() {
  ChunkDispatch_AddChecker(GameFile_Tag("SPRT"), Sprite_CheckChunk);
  ChunkDispatch_AddReader(GameFile_Tag("SPRT"), kChunkPass2, Sprite_LoadChunk);
}
