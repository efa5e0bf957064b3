// Room_Save: rooms, views, layers and their elements in saved games (see the header).
//
// Every read goes through a SaveReader. Layers and rooms are read in two steps: the record into a
// staged copy (everything checked), then the staged copy into pool records. The rooms section is
// walked whole by Room_CheckLiveRooms before Room_LoadLiveRooms runs, so the load never meets a
// record that the check did not pass.
#include "Files/Room/Room_Save.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Run/GameHeader.h"
#include "Platform/MemoryManager.h"

// ---- Constants ------------------------------------------------------------------------------------

namespace {

// The fewest bytes each saved record can take (every item at least four bytes, a text at least
// its terminator): a count is refused when the bytes left could not hold that many records.
constexpr int32_t kSavedLayerMinBytes = 65;
constexpr int32_t kSavedBackgroundMinBytes = 52;
constexpr int32_t kSavedTilemapMinBytes = 33;
constexpr int32_t kSavedSpriteMinBytes = 40;
constexpr int32_t kSavedTileMinBytes = 52;
constexpr int32_t kSavedInstanceMinBytes = 4 * 47;
constexpr int32_t kSavedRoomSlotMinBytes = 4;

}  // namespace

// ---- Reader and writers ---------------------------------------------------------------------------

int32_t SaveReader::Int() {
  int32_t n = 0;
  if (ok_ && !buffer_->ReadInt32(&n)) ok_ = false;
  return ok_ ? n : 0;
}

uint32_t SaveReader::UInt() {
  if (!ok_ || buffer_->Read(eBuffer_U32) != kBufferOk) {
    ok_ = false;
    return 0;
  }
  return static_cast<uint32_t>(RValue_RealOf(&buffer_->scratch));
}

float SaveReader::Float() {
  if (!ok_ || buffer_->Read(eBuffer_F32) != kBufferOk) {
    ok_ = false;
    return 0.0f;
  }
  return static_cast<float>(RValue_RealOf(&buffer_->scratch));
}

std::string SaveReader::Text() {
  if (!ok_) return {};
  char* text = buffer_->ReadString();
  if (text == nullptr) {
    ok_ = false;
    return {};
  }
  std::string out = text;
  VL_FREE(text);
  return out;
}

int32_t SaveReader::Count(int32_t minBytes) {
  const int32_t n = Int();
  if (!ok_) return 0;
  if (n < 0 || static_cast<int64_t>(n) * minBytes > buffer_->Remaining()) {
    ok_ = false;
    return 0;
  }
  return n;
}

void SaveGame_WriteInt(IBuffer* buffer, int32_t n) { buffer->WriteNumber(eBuffer_S32, n); }
void SaveGame_WriteUInt(IBuffer* buffer, uint32_t n) { buffer->WriteNumber(eBuffer_U32, n); }
void SaveGame_WriteFloat(IBuffer* buffer, float f) { buffer->WriteNumber(eBuffer_F32, f); }

void SaveGame_WriteTruncated(IBuffer* buffer, double d) {
  constexpr double kLow = std::numeric_limits<int32_t>::min();
  constexpr double kHigh = std::numeric_limits<int32_t>::max();
  const double t = std::isnan(d) ? 0.0 : std::clamp(std::trunc(d), kLow, kHigh);
  SaveGame_WriteInt(buffer, static_cast<int32_t>(t));
}

namespace {

void Save_Bool(IBuffer* buffer, bool b) { SaveGame_WriteInt(buffer, b ? 1 : 0); }

// A script value as saved: a method cannot outlive the process, so it is saved as no script.
void Save_ScriptRef(IBuffer* buffer, const RValue& v) {
  SaveGame_WriteInt(buffer, RValue_Kind(&v) == VALUE_OBJECT ? -1 : RValue_ToInt32(&v));
}

// A layer's effect as saved: an effect struct (or none) is saved as -1.
void Save_Effect(IBuffer* buffer, const RValue& v) {
  const uint32_t kind = RValue_Kind(&v);
  SaveGame_WriteInt(buffer, kind == VALUE_UNDEFINED || kind == VALUE_OBJECT ? -1 : RValue_ToInt32(&v));
}

// Names of restored tilemaps live for the run, like the names inside the game file: elements
// share their name text with their copies and never free it.
const char* Room_InternName(const std::string& name) {
  // Never destroyed: code that runs while the process ends may still reach it.
  static auto& names = *new std::unordered_set<std::string>();
  return names.insert(name).first->c_str();
}

}  // namespace

