// SkJson: reads skeleton data from our JSON text (docs/skeleton-format.md) with json-c.
//
// The text is outside input: every name that refers to another part (parents, slot bones, skin
// slots, timeline targets, mesh bones and triangles, event names) is checked here, once, so the
// pose and draw code behind it can index without checks. A failure gives no data and an error
// text that names what was wrong.
#include <json-c/json.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Files/Animation/Runtime/SkRuntime.h"

namespace {

// Vertex attachments index their vertices with 16 bits.
constexpr int32_t kSkJsonMaxVertices = 0xFFFF;

// Reading state of one text: the reader (for errors and the loader), the data being built, the
// next vertex attachment id, and the data's bones, slots, skins and events by name (the first of
// a name, as the data's own finders answer), so that every name a part refers to is found in the
// same time however many parts there are.
struct SkJsonParse {
  // Borrowed from the caller of SkJsonReader_Read; the parse writes its error text and uses its
  // loader.
  SkJsonReader* reader = nullptr;
  SkSkeletonData* data = nullptr;
  // Counts up across all skins of one text and starts again at 1 for the next text, so an id tells
  // vertex attachments apart within one skeleton. It starts at 1 because 0 is the value of an
  // attachment whose id was not set.
  int32_t nextVertexId = 1;
  // Set by SkJson_Fail. SkJson_Attachment also returns null for an entry it merely skips, so
  // SkJson_Skin looks here to tell a skip from an error.
  bool failed = false;
  // The four indexes fill up while their sections are read. A lookup therefore sees just what came
  // earlier in the reading order, which is bones, slots, skins, events, then animations.
  SkNameIndex<SkBoneData*> bones;
  SkNameIndex<SkSlotData*> slots;
  SkNameIndex<SkSkin*> skins;
  SkNameIndex<SkEventData*> events;
};

// Builds a view straight from the name, so the name must not be null; callers read optional names
// with "" as the fallback or test them first. Gives null when the name is unknown.
template <typename T>
T* SkJson_Find(const SkNameIndex<T*>& index, const char* name) {
  const auto found = index.find(std::string_view(name));
  return found != index.end() ? found->second : nullptr;
}
// Gives -1 for an unknown slot, which callers must test before they use the result as an index.
int32_t SkJson_FindSlotIndex(const SkJsonParse* p, const char* name) {
  const SkSlotData* s = SkJson_Find(p->slots, name);
  return s != nullptr ? s->index : -1;
}

// Returns false so that a reader can fail and leave in one statement. The first error wins: a
// later call leaves the text alone, so the message names the cause and not a consequence. Text
// beyond 511 characters is cut off by snprintf. Each format takes at most two strings.
bool SkJson_Fail(SkJsonParse* p, const char* format, const char* a = "", const char* b = "") {
  char text[512];
  snprintf(text, sizeof text, format, a, b);
  if (!p->failed) p->reader->error = text;
  p->failed = true;
  return false;
}

// Accepts a null or non-object parent and answers null, so lookups can be chained without tests
// between them. json-c represents a JSON null as a null pointer, so a key set to null looks the
// same as a missing key. The result is borrowed from the tree and must not be released.
json_object* SkJson_Get(json_object* o, const char* key) {
  json_object* v = nullptr;
  return o != nullptr && json_object_is_type(o, json_type_object) && json_object_object_get_ex(o, key, &v) ? v : nullptr;
}
float SkJson_Float(json_object* o, const char* key, float fallback) {
  json_object* v = SkJson_Get(o, key);
  // Strings and booleans are not converted: "length": "5" yields the fallback, just as a missing
  // key does.
  if (v == nullptr || !(json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int))) return fallback;
  const double d = json_object_get_double(v);
  return std::isfinite(d) ? static_cast<float>(d) : fallback;
}
// Accepts doubles too, and json-c drops their fraction, so 2.9 reads as 2. Other types give the
// fallback.
int32_t SkJson_Int(json_object* o, const char* key, int32_t fallback) {
  json_object* v = SkJson_Get(o, key);
  if (v == nullptr || !(json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int))) return fallback;
  return json_object_get_int(v);
}
// The text belongs to the JSON tree and is gone once SkJsonReader_Read releases the root, so
// whatever must outlive the parse is copied into an SkString. Passing null as the fallback lets a
// caller tell a missing string from an empty one.
const char* SkJson_String(json_object* o, const char* key, const char* fallback) {
  json_object* v = SkJson_Get(o, key);
  return v != nullptr && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : fallback;
}
// A missing value or one of another type counts as an empty array, so loops bounded by this length
// simply do nothing for an absent section.
size_t SkJson_Length(json_object* a) {
  return a != nullptr && json_object_is_type(a, json_type_array) ? json_object_array_length(a) : 0;
}
bool SkJson_IsArray(json_object* a) { return a != nullptr && json_object_is_type(a, json_type_array); }
bool SkJson_IsObject(json_object* a) { return a != nullptr && json_object_is_type(a, json_type_object); }
// Needs an array and an index below its length, which callers secure through SkJson_Length. A null
// element or one that is not finite reads as 0.
float SkJson_At(json_object* a, size_t i) {
  json_object* v = json_object_array_get_idx(a, i);
  const double d = v != nullptr ? json_object_get_double(v) : 0.0;
  return std::isfinite(d) ? static_cast<float>(d) : 0.0f;
}

