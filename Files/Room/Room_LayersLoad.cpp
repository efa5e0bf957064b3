// Room_LayersLoad: a room entry's layer records become the template's layers and elements (the
// ROOM checker has vouched for every offset, record and cell stream followed here).
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Room/Room.h"
#include "Files/Room/Room_Load.h"
#include "Files/Run/GameFile.h"

namespace {

// Thin view over the loaded file image: offsets count from the image's first byte, and the
// accessors test no bounds. Each offset passed in must therefore already have passed
// RoomCheck_Layer in Room_Load.cpp.
struct LayerReader {
  const uint8_t* image;
  uint32_t imageSize;

  const uint8_t* At(uint32_t offset) const { return image + offset; }
  // Offset 0 means no text and gives null. Other results point into the image itself, so the image
  // must stay loaded while such a pointer is in use.
  const char* Text(uint32_t offset) const { return offset == 0 ? nullptr : reinterpret_cast<const char*>(image + offset); }
  uint32_t U32(uint64_t offset) const { return GameFile_U32(image + offset); }
  int32_t I32(uint64_t offset) const { return GameFile_I32(image + offset); }
  float F32(uint64_t offset) const { return GameFile_F32(image + offset); }
  float IntF(uint64_t offset) const { return static_cast<float>(I32(offset)); }
};

// Splits a packed word into a 24-bit colour and an alpha of 0 to 1 taken from the top byte. For
// 0x80FF0000 the colour is 0xFF0000 and alpha is 128 / 255, about 0.502.
void LayerLoad_Colour(uint32_t word, uint32_t* colour, float* alpha) {
  *colour = word & 0xFFFFFFu;
  *alpha = static_cast<float>(word >> 24) / 255.0f;
}

// Folds the property records that follow the layer record into parameters. Neighbouring properties
// with the same name offset become one parameter with several values. The caller calls this when
// the effect name offset at byte 40 is not zero.
LayerEffectInfo* LayerLoad_Effect(const LayerReader& r, uint32_t record, uint32_t properties) {
  auto* info = new LayerEffectInfo;
  info->name = r.Text(r.U32(record + 40));
  uint32_t previousName = 0;
  bool any = false;
  for (uint32_t k = 0; k < properties; ++k) {
    const uint64_t q = record + kRoomLayerBytes + kRoomEffectPropertyBytes * static_cast<uint64_t>(k);
    const int32_t type = r.I32(q);
    const uint32_t nameAt = r.U32(q + 4);
    const uint32_t valueAt = r.U32(q + 8);
    // This test must come before the string is built, since Text gives null for offset 0 and a
    // std::string cannot be made from null.
    if (valueAt == 0) continue;
    const std::string value = r.Text(valueAt);
    // Values that mention an image file are dropped before previousName is updated, so two
    // properties of one name on either side of such a value still share a parameter.
    if (value.find(".png") != std::string::npos || value.find(".jpg") != std::string::npos) continue;
    // Names are compared by offset, not by characters. The any flag is needed because a first
    // property without a name has offset 0, which equals the starting previousName and would
    // otherwise reach back() on an empty list.
    if (!any || nameAt != previousName) {
      info->params.emplace_back();
      if (nameAt != 0) info->params.back().name = r.Text(nameAt);
    }
    any = true;
    previousName = nameAt;
    // Taken after the possible emplace_back above, which may move the stored parameters. A type
    // other than 0, 1 or 2 leaves the parameter without a new value.
    LayerEffectParam& p = info->params.back();
    if (type == 0) {
      p.valueType = 1;
      p.floats.push_back(std::strtof(value.c_str(), nullptr));
    } else if (type == 1) {
      p.valueType = 1;
      uint32_t word = 0;
      // A value without the leading # keeps word at 0 and so adds four zero floats.
      if (!value.empty() && value[0] == '#') {
        const std::string hex = "0x" + value.substr(1, 13);
        word = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
      }
      // The lowest byte goes first: #FF8040C0 gives 192, 64, 128 and 255, each over 255, so about
      // 0.753, 0.251, 0.502 and 1.0.
      for (int b = 0; b < 4; ++b) p.floats.push_back(static_cast<float>((word >> (8 * b)) & 0xFF) / 255.0f);
    } else if (type == 2) {
      p.valueType = 4;
      p.texts.push_back(value);
    }
  }
  return info;
}

// Shared last step for the elements built here: the id is drawn first, so the element already
// carries it when it is inserted.
void LayerLoad_Add(CRoom* room, CLayer* layer, CLayerElement* e) {
  e->id = CLayerManager::NextElementId();
  CLayerManager::InsertElement(room, layer, e, false);
}

// Handles data type 3, which starts with five list offsets: tiles, sprites, sequences, particles
// and texts. RoomCheck_Layer keeps its record sizes in the same order, so a change here needs the
// same change there. Lists are read one after another, so all tiles draw their ids before the
// first sprite does.
void LayerLoad_Assets(const LayerReader& r, CRoom* room, CLayer* layer, uint64_t data) {
  const uint32_t lists[5] = {r.U32(data), r.U32(data + 4), r.U32(data + 8), r.U32(data + 12), r.U32(data + 16)};
  for (uint32_t kind = 0; kind < 5; ++kind) {
    if (lists[kind] == 0) continue;
    const uint32_t n = r.U32(lists[kind]);
    for (uint32_t k = 0; k < n; ++k) {
      // The list holds offsets, not records: the count comes first, then one 4-byte offset per
      // record.
      const uint32_t a = r.U32(lists[kind] + 4 + 4 * static_cast<uint64_t>(k));
      switch (kind) {
        case 0: {
          auto* t = static_cast<CLayerTileElement*>(CLayerManager::NewElement(kLayerElementTile));
          t->tile_visible = true;
          t->x = r.IntF(a);
          t->y = r.IntF(a + 4);
          t->sprite_index = r.I32(a + 8);
          t->xo = r.I32(a + 12);
          t->yo = r.I32(a + 16);
          t->width = r.I32(a + 20);
          t->height = r.I32(a + 24);
          // Bytes 28 to 35 of the tile record are not read here, hence the jump from 24 to 36.
          t->image_xscale = r.F32(a + 36);
          t->image_yscale = r.F32(a + 40);
          float alpha = 1.0f;
          uint32_t colour = 0;
          LayerLoad_Colour(r.U32(a + 44), &colour, &alpha);
          t->image_blend = colour;
          t->image_alpha = alpha;
          t->image_angle = 0.0f;
          LayerLoad_Add(room, layer, t);
          break;
        }
        case 1: {
          CLayerSpriteElement* s = CLayerManager::NewSpriteElement();
          s->name = r.Text(r.U32(a));
          s->sprite_index = r.I32(a + 4);
          s->x = r.IntF(a + 8);
          s->y = r.IntF(a + 12);
          s->image_xscale = r.F32(a + 16);
          s->image_yscale = r.F32(a + 20);
          LayerLoad_Colour(r.U32(a + 24), &s->image_blend, &s->image_alpha);
          s->image_speed = r.F32(a + 28);
          s->speed_type = r.I32(a + 32);
          s->image_index = r.F32(a + 36);
          // Copies the field set just above, so image_index has to be read first.
          s->sequence_position = s->image_index;
          s->image_angle = r.F32(a + 40);
          LayerLoad_Add(room, layer, s);
          break;
        }
        case 2: {
          CLayerSequenceElement* s = CLayerManager::NewSequenceElement();
          s->name = r.Text(r.U32(a));
          s->seq_id = r.I32(a + 4);
          s->x = r.IntF(a + 8);
          s->y = r.IntF(a + 12);
          s->image_xscale = r.F32(a + 16);
          s->image_yscale = r.F32(a + 20);
          LayerLoad_Colour(r.U32(a + 24), &s->image_blend, &s->image_alpha);
          s->image_speed = r.F32(a + 28);
          s->speedType = r.I32(a + 32);
          s->head_position = r.F32(a + 36);
          s->image_angle = r.F32(a + 40);
          LayerLoad_Add(room, layer, s);
          break;
        }
        case 3: {
          CLayerParticleElement* p = CLayerManager::NewParticleElement();
          p->name = r.Text(r.U32(a));
          p->ps_instance = r.I32(a + 4);
          p->ps = r.I32(a + 8);
          p->x = r.IntF(a + 12);
          p->y = r.IntF(a + 16);
          p->xscale = r.F32(a + 20);
          p->yscale = r.F32(a + 24);
          LayerLoad_Colour(r.U32(a + 28), &p->blend, &p->alpha);
          p->angle = r.F32(a + 32);
          LayerLoad_Add(room, layer, p);
          break;
        }
        // The loop stops at kind 4, so this branch handles exactly the text list.
        default: {
          CLayerTextElement* t = CLayerManager::NewTextElement();
          t->name = r.Text(r.U32(a));
          t->x = r.IntF(a + 4);
          t->y = r.IntF(a + 8);
          t->font_index = r.I32(a + 12);
          t->xscale = r.F32(a + 16);
          t->yscale = r.F32(a + 20);
          t->angle = r.F32(a + 24);
          LayerLoad_Colour(r.U32(a + 28), &t->blend, &t->alpha);
          t->xorigin = r.F32(a + 32);
          t->yorigin = r.F32(a + 36);
          // Like the name, the text may be absent and is then null; the checker tests both
          // positions, 0 and 40.
          t->text = r.Text(r.U32(a + 40));
          t->alignment = r.U32(a + 44);
          t->charspacing = r.F32(a + 48);
          t->linespacing = r.F32(a + 52);
          t->paragraphspacing = r.F32(a + 56);
          t->framew = r.F32(a + 60);
          t->frameh = r.F32(a + 64);
          t->wrap = r.I32(a + 68) != 0;
          t->wrapmode = r.I32(a + 72);
          t->origin = r.I32(a + 76);
          LayerLoad_Add(room, layer, t);
          break;
        }
      }
    }
  }
}

}  // namespace