// ---- Views ----------------------------------------------------------------------------------------

void CView::Serialise(IBuffer* b) const {
  Save_Bool(b, visible);
  for (float f : {xview, yview, wview, hview}) SaveGame_WriteTruncated(b, f);
  for (int32_t n : {xport, yport, wport, hport}) SaveGame_WriteInt(b, n);
  SaveGame_WriteFloat(b, angle);
  for (int32_t n : {hborder, vborder, hspeed, vspeed, object, surfaceId, camera}) SaveGame_WriteInt(b, n);
}

void CView::Deserialise(SaveReader& r) {
  visible = r.Bool();
  for (float* f : {&xview, &yview, &wview, &hview}) *f = static_cast<float>(r.Int());
  for (int32_t* n : {&xport, &yport, &wport, &hport}) *n = r.Int();
  angle = r.Float();
  for (int32_t* n : {&hborder, &vborder, &hspeed, &vspeed, &object, &surfaceId, &camera}) *n = r.Int();
}

// ---- Element records ------------------------------------------------------------------------------

void LayerBackgroundData::Serialise(IBuffer* b) const {
  Save_Bool(b, visible);
  Save_Bool(b, foreground);
  SaveGame_WriteInt(b, sprite_index);
  Save_Bool(b, htiled);
  Save_Bool(b, vtiled);
  SaveGame_WriteFloat(b, xscale);
  SaveGame_WriteFloat(b, yscale);
  Save_Bool(b, stretch);
  SaveGame_WriteInt(b, static_cast<int32_t>(blendColour));
  for (float f : {blendAlpha, image_index, image_speed}) SaveGame_WriteFloat(b, f);
  SaveGame_WriteInt(b, speed_type);
}