// A character that is not a hex digit counts as 0, so a misspelt colour gives a wrong shade rather
// than an error.
int SkJson_Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}
// "rrggbbaa" (alpha optional).
void SkJson_Color(const char* text, SkColor* out, bool withAlpha) {
  // Without text the colour keeps what it held before, which for a new SkColor is opaque white.
  if (text == nullptr) return;
  const size_t n = std::strlen(text);
  // A channel whose two digits are not both there is 1. For "ff8000" the red is 255/255 = 1, green
  // 128/255 = about 0.5 and blue 0; alpha would need index 7 of a text of length 6, so it becomes
  // 1.
  auto channel = [&](size_t i) { return i + 1 < n ? (SkJson_Hex(text[i]) * 16 + SkJson_Hex(text[i + 1])) / 255.0f : 1.0f; };
  out->r = channel(0);
  out->g = channel(2);
  out->b = channel(4);
  // Dark colours are read without alpha, which leaves the alpha that the caller set.
  if (withAlpha) out->a = channel(6);
}

// Reads the bones in file order and gives each its position as index. Parents are looked up among
// the bones read so far, so a parent must be listed before its children and has a lower index than
// they have.
bool SkJson_Bones(SkJsonParse* p, json_object* bones) {
  p->bones.reserve(SkJson_Length(bones));
  for (size_t i = 0; i < SkJson_Length(bones); ++i) {
    json_object* b = json_object_array_get_idx(bones, i);
    const char* name = SkJson_String(b, "name", nullptr);
    if (name == nullptr) return SkJson_Fail(p, "Bone %s has no name", "");
    SkBoneData* parent = nullptr;
    if (const char* parentName = SkJson_String(b, "parent", nullptr)) {
      // The index is still empty at the first bone, so a first bone that names a parent fails
      // here. Together with the branch below this makes bone 0 the one root.
      parent = SkJson_Find(p->bones, parentName);
      if (parent == nullptr) return SkJson_Fail(p, "Parent bone not found: %s", parentName);
    } else if (i > 0) {
      return SkJson_Fail(p, "Bone %s has no parent but is not the first bone", name);
    }
    // Made after the checks have passed, so a refused entry leaves no record behind that the data
    // does not yet hold.
    SkBoneData* d = Sk_New<SkBoneData>();
    d->index = static_cast<int32_t>(p->data->bones.size());
    d->name = name;
    d->parent = parent;
    d->length = SkJson_Float(b, "length", 0);
    d->x = SkJson_Float(b, "x", 0);
    d->y = SkJson_Float(b, "y", 0);
    d->rotation = SkJson_Float(b, "rotation", 0);
    d->scaleX = SkJson_Float(b, "scaleX", 1);
    d->scaleY = SkJson_Float(b, "scaleY", 1);
    d->shearX = SkJson_Float(b, "shearX", 0);
    d->shearY = SkJson_Float(b, "shearY", 0);
    p->data->bones.push_back(d);
    // The key is a view of the record's own name, not of the JSON text. With a repeated name
    // try_emplace keeps the first bone; the later one still joins the data under its own index but
    // cannot be found by name.
    p->bones.try_emplace(std::string_view(d->name), d);
  }
  // A missing or empty list also ends here, so data that was read successfully has a root bone.
  if (p->data->bones.empty()) return SkJson_Fail(p, "Skeleton has no bones%s", "");
  return true;
}

// Needs the bones read first, since every slot must name an existing one. A missing slot list is
// accepted and gives a skeleton without slots.
bool SkJson_Slots(SkJsonParse* p, json_object* slots) {
  p->slots.reserve(SkJson_Length(slots));
  for (size_t i = 0; i < SkJson_Length(slots); ++i) {
    json_object* s = json_object_array_get_idx(slots, i);
    const char* name = SkJson_String(s, "name", nullptr);
    if (name == nullptr) return SkJson_Fail(p, "Slot %s has no name", "");
    const char* boneName = SkJson_String(s, "bone", "");
    SkBoneData* bone = SkJson_Find(p->bones, boneName);
    if (bone == nullptr) return SkJson_Fail(p, "Slot bone not found: %s", boneName);
    SkSlotData* d = Sk_New<SkSlotData>();
    d->index = static_cast<int32_t>(p->data->slots.size());
    d->name = name;
    d->boneData = bone;
    d->attachmentName = SkJson_String(s, "attachment", "");
    SkJson_Color(SkJson_String(s, "color", nullptr), &d->color, true);
    if (const char* dark = SkJson_String(s, "dark", nullptr)) {
      d->hasDark = true;
      // A new SkColor is white and the dark text carries no alpha, so the colour is set to opaque
      // black before its three channels are read.
      d->darkColor.Set(0, 0, 0, 1);
      SkJson_Color(dark, &d->darkColor, false);
    }
    const char* blend = SkJson_String(s, "blend", "normal");
    // A blend name that is not one of the three tested here falls back to normal without an error.
    d->blendMode = !std::strcmp(blend, "additive") ? kSkBlendAdditive
                   : !std::strcmp(blend, "multiply") ? kSkBlendMultiply
                   : !std::strcmp(blend, "screen")   ? kSkBlendScreen
                                                     : kSkBlendNormal;
    p->data->slots.push_back(d);
    p->slots.try_emplace(std::string_view(d->name), d);
  }
  return true;
}