// Walks the layer list in file order: reads the fixed record, then the effect, then the data for
// its type, and inserts the layer once its elements are in. Init runs even when the room is null
// or the list offset is 0.
void Room_BuildLayersFromData(CRoom* room, const uint8_t* image, uint32_t imageSize, uint32_t list) {
  CLayerManager::Init();
  if (room == nullptr || list == 0) return;
  const LayerReader r{image, imageSize};
  const uint32_t count = r.U32(list);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = r.U32(list + 4 + 4 * static_cast<uint64_t>(i));
    CLayer* layer = CLayerManager::NewLayer();
    layer->name = r.Text(r.U32(at));
    layer->id = r.I32(at + 4);
    const int32_t dataType = r.I32(at + 8);
    layer->depth = r.I32(at + 12);
    layer->xoffset = r.F32(at + 16);
    layer->yoffset = r.F32(at + 20);
    layer->hspeed = r.F32(at + 24);
    layer->vspeed = r.F32(at + 28);
    layer->visible = r.I32(at + 32) != 0;
    layer->effectEnabled = layer->effectToBeEnabled = r.I32(at + 36) != 0;
    // Read even when the layer has no effect, because the property count decides where the layer's
    // data begins.
    const uint32_t properties = r.U32(at + 44);
    if (r.U32(at + 40) != 0) {
      layer->effectInfo = LayerLoad_Effect(r, at, properties);
      // True for every data type except 6, a type that adds no elements in the switch below.
      layer->effectInfo->singleLayerOnly = dataType != 6;
    }
    // The type's data follows the last property: with two properties it starts 2 *
    // kRoomEffectPropertyBytes past the fixed record. RoomCheck_Layer computes the same position,
    // and the two must agree.
    const uint64_t data = at + kRoomLayerBytes + kRoomEffectPropertyBytes * static_cast<uint64_t>(properties);
    switch (dataType) {
      case 1: {
        auto* b = static_cast<CLayerBackgroundElement*>(CLayerManager::NewElement(kLayerElementBackground));
        b->data = new LayerBackgroundData;
        LayerBackgroundData& d = *b->data;
        d.visible = r.I32(data) != 0;
        d.foreground = r.I32(data + 4) != 0;
        d.sprite_index = r.I32(data + 8);
        d.htiled = r.I32(data + 12) != 0;
        d.vtiled = r.I32(data + 16) != 0;
        d.stretch = r.I32(data + 20) != 0;
        LayerLoad_Colour(r.U32(data + 24), &d.blendColour, &d.blendAlpha);
        d.image_index = r.F32(data + 28);
        d.image_speed = r.F32(data + 32);
        d.speed_type = r.I32(data + 36);
        b->name = layer->name;
        LayerLoad_Add(room, layer, b);
        break;
      }
      case 2: {
        const uint32_t n = r.U32(data);
        for (uint32_t k = 0; k < n; ++k) {
          auto* e = static_cast<CLayerInstanceElement*>(CLayerManager::NewElement(kLayerElementInstance));
          // Holds just the instance id; the instance records themselves are read by
          // RoomLoad_Entry.
          e->inst_id = r.I32(data + 4 + 4 * static_cast<uint64_t>(k));
          LayerLoad_Add(room, layer, e);
        }
        break;
      }
      case 3:
        LayerLoad_Assets(r, room, layer, data);
        break;
      case 4: {
        const int32_t tileset = r.I32(data);
        // A negative tileset leaves the layer without an element, though it is still inserted
        // below. The checker does not test the size or cells in that case, so they must not be
        // read.
        if (tileset < 0) break;
        auto* t = static_cast<CLayerTilemapElement*>(CLayerManager::NewElement(kLayerElementTilemap));
        t->tileset = tileset;
        t->width = r.I32(data + 4);
        t->height = r.I32(data + 8);
        t->name = layer->name;
        // The stored run-length form stays in the image; readers decode it.
        t->cells = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(r.At(static_cast<uint32_t>(data + 12))));
        // This is the end of the whole image, not of this stream, so it limits how far a decoder
        // may read but does not mark the last cell.
        t->cellsEnd = image + imageSize;
        LayerLoad_Add(room, layer, t);
        break;
      }
      default:
        // Layers of other types stay in the room, with no elements from here.
        break;
    }
    CLayerManager::InsertLayer(room, layer);
    CLayerManager::SetDataLayerIDMax(layer->id);
  }
}