namespace {

void Background_Read(SaveReader& r, LayerBackgroundData* d) {
  d->visible = r.Bool();
  d->foreground = r.Bool();
  d->sprite_index = r.Int();
  d->htiled = r.Bool();
  d->vtiled = r.Bool();
  d->xscale = r.Float();
  d->yscale = r.Float();
  d->stretch = r.Bool();
  d->blendColour = static_cast<uint32_t>(r.Int());
  for (float* f : {&d->blendAlpha, &d->image_index, &d->image_speed}) *f = r.Float();
  d->speed_type = r.Int();
}

void Tilemap_Save(IBuffer* b, const CLayerTilemapElement* t) {
  SaveGame_WriteInt(b, t->tileset);
  b->WriteString(t->name != nullptr ? t->name : "");
  SaveGame_WriteFloat(b, t->x);
  SaveGame_WriteFloat(b, t->y);
  // A map with an empty side keeps its size and writes no words; a size that names cells the map
  // does not hold (or a negative one) saves as 0 x 0.
  const int64_t n = Tilemap_CellCount(t->width, t->height);
  const bool sized = n == 0 || (n > 0 && t->cells != nullptr);
  SaveGame_WriteInt(b, sized ? t->width : 0);
  SaveGame_WriteInt(b, sized ? t->height : 0);
  SaveGame_WriteFloat(b, t->frame);
  if (sized && n > 0) {
    std::vector<uint32_t> decoded;
    const uint32_t* cells = t->cells;
    if (t->CellsInFile()) {
      // The stored run-length form is decoded for the save; the element keeps it.
      decoded.resize(static_cast<size_t>(n));
      Tilemap_DecodeRLE(reinterpret_cast<const uint8_t*>(t->cells), t->cellsEnd, decoded.data(), n);
      cells = decoded.data();
    }
    for (int64_t i = 0; i < n; ++i) SaveGame_WriteUInt(b, cells[i]);
  }
  SaveGame_WriteUInt(b, t->mask);
}

void Sprite_Save(IBuffer* b, const CLayerSpriteElement* s) {
  SaveGame_WriteInt(b, s->sprite_index);
  SaveGame_WriteFloat(b, s->image_speed);
  SaveGame_WriteInt(b, s->speed_type);
  for (float f : {s->image_xscale, s->image_yscale, s->image_angle}) SaveGame_WriteFloat(b, f);
  SaveGame_WriteUInt(b, s->image_blend);
  for (float f : {s->image_alpha, s->x, s->y}) SaveGame_WriteFloat(b, f);
}

void Sprite_Read(SaveReader& r, CLayerSpriteElement* s) {
  s->sprite_index = r.Int();
  s->image_speed = r.Float();
  s->speed_type = r.Int();
  for (float* f : {&s->image_xscale, &s->image_yscale, &s->image_angle}) *f = r.Float();
  s->image_blend = r.UInt();
  for (float* f : {&s->image_alpha, &s->x, &s->y}) *f = r.Float();
}

void Tile_Save(IBuffer* b, const CLayerTileElement* t) {
  Save_Bool(b, t->tile_visible);
  SaveGame_WriteInt(b, t->sprite_index);
  SaveGame_WriteFloat(b, t->x);
  SaveGame_WriteFloat(b, t->y);
  SaveGame_WriteInt(b, t->width);
  SaveGame_WriteInt(b, t->height);
  for (float f : {t->image_xscale, t->image_yscale, t->image_angle}) SaveGame_WriteFloat(b, f);
  SaveGame_WriteUInt(b, t->image_blend);
  SaveGame_WriteFloat(b, t->image_alpha);
  SaveGame_WriteInt(b, t->xo);
  SaveGame_WriteInt(b, t->yo);
}

void Tile_Read(SaveReader& r, CLayerTileElement* t) {
  t->tile_visible = r.Bool();
  t->sprite_index = r.Int();
  t->x = r.Float();
  t->y = r.Float();
  t->width = r.Int();
  t->height = r.Int();
  for (float* f : {&t->image_xscale, &t->image_yscale, &t->image_angle}) *f = r.Float();
  t->image_blend = r.UInt();
  t->image_alpha = r.Float();
  t->xo = r.Int();
  t->yo = r.Int();
}

}  // namespace

// ---- Layers ---------------------------------------------------------------------------------------

void CLayer::Serialise(IBuffer* b) const {
  SaveGame_WriteInt(b, id);
  b->WriteString(name != nullptr ? name : "");
  SaveGame_WriteInt(b, depth);
  for (float f : {xoffset, yoffset, hspeed, vspeed}) SaveGame_WriteFloat(b, f);
  Save_Bool(b, visible);
  Save_Bool(b, dynamic);
  Save_ScriptRef(b, beginScript);
  Save_ScriptRef(b, endScript);
  Save_Effect(b, effect);
  SaveGame_WriteInt(b, shaderID);
  for (int32_t type : {kLayerElementBackground, kLayerElementTilemap, kLayerElementSprite, kLayerElementTile}) {
    int32_t n = 0;
    for (const CLayerElement* e = first; e != nullptr; e = e->next) n += e->type == type ? 1 : 0;
    SaveGame_WriteInt(b, n);
    for (const CLayerElement* e = first; e != nullptr; e = e->next) {
      if (e->type != type) continue;
      switch (type) {
        case kLayerElementBackground: {
          const LayerBackgroundData* d = static_cast<const CLayerBackgroundElement*>(e)->data;
          (d != nullptr ? *d : LayerBackgroundData{}).Serialise(b);
          break;
        }
        case kLayerElementTilemap: Tilemap_Save(b, static_cast<const CLayerTilemapElement*>(e)); break;
        case kLayerElementSprite: Sprite_Save(b, static_cast<const CLayerSpriteElement*>(e)); break;
        default: Tile_Save(b, static_cast<const CLayerTileElement*>(e)); break;
      }
    }
  }
}