// Vertices of a vertex attachment: plain x, y pairs when there are as many as the vertex count
// needs, else the weighted form (per vertex a bone count, then bone index, x, y, weight each).
bool SkJson_Vertices(SkJsonParse* p, json_object* a, SkVertexAttachment* v, int32_t vertexCount) {
  json_object* arr = SkJson_Get(a, "vertices");
  const size_t n = SkJson_Length(arr);
  v->id = p->nextVertexId++;
  // The limit keeps the highest vertex index at 65534, which fits the 16-bit triangle indices.
  // Checking before the doubling below also keeps that product in range.
  if (vertexCount < 0 || vertexCount > kSkJsonMaxVertices) {
    return SkJson_Fail(p, "Attachment %s has a vertex count out of range", v->name.c_str());
  }
  // Counts floats, not vertices: 4 vertices give 8.
  v->worldVerticesLength = vertexCount * 2;
  // This test comes first because the form is told by length alone. A weighted vertex with at
  // least one bone takes 5 or more numbers, so a list in which every vertex has a bone cannot have
  // the plain length. In the plain form the bones list stays empty, which marks the attachment as
  // unweighted.
  if (n == static_cast<size_t>(vertexCount) * 2) {
    v->vertices.resize(n);
    for (size_t i = 0; i < n; ++i) v->vertices[i] = SkJson_At(arr, i);
    return true;
  }
  const int32_t boneCount = static_cast<int32_t>(p->data->bones.size());
  size_t i = 0;
  // Splits the mixed list in two. For one vertex, [2, 0, 5, 0, 0.5, 1, -5, 0, 0.5] gives bones [2,
  // 0, 1] and vertices [5, 0, 0.5, -5, 0, 0.5]: a count of 2, then bone 0 and bone 1 with their x,
  // y and weight. The cursor i ends at 9, the length of the list.
  for (int32_t k = 0; k < vertexCount; ++k) {
    if (i >= n) return SkJson_Fail(p, "Weighted vertices of %s end early", v->name.c_str());
    const float countF = SkJson_At(arr, i++);
    const int32_t count = static_cast<int32_t>(countF);
    // Converting back to float and comparing refuses fractions: 1.5 becomes 1, which differs. The
    // length test covers all four numbers of each bone at once, so the inner loop can read up to i
    // + 3 without further tests.
    if (count < 0 || static_cast<float>(count) != countF || i + static_cast<size_t>(count) * 4 > n) {
      return SkJson_Fail(p, "Weighted vertices of %s are damaged", v->name.c_str());
    }
    v->bones.push_back(count);
    for (int32_t j = 0; j < count; ++j) {
      const float boneF = SkJson_At(arr, i);
      const int32_t bone = static_cast<int32_t>(boneF);
      // The bone must be a whole number and an index into the bones already read, as it is stored
      // unchanged and later serves as an index.
      if (bone < 0 || bone >= boneCount || static_cast<float>(bone) != boneF) {
        return SkJson_Fail(p, "Weighted vertices of %s name a bone that does not exist", v->name.c_str());
      }
      v->bones.push_back(bone);
      v->vertices.push_back(SkJson_At(arr, i + 1));
      v->vertices.push_back(SkJson_At(arr, i + 2));
      v->vertices.push_back(SkJson_At(arr, i + 3));
      i += 4;
    }
  }
  // Leftover numbers mean that the counts and the vertex count disagree, so the list is refused
  // even though each vertex could be read.
  if (i != n) return SkJson_Fail(p, "Weighted vertices of %s have extra values", v->name.c_str());
  return true;
}

// A type name that matches none of these is taken as a region, the same as an entry without a
// type.
SkAttachmentType SkJson_AttachmentType(const char* t) {
  if (!std::strcmp(t, "mesh")) return kSkAttachmentMesh;
  if (!std::strcmp(t, "linkedmesh")) return kSkAttachmentLinkedMesh;
  if (!std::strcmp(t, "boundingbox")) return kSkAttachmentBoundingBox;
  if (!std::strcmp(t, "clipping")) return kSkAttachmentClipping;
  if (!std::strcmp(t, "point")) return kSkAttachmentPoint;
  if (!std::strcmp(t, "path")) return kSkAttachmentPath;
  return kSkAttachmentRegion;
}

// A mesh carries no vertex count of its own; it follows from the uv list with two numbers per
// vertex, so 8 uvs mean 4 vertices. The vertex list and the triangle indices are then both checked
// against that count.
bool SkJson_Mesh(SkJsonParse* p, json_object* a, SkMeshAttachment* m) {
  json_object* uvs = SkJson_Get(a, "uvs");
  const size_t uvCount = SkJson_Length(uvs);
  if (uvCount % 2 != 0 || uvCount / 2 > static_cast<size_t>(kSkJsonMaxVertices)) return SkJson_Fail(p, "Mesh %s has a bad uv list", m->name.c_str());
  const auto vertexCount = static_cast<int32_t>(uvCount / 2);
  if (!SkJson_Vertices(p, a, m, vertexCount)) return false;
  m->regionUVs.resize(uvCount);
  for (size_t i = 0; i < uvCount; ++i) m->regionUVs[i] = SkJson_At(uvs, i);
  json_object* tris = SkJson_Get(a, "triangles");
  const size_t tn = SkJson_Length(tris);
  if (tn % 3 != 0) return SkJson_Fail(p, "Mesh %s has a bad triangle list", m->name.c_str());
  for (size_t i = 0; i < tn; ++i) {
    const int32_t t = json_object_get_int(json_object_array_get_idx(tris, i));
    // The check comes before the cast to 16 bits, because a value that is too large would
    // otherwise wrap round to a vertex that exists.
    if (t < 0 || t >= vertexCount) return SkJson_Fail(p, "Mesh %s has a triangle index out of range", m->name.c_str());
    m->triangles.push_back(static_cast<uint16_t>(t));
  }
  // The text gives the hull in vertices and the field holds twice that, so a hull of 4 is stored
  // as 8.
  m->hullLength = SkJson_Int(a, "hull", 0) * 2;
  m->width = SkJson_Float(a, "width", 0);
  m->height = SkJson_Float(a, "height", 0);
  SkJson_Color(SkJson_String(a, "color", nullptr), &m->color, true);
  // Runs last because it takes no arguments and so depends on the fields filled in above.
  m->UpdateUVs();
  return true;
}