namespace {

struct SavedTilemap {
  int32_t tileset = -1;
  std::string name;
  float x = 0.0f;
  float y = 0.0f;
  int32_t width = 0;
  int32_t height = 0;
  float frame = 0.0f;
  std::vector<uint32_t> cells;
  uint32_t mask = 0;
};

// A layer record as read, before any pool record is taken for it.
struct SavedLayer {
  int32_t id = -1;
  std::string name;
  int32_t depth = 0;
  float xoffset = 0.0f, yoffset = 0.0f, hspeed = 0.0f, vspeed = 0.0f;
  bool visible = true;
  bool dynamic = false;
  int32_t beginScript = -1;
  int32_t endScript = -1;
  int32_t effect = -1;
  int32_t shaderID = -1;
  std::vector<LayerBackgroundData> backgrounds;
  std::vector<SavedTilemap> tilemaps;
  std::vector<CLayerSpriteElement> sprites;
  std::vector<CLayerTileElement> tiles;
};

void Tilemap_Read(SaveReader& r, SavedTilemap* t) {
  t->tileset = r.Int();
  t->name = r.Text();
  t->x = r.Float();
  t->y = r.Float();
  t->width = r.Int();
  t->height = r.Int();
  t->frame = r.Float();
  if (!r.ok()) return;
  // The cell count is width x height in 64 bits, and every cell is a four-byte item: a size the
  // bytes left cannot hold is damage, refused before anything is allocated.
  const int64_t n = Tilemap_CellCount(t->width, t->height);
  if (n < 0 || n > r.buffer()->Remaining() / 4) {
    r.Fail();
    return;
  }
  t->cells.resize(static_cast<size_t>(n));
  for (uint32_t& cell : t->cells) cell = r.UInt();
  t->mask = r.UInt();
}

// Reads one layer record whole; false when any of it is missing or damaged.
bool Layer_ReadSaved(SaveReader& r, SavedLayer* l) {
  l->id = r.Int();
  l->name = r.Text();
  l->depth = r.Int();
  for (float* f : {&l->xoffset, &l->yoffset, &l->hspeed, &l->vspeed}) *f = r.Float();
  l->visible = r.Bool();
  l->dynamic = r.Bool();
  l->beginScript = r.Int();
  l->endScript = r.Int();
  l->effect = r.Int();
  l->shaderID = r.Int();
  l->backgrounds.resize(static_cast<size_t>(r.Count(kSavedBackgroundMinBytes)));
  for (LayerBackgroundData& d : l->backgrounds) Background_Read(r, &d);
  l->tilemaps.resize(static_cast<size_t>(r.Count(kSavedTilemapMinBytes)));
  for (SavedTilemap& t : l->tilemaps) {
    if (!r.ok()) break;
    Tilemap_Read(r, &t);
  }
  l->sprites.resize(static_cast<size_t>(r.Count(kSavedSpriteMinBytes)));
  for (CLayerSpriteElement& s : l->sprites) Sprite_Read(r, &s);
  l->tiles.resize(static_cast<size_t>(r.Count(kSavedTileMinBytes)));
  for (CLayerTileElement& t : l->tiles) Tile_Read(r, &t);
  return r.ok();
}

char* Layer_OwnedName(const std::string& name) {
  auto* copy = MemoryManager_Required(static_cast<char*>(malloc(name.size() + 1)));
  memcpy(copy, name.c_str(), name.size() + 1);
  return copy;
}

// A layer element read back joins the layer after those already there, so each kind keeps its
// saved order. Tiles keep id -1: they stay out of the element map, where -1 would otherwise find
// one of them.
void Layer_PlaceRestored(CRoom* room, CLayer* layer, CLayerElement* e, bool activate) {
  if (room != nullptr && e->type != kLayerElementTile) {
    e->id = CLayerManager::NextElementId();
    CLayerManager::InsertElement(room, layer, e, true);
    if (activate) CLayerManager::ActivateElement(room, layer, e);
    return;
  }
  e->layer = layer;
  e->next = nullptr;
  e->prev = layer->last;
  if (layer->last != nullptr) layer->last->next = e; else layer->first = e;
  layer->last = e;
  ++layer->count;
}

CLayer* Layer_FromSaved(CRoom* room, SavedLayer& s, bool activate) {
  CLayer* layer = CLayerManager::NewLayer();
  layer->id = s.id;
  layer->name = Layer_OwnedName(s.name);
  layer->nameOwned = true;
  layer->depth = s.depth;
  layer->xoffset = s.xoffset, layer->yoffset = s.yoffset, layer->hspeed = s.hspeed, layer->vspeed = s.vspeed;
  layer->visible = s.visible;
  layer->dynamic = s.dynamic;
  RValue number;
  RValue_InitReal(&number, s.beginScript);
  layer->SetBeginScript(&number);
  RValue_InitReal(&number, s.endScript);
  layer->SetEndScript(&number);
  // -1 is how an absent effect (or an effect struct, which cannot outlive the process) was saved.
  if (s.effect == -1) RValue_InitUndefined(&number);
  else RValue_InitReal(&number, s.effect);
  Layer_SetFX(layer, &number);
  layer->shaderID = s.shaderID;
  // Ids made from here on never meet a restored layer's id.
  CLayerManager::SetDataLayerIDMax(s.id);
  if (room != nullptr) CLayerManager::InsertLayer(room, layer);
  for (const LayerBackgroundData& d : s.backgrounds) {
    auto* e = static_cast<CLayerBackgroundElement*>(CLayerManager::NewElement(kLayerElementBackground));
    e->data = new LayerBackgroundData(d);
    Layer_PlaceRestored(room, layer, e, activate);
  }
  for (SavedTilemap& t : s.tilemaps) {
    auto* e = static_cast<CLayerTilemapElement*>(CLayerManager::NewElement(kLayerElementTilemap));
    e->tileset = t.tileset;
    e->name = Room_InternName(t.name);
    e->x = t.x, e->y = t.y;
    e->width = t.width, e->height = t.height;
    e->frame = t.frame;
    // A map with an empty side comes back without cells, as it was saved.
    if (!t.cells.empty()) {
      e->cells = static_cast<uint32_t*>(calloc(t.cells.size(), sizeof(uint32_t)));
      if (e->cells != nullptr) {
        memcpy(e->cells, t.cells.data(), t.cells.size() * sizeof(uint32_t));
      } else {
        e->width = e->height = 0;  // out of memory: an empty map rather than one whose size lies
      }
    }
    e->mask = t.mask;
    Layer_PlaceRestored(room, layer, e, activate);
  }
  for (const CLayerSpriteElement& saved : s.sprites) {
    CLayerSpriteElement* e = CLayerManager::NewSpriteElement();
    const int32_t type = e->type;
    *e = saved;
    e->type = type;
    Layer_PlaceRestored(room, layer, e, activate);
  }
  for (const CLayerTileElement& saved : s.tiles) {
    auto* e = static_cast<CLayerTileElement*>(CLayerManager::NewElement(kLayerElementTile));
    const int32_t type = e->type;
    *e = saved;
    e->type = type;
    e->id = -1;
    Layer_PlaceRestored(room, layer, e, false);
  }
  return layer;
}

}  // namespace