// Makes one attachment and fills it from its JSON object. Null has two meanings: with p->failed
// set the read must stop, without it the entry is skipped. A result that is not null comes with
// one hold, which the caller must drop.
SkAttachment* SkJson_Attachment(SkJsonParse* p, SkSkin* skin, int32_t slotIndex, const char* name, json_object* a) {
  // The names fall back in a chain: path to name, name to the key in the skin. An entry "head"
  // with "name": "head-blue" and no path asks the loader for "head-blue", while SkJson_Skin still
  // files the attachment under "head".
  const char* attachmentName = SkJson_String(a, "name", name);
  const char* path = SkJson_String(a, "path", attachmentName);
  const SkAttachmentType type = SkJson_AttachmentType(SkJson_String(a, "type", "region"));
  if (type == kSkAttachmentPath) {
    Sk_Warn("Path attachment %s is not supported and is ignored\n", attachmentName);
    return nullptr;
  }
  if (type == kSkAttachmentLinkedMesh) {
    SkJson_Fail(p, "Linked mesh %s is not supported", attachmentName);
    return nullptr;
  }
  SkAttachment* made = p->reader->loader->CreateAttachment(skin, type, attachmentName, path);
  if (made == nullptr) {
    const SkVec<char>& e = p->reader->loader->error;
    // The loader's text is passed as an argument and not as the format, so a percent sign in it is
    // printed as it is.
    SkJson_Fail(p, "%s", e.empty() ? "attachment could not be made" : e.data());
    return nullptr;
  }
  bool ok = true;
  // Goes by the type of the object that was made, since the casts below must match the real
  // object.
  switch (made->type) {
    case kSkAttachmentRegion: {
      auto* r = static_cast<SkRegionAttachment*>(made);
      r->x = SkJson_Float(a, "x", 0);
      r->y = SkJson_Float(a, "y", 0);
      r->scaleX = SkJson_Float(a, "scaleX", 1);
      r->scaleY = SkJson_Float(a, "scaleY", 1);
      r->rotation = SkJson_Float(a, "rotation", 0);
      r->width = SkJson_Float(a, "width", 32);
      r->height = SkJson_Float(a, "height", 32);
      SkJson_Color(SkJson_String(a, "color", nullptr), &r->color, true);
      r->UpdateOffset();
      break;
    }
    case kSkAttachmentMesh: ok = SkJson_Mesh(p, a, static_cast<SkMeshAttachment*>(made)); break;
    case kSkAttachmentBoundingBox: {
      auto* b = static_cast<SkBoundingBoxAttachment*>(made);
      ok = SkJson_Vertices(p, a, b, SkJson_Int(a, "vertexCount", 0));
      break;
    }
    case kSkAttachmentClipping: {
      auto* c = static_cast<SkClippingAttachment*>(made);
      ok = SkJson_Vertices(p, a, c, SkJson_Int(a, "vertexCount", 0));
      if (const char* end = SkJson_String(a, "end", nullptr)) {
        // The slot index is complete by now, as slots are read before skins. A good end slot does
        // not turn ok back to true, so a failure in the vertices above still counts.
        c->endSlot = SkJson_Find(p->slots, end);
        if (c->endSlot == nullptr) ok = SkJson_Fail(p, "Clipping end slot not found: %s", end);
      }
      break;
    }
    case kSkAttachmentPoint: {
      auto* pt = static_cast<SkPointAttachment*>(made);
      pt->x = SkJson_Float(a, "x", 0);
      pt->y = SkJson_Float(a, "y", 0);
      pt->rotation = SkJson_Float(a, "rotation", 0);
      break;
    }
    default: break;
  }
  (void)slotIndex;
  if (!ok) {
    // Drops the hold that came with the new attachment; no skin has taken it yet.
    SkAttachment_Dispose(made);
    return nullptr;
  }
  return made;
}

bool SkJson_Skin(SkJsonParse* p, const char* skinName, json_object* attachments) {
  // Skins differ from bones and slots here: a repeated name is an error and not a second record
  // that cannot be found.
  if (SkJson_Find(p->skins, skinName) != nullptr) return SkJson_Fail(p, "Skin %s is defined twice", skinName);
  SkSkin* skin = Sk_New<SkSkin>(skinName);
  // Handed to the data before it is filled, so after a failure further down it goes away together
  // with the data in SkJsonReader_Read.
  p->data->skins.push_back(skin);
  p->skins.try_emplace(std::string_view(skin->name), skin);
  // Stays null when the text has no skin of this name.
  if (!std::strcmp(skinName, "default")) p->data->defaultSkin = skin;
  if (attachments == nullptr) return true;
  if (!SkJson_IsObject(attachments)) return SkJson_Fail(p, "Attachments of skin %s are not an object", skinName);
  json_object_object_foreach(attachments, slotName, slotMap) {
    const int32_t slotIndex = SkJson_FindSlotIndex(p, slotName);
    if (slotIndex < 0) return SkJson_Fail(p, "Skin slot not found: %s", slotName);
    if (!SkJson_IsObject(slotMap)) return SkJson_Fail(p, "Skin slot %s is not an object", slotName);
    json_object_object_foreach(slotMap, entryName, entry) {
      SkAttachment* a = SkJson_Attachment(p, skin, slotIndex, entryName, entry);
      // Tested before the null check below, since null alone may just mean a path attachment that
      // was passed over.
      if (p->failed) return false;
      if (a == nullptr) continue;
      skin->SetAttachment(slotIndex, entryName, a);
      SkAttachment_Dispose(a);  // the skin holds it now
    }
  }
  return true;
}