CLayer* CLayer::Deserialise(CRoom* room, IBuffer* buffer, bool activate) {
  SaveReader r(buffer);
  SavedLayer saved;
  if (!Layer_ReadSaved(r, &saved)) return nullptr;
  return Layer_FromSaved(room, saved, activate);
}

// ---- Rooms ----------------------------------------------------------------------------------------

void CRoom::Serialise(IBuffer* b, ValueStreamObjects* objects) {
  if (physicsEnabled) Error_Show("ERROR: game_save unavailable for rooms using physics");
  b->WriteString(caption.c_str());
  SaveGame_WriteInt(b, width);
  SaveGame_WriteInt(b, height);
  SaveGame_WriteInt(b, speed);
  Save_Bool(b, persistent);
  const char* code = creationCode != nullptr && creationCode->sourceText != nullptr ? creationCode->sourceText : "";
  b->WriteString(code);
  Save_Bool(b, viewsEnabled);
  for (const CView& v : views) v.Serialise(b);
  SaveGame_WriteInt(b, layerCount);
  for (const CLayer* l = layerFirst; l != nullptr; l = l->next) l->Serialise(b);
  SaveGame_WriteInt(b, activeCount);
  for (CInstance* i = activeFirst; i != nullptr; i = i->next_active) i->SaveToBuffer(b, objects);
  SaveGame_WriteInt(b, deactivatedCount);
  for (CInstance* i = deactivatedFirst; i != nullptr; i = i->next_active) i->SaveToBuffer(b, objects);
}

namespace {

// The fields of a room record before its layers.
struct SavedRoomHead {
  std::string caption;
  int32_t width = 0, height = 0, speed = 0;
  bool persistent = false;
  std::string code;
  bool viewsEnabled = false;
  CView views[kRoomViewCount];
};

bool Room_ReadHead(SaveReader& r, SavedRoomHead* h) {
  h->caption = r.Text();
  h->width = r.Int();
  h->height = r.Int();
  h->speed = r.Int();
  h->persistent = r.Bool();
  h->code = r.Text();
  h->viewsEnabled = r.Bool();
  for (CView& v : h->views) v.Deserialise(r);
  return r.ok();
}

// Walks one room record without changing anything.
bool Room_CheckRecord(IBuffer* buffer) {
  SaveReader r(buffer);
  SavedRoomHead head;
  if (!Room_ReadHead(r, &head)) return false;
  const int32_t layers = r.Count(kSavedLayerMinBytes);
  for (int32_t i = 0; i < layers && r.ok(); ++i) {
    SavedLayer layer;
    if (!Layer_ReadSaved(r, &layer)) return false;
  }
  for (int32_t list = 0; list < 2 && r.ok(); ++list) {
    const int32_t n = r.Count(kSavedInstanceMinBytes);
    for (int32_t i = 0; i < n && r.ok(); ++i) {
      if (!CInstance::CheckSaved(buffer)) r.Fail();
    }
  }
  return r.ok();
}

// Reads one list of saved instances into the room: each a new instance of the placeholder object
// filled from its record and held as a collector root.
bool Room_ReadInstances(CRoom* room, SaveReader& r, bool deactivated, bool registerInstances,
                        const ValueStreamObjects* objects) {
  const int32_t n = r.Count(kSavedInstanceMinBytes);
  for (int32_t i = 0; i < n && r.ok(); ++i) {
    auto* instance = new CInstance(0.0f, 0.0f, 0, g_InternalObjectIndex, false);
    if (!instance->LoadFromBuffer(r.buffer(), registerInstances, objects)) {
      delete instance;
      r.Fail();
      break;
    }
    // A saved game is outside data: its ids may lie above the counter it carries.
    Instance_NoteIdInUse(instance->id);
    GC_AddRoot(instance);
    room->AppendInstance(instance, deactivated, registerInstances);
    if (registerInstances) CLayerManager::AddInstanceByDepth(room, instance);
  }
  return r.ok();
}

}  // namespace

bool CRoom::Deserialise(CRoom* room, IBuffer* buffer, bool registerInstances, const ValueStreamObjects* objects) {
  SaveReader r(buffer);
  SavedRoomHead head;
  if (!Room_ReadHead(r, &head)) return false;
  room->caption = head.caption;
  room->hasCaption = !head.caption.empty();
  room->width = head.width;
  room->height = head.height;
  room->speed = head.speed;
  room->persistent = head.persistent;
  room->viewsEnabled = head.viewsEnabled;
  for (int32_t v = 0; v < kRoomViewCount; ++v) room->views[v] = head.views[v];
  const int32_t layers = r.Count(kSavedLayerMinBytes);
  for (int32_t i = 0; i < layers && r.ok(); ++i) {
    SavedLayer saved;
    if (!Layer_ReadSaved(r, &saved)) break;
    Layer_FromSaved(room, saved, registerInstances);
  }
  if (!r.ok()) return false;
  return Room_ReadInstances(room, r, false, registerInstances, objects) &&
         Room_ReadInstances(room, r, true, registerInstances, objects);
}