bool SkJson_Skins(SkJsonParse* p, json_object* skins) {
  // Two layouts are accepted: an array of objects with "name" and "attachments", or one object
  // that maps skin names to their attachments. In the array a skin without a name counts as
  // "default", so two nameless skins fail as defined twice. A value of another type gives no
  // skins.
  if (SkJson_IsArray(skins)) {
    for (size_t i = 0; i < SkJson_Length(skins); ++i) {
      json_object* s = json_object_array_get_idx(skins, i);
      if (!SkJson_Skin(p, SkJson_String(s, "name", "default"), SkJson_Get(s, "attachments"))) return false;
    }
  } else if (SkJson_IsObject(skins)) {
    json_object_object_foreach(skins, name, attachments) {
      if (!SkJson_Skin(p, name, attachments)) return false;
    }
  }
  return true;
}

bool SkJson_Events(SkJsonParse* p, json_object* events) {
  if (!SkJson_IsObject(events)) return true;
  json_object_object_foreach(events, name, e) {
    SkEventData* d = Sk_New<SkEventData>();
    d->name = name;
    // These become the defaults of the event; SkJson_EventTimeline uses the numbers for keys that
    // do not set their own.
    d->intValue = SkJson_Int(e, "int", 0);
    d->floatValue = SkJson_Float(e, "float", 0);
    d->stringValue = SkJson_String(e, "string", "");
    p->data->events.push_back(d);
    p->events.try_emplace(std::string_view(d->name), d);
  }
  return true;
}

// The curve of a key: "stepped", a bezier as four numbers (an array, or "curve" with c2 to c4).
void SkJson_Curve(json_object* key, SkCurve* c) {
  json_object* curve = SkJson_Get(key, "curve");
  if (curve == nullptr) return;
  if (json_object_is_type(curve, json_type_string)) {
    // Other strings leave the curve linear, which is the default kind.
    if (!std::strcmp(json_object_get_string(curve), "stepped")) c->kind = 1;
    return;
  }
  // Four numbers are needed and later ones are ignored. A shorter array matches neither branch and
  // leaves the curve linear.
  if (SkJson_IsArray(curve) && SkJson_Length(curve) >= 4) {
    c->kind = 2;
    c->cx1 = SkJson_At(curve, 0);
    c->cy1 = SkJson_At(curve, 1);
    c->cx2 = SkJson_At(curve, 2);
    c->cy2 = SkJson_At(curve, 3);
  } else if (json_object_is_type(curve, json_type_double) || json_object_is_type(curve, json_type_int)) {
    c->kind = 2;
    // In this layout "curve" is itself the first number. The defaults for the rest are the end
    // points of a straight line, so "curve": 0 alone gives the points (0, 0) and (1, 1).
    c->cx1 = static_cast<float>(json_object_get_double(curve));
    c->cy1 = SkJson_Float(key, "c2", 0);
    c->cx2 = SkJson_Float(key, "c3", 1);
    c->cy2 = SkJson_Float(key, "c4", 1);
  }
  // Clamps x but not y. With x inside 0 to 1 the curve never runs backwards in time, while y may
  // leave the range so that a movement can overshoot: [-0.2, 1.4, 0.5, 1] becomes (0, 1.4), (0.5,
  // 1).
  auto clamp01 = [](float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; };
  c->cx1 = clamp01(c->cx1);
  c->cx2 = clamp01(c->cx2);
}

// Keys must be in time order; a timeline out of order is refused.
bool SkJson_KeyTime(SkJsonParse* p, SkTimeline* t, json_object* key, const char* what) {
  // Adds one time and one curve per call, so these two lists stay in step; the caller then adds
  // exactly one key's worth of its own values. A key without a time counts as 0, which is fine for
  // a first key but out of order after a later one. Equal times are allowed.
  const float time = SkJson_Float(key, "time", 0);
  if (!t->times.empty() && time < t->times.back()) return SkJson_Fail(p, "Keys of a %s timeline are out of order", what);
  t->times.push_back(time);
  SkCurve c;
  SkJson_Curve(key, &c);
  t->curves.push_back(c);
  return true;
}

// The last time is the largest because SkJson_KeyTime refuses keys that go back.
float SkJson_MaxTime(const SkTimeline* t) { return t->times.empty() ? 0.0f : t->times.back(); }

bool SkJson_BoneTimelines(SkJsonParse* p, SkAnimation* anim, json_object* bones) {
  if (!SkJson_IsObject(bones)) return true;
  json_object_object_foreach(bones, boneName, timelines) {
    const SkBoneData* bone = SkJson_Find(p->bones, boneName);
    if (bone == nullptr) return SkJson_Fail(p, "Bone not found: %s", boneName);
    if (!SkJson_IsObject(timelines)) continue;
    json_object_object_foreach(timelines, kind, keys) {
      SkTimelineType type;
      if (!std::strcmp(kind, "rotate")) type = kSkTimelineRotate;
      else if (!std::strcmp(kind, "translate")) type = kSkTimelineTranslate;
      else if (!std::strcmp(kind, "scale")) type = kSkTimelineScale;
      else if (!std::strcmp(kind, "shear")) type = kSkTimelineShear;
      else return SkJson_Fail(p, "Invalid timeline type for a bone: %s (%s)", kind, boneName);
      SkTimeline* t = Sk_New<SkTimeline>();
      // The animation, which the data already holds, takes the timeline before its keys are read,
      // so an early return leaves nothing without an owner.
      anim->timelines.push_back(t);
      t->type = type;
      t->target = bone->index;
      t->valuesPerKey = type == kSkTimelineRotate ? 1 : 2;
      // A missing component must change nothing: 1 for a scale, 0 for an offset. {"x": 5} gives
      // (5, 1) in a scale timeline and (5, 0) in a translate timeline.
      const float fallback = type == kSkTimelineScale ? 1.0f : 0.0f;
      for (size_t i = 0; i < SkJson_Length(keys); ++i) {
        json_object* key = json_object_array_get_idx(keys, i);
        if (!SkJson_KeyTime(p, t, key, kind)) return false;
        if (type == kSkTimelineRotate) {
          // The angle may be stored under "angle" or "value"; "angle" wins when both are numbers.
          t->values.push_back(SkJson_Float(key, "angle", SkJson_Float(key, "value", 0)));
        } else {
          t->values.push_back(SkJson_Float(key, "x", fallback));
          t->values.push_back(SkJson_Float(key, "y", fallback));
        }
      }
      // Each timeline can only lengthen the animation, so after all of them the duration is the
      // latest key time, or 0 without keys later than that.
      if (SkJson_MaxTime(t) > anim->duration) anim->duration = SkJson_MaxTime(t);
    }
  }
  return true;
}