// ---- The rooms section ----------------------------------------------------------------------------

void Room_SaveLiveRooms(IBuffer* buffer, ValueStreamObjects* objects) {
  const int32_t count = RoomTable_Length();
  SaveGame_WriteInt(buffer, count);
  SaveGame_WriteInt(buffer, g_InstanceIdCounter);
  SaveGame_WriteInt(buffer, g_GameHeader.secondIdCounter);
  for (int32_t i = 0; i < count; ++i) {
    CRoom* room = RoomTable_Get(i);
    SaveGame_WriteInt(buffer, room != nullptr ? 1 : 0);
    if (room != nullptr) room->Serialise(buffer, objects);
  }
}

bool Room_CheckLiveRooms(IBuffer* buffer) {
  SaveReader r(buffer);
  const int32_t count = r.Count(kSavedRoomSlotMinBytes);
  r.Int();
  r.Int();
  for (int32_t i = 0; i < count && r.ok(); ++i) {
    if (r.Int() != 0 && r.ok() && !Room_CheckRecord(buffer)) r.Fail();
  }
  if (!r.ok()) g_DebugConsole->Output("WARNING: Game load failed, the saved rooms are damaged\n");
  return r.ok();
}

namespace {

// A live room about to be replaced: its views let go of their cameras (the camera table was
// restored already), its instances are cleaned up and released.
void Room_DropLive(int32_t index) {
  CRoom* old = RoomTable_Get(index);
  if (old == nullptr) return;
  RoomTable_Set(index, nullptr);
  for (CView& v : old->views) v.camera = -1;
  old->Clear();
  delete old;
}

// The current room's instances leave their layers and the id map before anything is read, so
// restored instances with the same ids never meet them.
void Room_RetireCurrentInstances() {
  CRoom* room = CurrentRoom;
  if (room == nullptr) return;
  for (CInstance* first : {room->activeFirst, room->deactivatedFirst}) {
    for (CInstance* i = first; i != nullptr; i = i->next_active) {
      CLayerManager::RemoveInstance(room, i);
      Instance_RemoveFromIDHash(i);
    }
  }
}

}  // namespace

bool Room_LoadLiveRooms(IBuffer* buffer, int32_t currentIndex, const ValueStreamObjects* objects) {
  Room_RetireCurrentInstances();
  SaveReader r(buffer);
  const int32_t count = r.Count(kSavedRoomSlotMinBytes);
  const int32_t instanceCounter = r.Int();
  const int32_t tileCounter = r.Int();
  if (!r.ok()) return false;
  g_InstanceIdCounter = instanceCounter;
  g_GameHeader.secondIdCounter = tileCounter;
  RoomTable_SetLength(count);
  for (int32_t i = 0; i < count; ++i) {
    Room_DropLive(i);
    if (r.Int() == 0) {
      if (!r.ok()) return false;
      continue;
    }
    auto* room = new CRoom;
    // The room stands in its slot for the template of that index.
    if (const CRoom* t = Room_Get(i)) {
      room->name = t->name;
      room->origin = t->origin;
      room->creationCode = t->creationCode;
      room->records = t->records;
    }
    room->index = i;
    const bool current = i == currentIndex;
    if (!CRoom::Deserialise(room, buffer, current, objects)) {
      room->Clear();
      delete room;
      return false;
    }
    RoomTable_Set(i, room);
  }
  CRoom* current = RoomTable_Get(currentIndex);
  Room_SetCurrent(current);
  if (current != nullptr) {
    for (CInstance* i = current->activeFirst; i != nullptr; i = i->next_active) {
      if (InstanceIdMap_Find(i->id) != nullptr) continue;
      Instance_AddToIDHash(i);
      i->ComputeBoundingBox(true);
      CLayerManager::AddInstanceByDepth(current, i);
    }
  }
  InstanceRTree_Rebuild(true);
  return true;
}