bool SkJson_SlotTimelines(SkJsonParse* p, SkAnimation* anim, json_object* slots) {
  if (!SkJson_IsObject(slots)) return true;
  json_object_object_foreach(slots, slotName, timelines) {
    const int32_t slot = SkJson_FindSlotIndex(p, slotName);
    if (slot < 0) return SkJson_Fail(p, "Slot not found: %s", slotName);
    if (!SkJson_IsObject(timelines)) continue;
    json_object_object_foreach(timelines, kind, keys) {
      SkTimeline* t = Sk_New<SkTimeline>();
      anim->timelines.push_back(t);
      t->target = slot;
      if (!std::strcmp(kind, "attachment")) {
        t->type = kSkTimelineAttachment;
        // Attachment keys use the lists of names and flags instead of the list of floats.
        t->valuesPerKey = 0;
      } else if (!std::strcmp(kind, "color")) {
        t->type = kSkTimelineColor;
        t->valuesPerKey = 4;
      } else if (!std::strcmp(kind, "twoColor")) {
        t->type = kSkTimelineTwoColor;
        // Four floats for the light colour with alpha and three for the dark one without, in the
        // order in which they are pushed below.
        t->valuesPerKey = 7;
      } else {
        return SkJson_Fail(p, "Invalid timeline type for a slot: %s (%s)", kind, slotName);
      }
      for (size_t i = 0; i < SkJson_Length(keys); ++i) {
        json_object* key = json_object_array_get_idx(keys, i);
        if (!SkJson_KeyTime(p, t, key, kind)) return false;
        if (t->type == kSkTimelineAttachment) {
          json_object* n = SkJson_Get(key, "name");
          // A null or missing name is a valid key that shows no attachment. The flag keeps it
          // apart from a name that is really the empty string, and both lists get one entry per
          // key.
          const bool has = n != nullptr && json_object_is_type(n, json_type_string);
          t->names.push_back(SkString(has ? json_object_get_string(n) : ""));
          t->hasName.push_back(has);
        } else if (t->type == kSkTimelineColor) {
          SkColor c;
          SkJson_Color(SkJson_String(key, "color", "ffffffff"), &c, true);
          for (float v : {c.r, c.g, c.b, c.a}) t->values.push_back(v);
        } else {
          SkColor light, dark;
          SkJson_Color(SkJson_String(key, "light", "ffffffff"), &light, true);
          SkJson_Color(SkJson_String(key, "dark", "000000"), &dark, false);
          for (float v : {light.r, light.g, light.b, light.a, dark.r, dark.g, dark.b}) t->values.push_back(v);
        }
      }
      if (SkJson_MaxTime(t) > anim->duration) anim->duration = SkJson_MaxTime(t);
    }
  }
  return true;
}

// Nested by skin, slot and attachment name, so it needs the skins read before the animations. The
// attachment name is the key used in the skin, not the attachment's own "name".
bool SkJson_DeformTimelines(SkJsonParse* p, SkAnimation* anim, json_object* deform) {
  if (!SkJson_IsObject(deform)) return true;
  json_object_object_foreach(deform, skinName, slots) {
    const SkSkin* skin = SkJson_Find(p->skins, skinName);
    if (skin == nullptr) return SkJson_Fail(p, "Deform skin not found: %s", skinName);
    if (!SkJson_IsObject(slots)) continue;
    json_object_object_foreach(slots, slotName, attachments) {
      const int32_t slot = SkJson_FindSlotIndex(p, slotName);
      if (slot < 0) return SkJson_Fail(p, "Slot not found: %s", slotName);
      if (!SkJson_IsObject(attachments)) continue;
      json_object_object_foreach(attachments, attachmentName, keys) {
        SkAttachment* a = skin->GetAttachment(slot, attachmentName);
        // The type test guards the cast below: region and point attachments have no vertex list.
        if (a == nullptr || (a->type != kSkAttachmentMesh && a->type != kSkAttachmentBoundingBox &&
                             a->type != kSkAttachmentClipping)) {
          return SkJson_Fail(p, "Deform attachment not found: %s", attachmentName);
        }
        auto* va = static_cast<SkVertexAttachment*>(a);
        // A weighted attachment stores x, y and weight for each bone of a vertex, but a deform key
        // moves just x and y. So 6 stored floats, two bone influences, take 4 deform values; a
        // plain list takes as many as it has.
        const size_t length = va->bones.empty() ? va->vertices.size() : va->vertices.size() / 3 * 2;
        SkTimeline* t = Sk_New<SkTimeline>();
        anim->timelines.push_back(t);
        t->type = kSkTimelineDeform;
        t->target = slot;
        t->valuesPerKey = 0;
        t->attachment = va;
        for (size_t i = 0; i < SkJson_Length(keys); ++i) {
          json_object* key = json_object_array_get_idx(keys, i);
          if (!SkJson_KeyTime(p, t, key, "deform")) return false;
          // Starts at zero, so a key needs to list just the run of values that differ. With length
          // 8, offset 2 and vertices [1, -1], entries 2 and 3 are set and the other six stay 0.
          SkVec<float> v(length, 0.0f);
          json_object* verts = SkJson_Get(key, "vertices");
          const int32_t start = SkJson_Int(key, "offset", 0);
          const size_t n = SkJson_Length(verts);
          // Testing for a negative start first makes the cast to size_t sound. An offset past the
          // end is refused even when the key lists no vertices.
          if (start < 0 || static_cast<size_t>(start) + n > length) {
            return SkJson_Fail(p, "Deform key of %s runs past its vertices", attachmentName);
          }
          for (size_t k = 0; k < n; ++k) v[static_cast<size_t>(start) + k] = SkJson_At(verts, k);
          // Plain attachments store finished positions, setup plus change: a setup x of 10 with a
          // change of 1 is kept as 11. Weighted ones keep the bare changes, so the two kinds of
          // list must not be treated alike when they are used.
          if (va->bones.empty()) {
            for (size_t k = 0; k < length; ++k) v[k] += va->vertices[k];
          }
          t->deforms.push_back(static_cast<SkVec<float>&&>(v));
        }
        if (SkJson_MaxTime(t) > anim->duration) anim->duration = SkJson_MaxTime(t);
      }
    }
  }
  return true;
}

// Turns the slot moves of each key into a full list of slot indices by draw position. Needs the
// slots read first.
bool SkJson_DrawOrder(SkJsonParse* p, SkAnimation* anim, json_object* keys) {
  if (!SkJson_IsArray(keys)) return true;
  const auto slotCount = static_cast<int32_t>(p->data->slots.size());
  SkTimeline* t = Sk_New<SkTimeline>();
  anim->timelines.push_back(t);
  t->type = kSkTimelineDrawOrder;
  t->valuesPerKey = 0;
  for (size_t i = 0; i < SkJson_Length(keys); ++i) {
    json_object* key = json_object_array_get_idx(keys, i);
    if (!SkJson_KeyTime(p, t, key, "draw order")) return false;
    SkVec<int32_t> order;
    json_object* offsets = SkJson_Get(key, "offsets");
    // Without an offsets array the order stays empty, which stands for the setup order. An empty
    // array instead yields that order written out in full.
    if (SkJson_IsArray(offsets)) {
      // -1 marks a position that is still free.
      order.assign(static_cast<size_t>(slotCount), -1);
      SkVec<int32_t> unchanged;
      int32_t original = 0, changed = 0;
      for (size_t k = 0; k < SkJson_Length(offsets); ++k) {
        json_object* o = json_object_array_get_idx(offsets, k);
        const char* slotName = SkJson_String(o, "slot", "");
        const int32_t slot = SkJson_FindSlotIndex(p, slotName);
        if (slot < 0) return SkJson_Fail(p, "Slot not found: %s", slotName);
        // Moves must be listed by rising slot index. As original has already gone past the last
        // moved slot, naming the same slot twice fails here too.
        if (slot < original) return SkJson_Fail(p, "Draw order offsets are out of order%s", "");
        while (original != slot) unchanged.push_back(original++);
        // Here original equals the moved slot, since the loop above has put the slots before it on
        // the unchanged list. The target is its own position plus the offset; it must lie inside
        // the list and not be taken by an earlier move.
        const int32_t to = original + SkJson_Int(o, "offset", 0);
        if (to < 0 || to >= slotCount || order[static_cast<size_t>(to)] != -1) {
          return SkJson_Fail(p, "Draw order offset of %s is out of range", slotName);
        }
        order[static_cast<size_t>(to)] = original++;
        ++changed;
      }
      while (original < slotCount) unchanged.push_back(original++);
      size_t u = unchanged.size();
      // Fills the free positions from the back with the unmoved slots, which keeps their relative
      // order. With 4 slots and slot 0 moved by 2, position 2 holds 0 and the unmoved slots are 1,
      // 2, 3, so the result is [1, 2, 0, 3]. Each move takes one position and one slot, so the
      // free positions and the unmoved slots are equal in number and u does not fall below 0.
      for (int32_t k = slotCount - 1; k >= 0; --k) {
        if (order[static_cast<size_t>(k)] == -1) order[static_cast<size_t>(k)] = unchanged[--u];
      }
      (void)changed;
    }
    t->drawOrders.push_back(static_cast<SkVec<int32_t>&&>(order));
  }
  if (SkJson_MaxTime(t) > anim->duration) anim->duration = SkJson_MaxTime(t);
  return true;
}

bool SkJson_EventTimeline(SkJsonParse* p, SkAnimation* anim, json_object* keys) {
  if (!SkJson_IsArray(keys)) return true;
  SkTimeline* t = Sk_New<SkTimeline>();
  anim->timelines.push_back(t);
  t->type = kSkTimelineEvent;
  t->valuesPerKey = 0;
  for (size_t i = 0; i < SkJson_Length(keys); ++i) {
    json_object* key = json_object_array_get_idx(keys, i);
    const char* name = SkJson_String(key, "name", "");
    // Needs the events section read before the animations, as every key must name an event defined
    // there.
    const SkEventData* d = SkJson_Find(p->events, name);
    if (d == nullptr) return SkJson_Fail(p, "Event not found: %s", name);
    if (!SkJson_KeyTime(p, t, key, "event")) return false;
    SkEvent* e = Sk_New<SkEvent>();
    e->data = d;
    // SkJson_KeyTime has just added this key's time, so the last entry is the right one.
    e->time = t->times.back();
    e->intValue = SkJson_Int(key, "int", d->intValue);
    e->floatValue = SkJson_Float(key, "float", d->floatValue);
    // Numbers fall back to the event's defaults, but the string is not copied over: hasString
    // stays false and the default remains reachable through data.
    if (const char* s = SkJson_String(key, "string", nullptr)) {
      e->stringValue = s;
      e->hasString = true;
    }
    t->events.push_back(e);
  }
  if (SkJson_MaxTime(t) > anim->duration) anim->duration = SkJson_MaxTime(t);
  return true;
}

bool SkJson_Animations(SkJsonParse* p, json_object* animations) {
  if (!SkJson_IsObject(animations)) return true;
  json_object_object_foreach(animations, name, a) {
    SkAnimation* anim = Sk_New<SkAnimation>();
    anim->name = name;
    // Added while still empty, so that a failure in one of the sections below frees it with the
    // rest of the data.
    p->data->animations.push_back(anim);
    for (const char* ignored : {"ik", "transform", "path"}) {
      if (SkJson_Get(a, ignored) != nullptr) Sk_Warn("Animation %s: %s timelines are not supported and are ignored\n", name, ignored);
    }
    // The sections run in this order and the first failure skips the others. Missing sections
    // succeed without adding a timeline.
    if (!SkJson_BoneTimelines(p, anim, SkJson_Get(a, "bones")) || !SkJson_SlotTimelines(p, anim, SkJson_Get(a, "slots")) ||
        !SkJson_DeformTimelines(p, anim, SkJson_Get(a, "deform")) ||
        !SkJson_DrawOrder(p, anim, SkJson_Get(a, "drawOrder")) || !SkJson_EventTimeline(p, anim, SkJson_Get(a, "events"))) {
      return false;
    }
    // An explicit duration replaces the one found from the keys, even when it is shorter: with a
    // last key at 1.5, "duration": 2 gives 2 and "duration": 1 gives 1. A negative value becomes
    // 0.
    anim->duration = SkJson_Float(a, "duration", anim->duration);
    if (anim->duration < 0) anim->duration = 0;
  }
  return true;
}

}  // namespace

// The reader owns the loader made here and can read several texts one after another; its loader
// and atlas serve them all.
SkJsonReader* SkJsonReader_Create(SkAtlas* atlas) {
  SkJsonReader* r = Sk_New<SkJsonReader>();
  r->loader = SkAttachmentLoader_Create(atlas);
  return r;
}

// Accepts null. The loader goes first, as its pointer lives in the reader.
void SkJsonReader_Dispose(SkJsonReader* reader) {
  if (reader == nullptr) return;
  SkAttachmentLoader_Dispose(reader->loader);
  Sk_Delete(reader);
}

// Parses the text into a tree, builds the data section by section and releases the tree before
// returning. The caller owns the result and frees it with SkSkeletonData_Dispose.
SkSkeletonData* SkJsonReader_Read(SkJsonReader* reader, const char* text, size_t length) {
  // Clears the message of an earlier read, so a text left in the reader belongs to this call.
  reader->error.clear();
  json_tokener* tok = json_tokener_new();
  // The parser takes its length as an int, so a longer text is not handed over and ends in the
  // failure branch below.
  json_object* root = tok != nullptr && length <= static_cast<size_t>(INT32_MAX)
                          ? json_tokener_parse_ex(tok, text, static_cast<int>(length))
                          : nullptr;
  if (root == nullptr || !json_object_is_type(root, json_type_object)) {
    const char* why = tok != nullptr ? json_tokener_error_desc(json_tokener_get_error(tok)) : "out of memory";
    reader->error = "Invalid skeleton JSON: ";
    reader->error += why;
    // A root such as an array parses well but is not a skeleton; it still has to be released.
    if (root != nullptr) json_object_put(root);
    if (tok != nullptr) json_tokener_free(tok);
    return nullptr;
  }
  // The tree does not depend on the tokener, which can go as soon as the parse has succeeded.
  json_tokener_free(tok);
  SkJsonParse p;
  p.reader = reader;
  p.data = Sk_New<SkSkeletonData>();
  json_object* skeleton = SkJson_Get(root, "skeleton");
  p.data->width = SkJson_Float(skeleton, "width", 0);
  p.data->height = SkJson_Float(skeleton, "height", 0);
  for (const char* ignored : {"ik", "transform", "path"}) {
    // Warns just when the list has entries, so a text with empty constraint lists reads quietly.
    if (SkJson_Length(SkJson_Get(root, ignored)) > 0) Sk_Warn("Skeleton %s constraints are not supported and are ignored\n", ignored);
  }
  // The order matters, as each section looks up names from earlier ones: slots need bones, skins
  // need bones and slots, animations need all four. The chain stops at the first failure.
  const bool ok = SkJson_Bones(&p, SkJson_Get(root, "bones")) && SkJson_Slots(&p, SkJson_Get(root, "slots")) &&
                  SkJson_Skins(&p, SkJson_Get(root, "skins")) && SkJson_Events(&p, SkJson_Get(root, "events")) &&
                  SkJson_Animations(&p, SkJson_Get(root, "animations"));
  // Done on success and failure alike. Names, strings and the error text have been copied by now,
  // so nothing that is kept points into the tree.
  json_object_put(root);
  if (!ok) {
    // Half-built data is not handed out; all records made so far were attached to it and go with
    // it, and the reason stays in the reader's error.
    SkSkeletonData_Dispose(p.data);
    return nullptr;
  }
  return p.data;
}
