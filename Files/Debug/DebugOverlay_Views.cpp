// DebugOverlay_Views: script-made views, sections and controls (see the header).
#include "Files/Debug/DebugOverlay_Views.h"

#include <imgui.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Code/Code_CallFrame.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/RValue_Text.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_Ref.h"
#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Object/EventPass.h"
#include "Files/Run/TexturePages.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/Support_Json.h"
#include "Platform/MemoryManager.h"
#include "host/window/HostDisplay.h"

namespace {

// Size of the edit buffer each text input carries as a member, terminator included, so a longer
// value is cut when it is shown.
constexpr int32_t kTextInputBytes = 1024;
constexpr float kSectionButtonWidth = 60.0f;
constexpr float kSectionButtonHeight = 20.0f;
// Measured from the right edge of the content: the Copy button starts 122 in and is 60 wide, so it
// ends 62 from the edge, and Paste starts at 60, leaving a gap of 2. A change to
// kSectionButtonWidth needs this value changed with it.
constexpr float kSectionCopyOffset = 122.0f;
constexpr int kDropDownShownItems = 4;
constexpr uint32_t kOverlayViewBits = kOverlayBitShown | kOverlayBitDebugView;

// One counter serves controls, sections and views alike, so no two of them share a number. The
// drawing code pushes these numbers as GUI ids, which keeps widgets with equal labels apart.
struct DebugViewsState {
  int32_t nextId = 0;
};
DebugViewsState g_DebugViews;

// Called after every addition, so adding anything from a script also turns on the overlay and its
// view window bits. The bits are only ever added here.
void Views_MarkShown() { g_Misc.debugOverlayFlags |= kOverlayViewBits; }

DbgRef* Views_Ref(int32_t index) { return DebugOverlay_GetRef(index); }

// A label given by the script wins, even an empty one. Without it the reference's own name is
// taken, and failing that an empty text. The result is never null, which matters because the
// control classes build a std::string from it.
const char* Views_Label(const char* label, const DbgRef* ref) {
  if (label != nullptr) return label;
  if (ref != nullptr && ref->name != nullptr) return ref->name;
  return "";
}

// A read of a reference into a value the scope frees.
struct ViewsRefValue {
  RValue v;
  bool ok;
  // The value is initialised before the read, so the destructor has a well-formed value to free
  // even when the reference is null or Get fails. Callers must test ok before they use v.
  explicit ViewsRefValue(const DbgRef* ref) {
    RValue_InitUnset(&v);
    ok = ref != nullptr && ref->Get(&v);
  }
  ~ViewsRefValue() { RValue_Free(&v); }
  ViewsRefValue(const ViewsRefValue&) = delete;
  ViewsRefValue& operator=(const ViewsRefValue&) = delete;
};

// The sliders, the check box and the numeric drop-down write through here, so the target receives
// a real even when the control shows an integer or a tick.
void Views_WriteReal(const DbgRef* ref, double d) {
  RValue v;
  RValue_InitReal(&v, d);
  ref->Set(&v);
}

void Views_LabelColumn(const char* label) {
  ImGui::TextUnformatted(label);
  ImGui::NextColumn();
}

// A value's text, or the engine's words for a place that cannot be read.
std::string Views_ValueText(const RValue* v) {
  TextBuilderBlock text;
  text.AppendValue(v);
  return text.Text();
}

// Adds one key to the section's copy text. References without a save key and those that cannot be
// read at the moment are left out, rather than being written as an empty entry.
void Views_SaveRef(json_object* object, const DbgRef* ref) {
  if (ref == nullptr || ref->SaveKey() == nullptr) return;
  ViewsRefValue value(ref);
  if (!value.ok) return;
  json_object_object_add(object, ref->SaveKey(), ValueToJson(ref->SaveKey(), &value.v));
}

// PasteText offers every key to every control, so this compare is what picks the right one. Two
// controls whose references share a save key both take the pasted value.
void Views_LoadRef(const DbgRef* ref, const char* key, json_object* json) {
  if (ref == nullptr || ref->SaveKey() == nullptr || strcmp(ref->SaveKey(), key) != 0) return;
  RValue v;
  RValue_InitUnset(&v);
  JsonToValue(&v, key, json);
  ref->Set(&v);
  RValue_Free(&v);
}

// A separator with a title (the GUI library version we build on has none of its own).
void Views_SeparatorText(const char* text, float alignment) {
  const float width = ImGui::GetContentRegionAvail().x;
  const float textWidth = ImGui::CalcTextSize(text).x;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float lineY = p.y + ImGui::GetTextLineHeight() * 0.5f;
  const float pad = style.ItemSpacing.x;
  // The free width is what remains after the text and a pad on each side, and alignment decides
  // how much of it goes to the left. With width 300, text 100, pad 8 and alignment 0.5 the free
  // part is 184, so the text starts at 92 + 8 = 100. At alignment 0 the left pad is dropped and
  // the text starts at the edge.
  const float textX = p.x + std::max(0.0f, (width - textWidth - 2 * pad) * alignment) + (alignment > 0.0f ? pad : 0.0f);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const uint32_t colour = ImGui::GetColorU32(ImGuiCol_Separator);
  // Each line is drawn only if it has some length. In the 300 wide example the left one runs from
  // 0 to 92 and the right one from 208 to 300; at alignment 1 the text ends at 292 and the right
  // line vanishes.
  if (textX - pad > p.x) list->AddLine(ImVec2(p.x, lineY), ImVec2(textX - pad, lineY), colour);
  list->AddText(ImVec2(textX, p.y), ImGui::GetColorU32(ImGuiCol_Text), text);
  if (textX + textWidth + pad < p.x + width) list->AddLine(ImVec2(textX + textWidth + pad, lineY), ImVec2(p.x + width, lineY), colour);
  // Draw list calls do not move the layout cursor, so an empty item of the same size reserves the
  // row. Without it the next control would be drawn over the title.
  ImGui::Dummy(ImVec2(width, ImGui::GetTextLineHeight()));
}

// Opens the data with a FreeType library of its own and accepts it only if it has glyphs and
// scalable outlines, so bitmap-only fonts are refused. The face has to be released before the
// library that made it.
bool Views_IsFontFace(const uint8_t* data, int32_t size) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return false;
  FT_Face face = nullptr;
  const bool ok = FT_New_Memory_Face(library, data, size, 0, &face) == 0 && face->num_glyphs > 0 &&
                  (face->face_flags & FT_FACE_FLAG_SCALABLE) != 0;
  if (face != nullptr) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return ok;
}

// ---- Control classes -----------------------------------------------------------------------------

class DBGLabelled : public DBGControl {
 public:
  // A layout of 0 asks the section for two columns, label and widget, and 1 asks for the full
  // width. The reference is kept as a plain pointer, and this class does not delete it.
  DBGLabelled(int32_t layout, const char* label, DbgRef* ref) : DBGControl(layout), label(label), ref(ref) {}
  void SaveValue(json_object* object) override { Views_SaveRef(object, ref); }
  void LoadValue(const char* key, json_object* value) override { Views_LoadRef(ref, key, value); }
  std::string label;
  DbgRef* ref;
};

class DBGButton : public DBGLabelled {
 public:
  DBGButton(const char* label, DbgRef* ref, int32_t w, int32_t h) : DBGLabelled(1, label, ref), width(w), height(h) {}
  // A button's reference holds something to call, not a setting, so it stays out of the section's
  // copy and paste text.
  void SaveValue(json_object*) override {}
  void LoadValue(const char*, json_object*) override {}
  void Draw() override {
    if (ref == nullptr) return;
    ViewsRefValue value(ref);
    // Looked up again on each draw, so the button greys out when the reference stops holding a
    // callable and comes back once it does again.
    const bool callable = value.ok && RValue_IsCallable(&value.v);
    ImGui::BeginDisabled(!callable);
    if (ImGui::Button(label.c_str(), ImVec2(static_cast<float>(width), static_cast<float>(height))) && callable) {
      QueueMethodCall(&value.v, nullptr);
    }
    ImGui::EndDisabled();
  }
  int32_t width, height;
};

class DBGCheckBox : public DBGLabelled {
 public:
  DBGCheckBox(const char* label, DbgRef* ref) : DBGLabelled(0, label, ref) {}
  void Draw() override {
    Views_LabelColumn(label.c_str());
    ViewsRefValue current(ref);
    // The member is only somewhere for the GUI to write its result. It is refreshed from the
    // reference on each draw, so a change made by the game shows up at once.
    value = current.ok && RValue_ToBool(&current.v);
    char id[32];
    // The ## prefix hides the id from display, since the label already stands in the left column.
    // The object's address is distinct among living controls, so two controls with the same label
    // do not react together.
    snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
    ImGui::BeginDisabled(!current.ok);
    if (ImGui::Checkbox(id, &value)) Views_WriteReal(ref, value ? 1.0 : 0.0);
    ImGui::EndDisabled();
    ImGui::NextColumn();
  }
  bool value = false;
};

class DBGColour : public DBGLabelled {
 public:
  DBGColour(const char* label, DbgRef* ref) : DBGLabelled(0, label, ref) {}
  void Draw() override {
    Views_LabelColumn(label.c_str());
    ViewsRefValue current(ref);
    // Red is in the low byte, then green, then blue, with alpha on top: 0xFF8000 has red 0, green
    // 128 and blue 255. An unreadable reference is shown as white, in a disabled editor.
    const uint32_t colour = current.ok ? static_cast<uint32_t>(RValue_ToInt32(&current.v)) : 0xFFFFFFFFu;
    float rgb[3] = {(colour & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f, ((colour >> 16) & 0xFF) / 255.0f};
    const float alpha = ((colour >> 24) & 0xFF) / 255.0f;
    char id[32];
    snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
    ImGui::BeginDisabled(!current.ok);
    if (ImGui::ColorEdit3(id, rgb, ImGuiColorEditFlags_NoInputs)) {
      // Channels are cut, not rounded, on the way back to bytes: 0.5 becomes 127. The editor
      // handles three channels only, so the top byte is rebuilt from the alpha that was read
      // above.
      auto byte = [](float c) { return static_cast<uint32_t>(static_cast<int32_t>(c * 255.0f)) & 0xFFu; };
      const uint32_t packed = byte(alpha) << 24 | byte(rgb[2]) << 16 | byte(rgb[1]) << 8 | byte(rgb[0]);
      RValue v;
      // A 64-bit integer keeps the packed colour positive when the top byte is 0x80 or more; a
      // signed 32-bit value would turn negative there.
      RValue_InitInt64(&v, static_cast<int64_t>(packed));
      ref->Set(&v);
    }
    ImGui::EndDisabled();
    ImGui::NextColumn();
  }
};

class DBGDropDown;
// Every drop-down alive. Its choices are counted copies of the values the game offered, and may be
// their only holders once the game lets them go: the collector marks them through this list.
std::vector<const DBGDropDown*>& Views_DropDowns() {
  // Never destroyed: controls may outlive the static destructors.
  static auto& all = *new std::vector<const DBGDropDown*>();
  return all;
}

// Works in one of two modes. If numeric is filled, choices are matched and written as numbers;
// otherwise values holds one script value per name. In both, position i of names belongs to
// position i of the other list.
class DBGDropDown : public DBGLabelled {
 public:
  DBGDropDown(const char* label, DbgRef* ref) : DBGLabelled(0, label, ref) { Views_DropDowns().push_back(this); }
  ~DBGDropDown() override {
    // The control leaves the shared list before its values are freed, so the collector's walk
    // cannot reach a value that is already gone.
    std::vector<const DBGDropDown*>& all = Views_DropDowns();
    all.erase(std::find(all.begin(), all.end(), this));
    for (RValue& v : values) RValue_Free(&v);
  }
  void Draw() override {
    Views_LabelColumn(label.c_str());
    ViewsRefValue current(ref);
    // When nothing matches, the first choice is displayed but the reference keeps its value until
    // the user picks something. With numeric 5, 6, 7 a current value of 6 shows the second entry,
    // and 9 shows the first.
    int index = 0;
    if (!numeric.empty()) {
      const double d = current.ok ? RValue_ToReal(&current.v) : 0.0;
      for (size_t i = 0; i < numeric.size(); ++i) {
        if (static_cast<double>(numeric[i]) == d) {
          index = static_cast<int>(i);
          break;
        }
      }
    } else if (current.ok) {
      for (size_t i = 0; i < values.size(); ++i) {
        if (current.v == values[i]) {
          index = static_cast<int>(i);
          break;
        }
      }
    }
    // The pointers refer into the strings of names and are rebuilt for each draw, so names may
    // grow between draws without leaving stale pointers here.
    std::vector<const char*> items;
    for (const std::string& n : names) items.push_back(n.c_str());
    char id[32];
    snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
    if (!items.empty() &&
        ImGui::Combo(id, &index, items.data(), static_cast<int>(items.size()), kDropDownShownItems)) {
      if (!numeric.empty()) {
        Views_WriteReal(ref, static_cast<double>(numeric[index]));
      } else if (static_cast<size_t>(index) < values.size()) {
        ref->Set(&values[index]);
      }
    }
    ImGui::NextColumn();
  }
  std::vector<std::string> names;
  std::vector<RValue> values;
  std::vector<int64_t> numeric;
};

// Visits the stored values themselves across every living drop-down. Those in numeric mode have an
// empty values list and add nothing.
void Views_WalkDropDownValues(GCValueVisit visit) {
  for (const DBGDropDown* d : Views_DropDowns()) {
    for (const RValue& v : d->values) visit(&v);
  }
}
// A namespace-level object, so the walk is registered during static initialisation, before any
// script could create a drop-down.
const GCValueList g_dropDownValues("drop-down choices", Views_WalkDropDownValues);

// Sits in the section's list like any other control and acts on the one drawn after it. Its layout
// of 1 matches buttons and texts, so placing it between two of those causes no column change that
// would break the line.
class DBGSameLine : public DBGControl {
 public:
  DBGSameLine() : DBGControl(1) {}
  void Draw() override { ImGui::SameLine(); }
  void SaveValue(json_object*) override {}
  void LoadValue(const char*, json_object*) override {}
};

// Slider limits the GUI library takes: it refuses ranges beyond half its types' extremes (and a
// script's default range is the whole double range), and an int conversion past int32 is undefined.
constexpr double kViewsSliderIntLimit = 1073741823.0;  // INT32_MAX / 2
constexpr double kViewsSliderFloatLimit = 1.7014117e38;  // FLT_MAX / 2

int Views_SliderInt(double d) {
  // NaN is caught first because std::clamp hands it through unchanged, and converting it to int is
  // undefined. The stepped sliders can produce it, for example when both the value and the minimum
  // are infinite.
  if (std::isnan(d)) return 0;
  return static_cast<int>(std::clamp(d, -kViewsSliderIntLimit, kViewsSliderIntLimit));
}

float Views_SliderFloat(double d) {
  if (std::isnan(d)) return 0.0f;
  return static_cast<float>(std::clamp(d, -kViewsSliderFloatLimit, kViewsSliderFloatLimit));
}

class DBGSlider : public DBGLabelled {
 public:
  DBGSlider(const char* label, DbgRef* ref, double lo, double hi, double s)
      : DBGLabelled(0, label, ref), minimum(lo), maximum(hi), step(s) {}
  // A step of 0 would divide: it slides continuously, as a negative step does.
  bool Stepped() const { return step > 0.0; }
  void Draw() override {
    Views_LabelColumn(label.c_str());
    ViewsRefValue current(ref);
    char id[32];
    snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
    ImGui::BeginDisabled(!current.ok);
    // An unreadable reference reaches DrawSlider as a null value, which is drawn as 0 while the
    // widget is disabled.
    DrawSlider(id, current.ok ? &current.v : nullptr);
    ImGui::EndDisabled();
    ImGui::NextColumn();
  }
  virtual void DrawSlider(const char* id, const RValue* v) {
    const double value = v != nullptr ? RValue_ToReal(v) : 0.0;
    // A stepped slider moves over whole positions, not values. With minimum 10, maximum 50 and
    // step 5 the positions run from 0 to 8; a value of 22 sits at 12 / 5, cut to 2, and dragging
    // to position 4 writes 4 * 5 + 10 = 30.
    if (Stepped()) {
      char shown[64];
      // The text is passed to the GUI as the slider's format. It holds no conversion, so it
      // appears as it stands and the user sees the real value instead of the position number.
      snprintf(shown, sizeof shown, "%.3f", value);
      int position = Views_SliderInt((value - minimum) / step);
      const int last = Views_SliderInt((maximum - minimum) / step);
      if (ImGui::SliderInt(id, &position, 0, last, shown)) Views_WriteReal(ref, position * step + minimum);
    } else {
      float f = Views_SliderFloat(value);
      if (ImGui::SliderFloat(id, &f, Views_SliderFloat(minimum), Views_SliderFloat(maximum), "%.3f")) Views_WriteReal(ref, f);
    }
  }
  double minimum, maximum, step;
};

class DBGSliderInt : public DBGSlider {
 public:
  using DBGSlider::DBGSlider;
  // Same scheme as the base class, but shown and written as whole numbers. The base Draw still
  // does the reading, the id and the disabling.
  void DrawSlider(const char* id, const RValue* v) override {
    const int32_t value = v != nullptr ? RValue_ToInt32(v) : 0;
    if (Stepped()) {
      char shown[32];
      snprintf(shown, sizeof shown, "%d", value);
      int position = Views_SliderInt((value - minimum) / step);
      const int last = Views_SliderInt((maximum - minimum) / step);
      if (ImGui::SliderInt(id, &position, 0, last, shown)) {
        // Minimum and offset are cut to integers separately before they are added. With minimum
        // 1.5 and step 2, position 3 writes 1 + 6 = 7.
        Views_WriteReal(ref, static_cast<double>(Views_SliderInt(minimum)) + Views_SliderInt(position * step));
      }
    } else {
      int i = value;
      if (ImGui::SliderInt(id, &i, Views_SliderInt(minimum), Views_SliderInt(maximum), "%d")) Views_WriteReal(ref, i);
    }
  }
};

// The frame a value names: the positive modulo of the frame count, so negative values count back
// from the last frame instead of leaving the sprite.
int32_t Views_FrameIndex(int32_t value, int32_t count) {
  // The remainder takes the sign of value: with 8 frames, 10 gives 2, while -1 gives -1 and
  // becomes 7. The count must be above zero, which Views_ReadSpriteFrame checks before calling.
  const int32_t m = value % count;
  return m < 0 ? m + count : m;
}

struct ViewsSpriteFrame {
  CSprite* sprite = nullptr;
  int32_t frame = 0;
  TexturePageEntry entry = {};
  GR_Texture* texture = nullptr;
};

// Resolves the two references to a drawable frame. The output is filled in step by step, so its
// contents count only when the result is true; a false result may leave it half filled.
bool Views_ReadSpriteFrame(const DbgRef* spriteRef, const DbgRef* frameRef, ViewsSpriteFrame* out) {
  ViewsRefValue s(spriteRef), f(frameRef);
  if (!s.ok || !f.ok) return false;
  out->sprite = Sprite_Get(RValue_ToInt32(&s.v));
  if (out->sprite == nullptr || out->sprite->frameCount <= 0) return false;
  out->frame = Views_FrameIndex(RValue_ToInt32(&f.v), out->sprite->frameCount);
  // The frame vector is checked as well as frameCount, since the two are stored separately and the
  // index was wrapped by frameCount alone.
  if (static_cast<size_t>(out->frame) >= out->sprite->frames.size() || out->sprite->frames[out->frame] == nullptr) return false;
  out->entry = TexturePageEntry_Read(out->sprite->frames[out->frame], 0);
  out->texture = GR_Texture_Get(out->entry.texture);
  return out->texture != nullptr;
}

class DBGSprite : public DBGControl {
 public:
  DBGSprite(const char* label, DbgRef* sprite, DbgRef* frame, int32_t w, int32_t h)
      : DBGControl(0), label(label), spriteRef(sprite), frameRef(frame), width(w), height(h) {}
  void SaveValue(json_object* object) override {
    Views_SaveRef(object, spriteRef);
    Views_SaveRef(object, frameRef);
  }
  void LoadValue(const char* key, json_object* value) override {
    Views_LoadRef(spriteRef, key, value);
    Views_LoadRef(frameRef, key, value);
  }
  // A width or height of zero or less means automatic. The width falls back to the crop width, and
  // the height follows the crop's proportions: a 32 by 48 crop drawn at width 64 becomes 96 high.
  // The crop width is held to at least 1 so the division has a divisor.
  void Size(const ViewsSpriteFrame& f, float* w, float* h) const {
    const float cropW = std::max<float>(f.entry.targetWidth, 1.0f), cropH = f.entry.targetHeight;
    *w = width > 0 ? static_cast<float>(width) : cropW;
    *h = height > 0 ? static_cast<float>(height) : std::floor(cropH * *w / cropW);
  }
  void Draw() override {
    Views_LabelColumn(label.c_str());
    ViewsSpriteFrame f;
    // The label is already out and the column advanced, so this early exit still has to call
    // NextColumn, or every later row of the section would be shifted by one column.
    if (!Views_ReadSpriteFrame(spriteRef, frameRef, &f)) {
      ImGui::BeginDisabled();
      ImGui::EndDisabled();
      ImGui::NextColumn();
      return;
    }
    ImGui::Text("%s - frame %d/%d", f.sprite->name != nullptr ? f.sprite->name : "", f.frame, f.sprite->frameCount);
    float w, h;
    Size(f, &w, &h);
    const ImVec2 start = ImGui::GetCursorPos();
    // The page entry holds only the cropped part of the frame, so the image is moved by the crop's
    // offset to sit where it belongs in the full frame.
    ImGui::SetCursorPos(ImVec2(start.x + f.entry.targetX, start.y + f.entry.targetY));
    // Converts texels on the texture page to the 0 to 1 range the GUI expects: a source x of 64 on
    // a page 256 wide gives 0.25.
    const ImVec2 uv0(f.entry.sourceX * f.texture->inv_width, f.entry.sourceY * f.texture->inv_height);
    const ImVec2 uv1((f.entry.sourceX + f.entry.targetWidth) * f.texture->inv_width,
                     (f.entry.sourceY + f.entry.targetHeight) * f.texture->inv_height);
    ImGui::Image(f.texture->device_texture, ImVec2(w, h), uv0, uv1);
    // Counted from the saved start, so the crop offset added above does not carry over into the
    // position of whatever follows.
    ImGui::SetCursorPos(ImVec2(start.x + w, start.y + h));
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::NextColumn();
  }
  std::string label;
  DbgRef* spriteRef;
  DbgRef* frameRef;
  int32_t width, height;
};

// Inherits copy and paste from DBGSprite, so the sprite and frame references travel with the
// section text while the callable does not. Unlike its base it draws no label column; its label
// serves as a GUI id.
class DBGSpriteButton : public DBGSprite {
 public:
  DBGSpriteButton(DbgRef* callable, DbgRef* sprite, DbgRef* frame, int32_t w, int32_t h, int32_t l, int32_t t,
                  int32_t sw, int32_t sh, uint32_t bg, uint32_t tintColour)
      : DBGSprite("", sprite, frame, w, h), callableRef(callable), left(l), top(t), subWidth(sw), subHeight(sh),
        background(bg), tint(tintColour) {
    char id[32];
    snprintf(id, sizeof id, "#%p", static_cast<void*>(this));
    label = id;
  }
  void Draw() override {
    ViewsRefValue callable(callableRef);
    ViewsSpriteFrame f;
    if (!callable.ok || !RValue_IsCallable(&callable.v) || !Views_ReadSpriteFrame(spriteRef, frameRef, &f)) {
      ImGui::BeginDisabled();
      ImGui::EndDisabled();
      return;
    }
    float w, h;
    Size(f, &w, &h);
    const int32_t cropW = f.entry.targetWidth, cropH = f.entry.targetHeight;
    const int32_t l = left <= cropW ? left : 0, t = top <= cropH ? top : 0;
    // A sub-size of zero or less means the whole crop. A part that runs past the edge is cut back:
    // with a crop 64 wide, left 48 and width 32, the sum 80 exceeds 64 and the width becomes 16.
    int32_t sw = subWidth > 0 ? subWidth : cropW;
    if (left + sw > cropW) sw = cropW - left;
    int32_t sh = subHeight > 0 ? subHeight : cropH;
    if (top + sh > cropH) sh = cropH - top;
    const ImVec2 start = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(start.x + f.entry.targetX + l, start.y + f.entry.targetY + t));
    const ImVec2 uv0((f.entry.sourceX + left) * f.texture->inv_width, (f.entry.sourceY + top) * f.texture->inv_height);
    const ImVec2 uv1((f.entry.sourceX + left + sw) * f.texture->inv_width,
                     (f.entry.sourceY + top + sh) * f.texture->inv_height);
    // This form of ImageButton takes its id from the texture, so two buttons whose sprites share a
    // page would clash without the extra id pushed here.
    ImGui::PushID(label.c_str());
    const ImVec4 bg = ImGui::ColorConvertU32ToFloat4(background), tintColour = ImGui::ColorConvertU32ToFloat4(tint);
    // A padding of -1 tells the GUI to use the frame padding of the current style.
    if (ImGui::ImageButton(f.texture->device_texture, ImVec2(w, h), uv0, uv1, -1, bg, tintColour)) {
      QueueMethodCall(&callable.v, nullptr);
    }
    ImGui::PopID();
    ImGui::SetCursorPos(ImVec2(start.x + w, start.y + h));
    ImGui::Dummy(ImVec2(0, 0));
  }
  DbgRef* callableRef;
  int32_t left, top, subWidth, subHeight;
  uint32_t background, tint;
};

class DBGText : public DBGLabelled {
 public:
  DBGText(const char* label, DbgRef* ref) : DBGLabelled(1, label, ref) {}
  void SaveValue(json_object*) override {}
  void LoadValue(const char*, json_object*) override {}
  void Draw() override {
    // Without a reference the label itself is the text. With one, the reference's current value is
    // shown and the label is not.
    if (ref == nullptr) ImGui::TextUnformatted(label.c_str());
    else ImGui::TextUnformatted(DebugOverlay_RefText(ref).c_str());
  }
};

class DBGTextInput : public DBGLabelled {
 public:
  DBGTextInput(const char* label, DbgRef* ref, int32_t k) : DBGLabelled(0, label, ref), kind(k) {}
  void Draw() override {
    Views_LabelColumn(label.c_str());
    ViewsRefValue current(ref);
    // The buffer is refilled from the reference on each draw. Typing survives this because the GUI
    // edits its own copy of the text while the field is active.
    if (!current.ok) buffer[0] = 0;
    else if (RValue_Kind(&current.v) == VALUE_UNSET) DebugOverlay_CopyTextCut(buffer, sizeof buffer, "unset");
    else DebugOverlay_CopyTextCut(buffer, sizeof buffer, Views_ValueText(&current.v).c_str());
    char id[32];
    snprintf(id, sizeof id, "##%p", static_cast<void*>(this));
    ImGui::BeginDisabled(!current.ok);
    if (ImGui::InputText(id, buffer, kTextInputBytes - 1) && current.ok) Write();
    ImGui::EndDisabled();
    ImGui::NextColumn();
  }
  // Runs each time the text changes, not only on Enter, so the target follows the typing. For the
  // text 12, kind 2 writes the integer 12, kind 3 the real 12.0, and any other kind the string.
  void Write() {
    RValue v;
    if (kind == 2) {
      bool failed = false;
      RValue_InitInt64(&v, String_ToInt64(buffer, false, &failed));
    } else if (kind == 3) {
      bool failed = false;
      RValue_InitReal(&v, String_ToReal(buffer, false, &failed));
    } else {
      RValue_InitStringCopy(&v, buffer);
    }
    ref->Set(&v);
    // Needed for the string kind, where the value holds a copy of the buffer.
    RValue_Free(&v);
  }
  char buffer[kTextInputBytes] = {};
  int32_t kind;
};

class DBGTextSeparator : public DBGLabelled {
 public:
  DBGTextSeparator(const char* label, DbgRef* ref, float a) : DBGLabelled(1, label, ref), alignment(a) {}
  void SaveValue(json_object*) override {}
  void LoadValue(const char*, json_object*) override {}
  void Draw() override {
    const std::string text = ref != nullptr ? DebugOverlay_RefText(ref) : label;
    Views_SeparatorText(text.c_str(), alignment);
  }
  float alignment;
};

class DBGWatch : public DBGLabelled {
 public:
  DBGWatch(const char* label, DbgRef* ref) : DBGLabelled(0, label, ref) {}
  void SaveValue(json_object*) override {}
  void LoadValue(const char*, json_object*) override {}
  void Draw() override {
    Views_LabelColumn(label.c_str());
    ImGui::TextUnformatted(DebugOverlay_RefText(ref).c_str());
    ImGui::NextColumn();
  }
};

// ---- Lists ---------------------------------------------------------------------------------------

VLDebugViewControl* Views_Window() { return DebugOverlay_ViewControl(); }

// From here on the section owns the control and deletes it in its destructor. The returned pointer
// is the handle that DebugOverlay_ControlExists and DebugOverlay_DeleteControl look up later.
DBGControl* Views_Add(DBGControl* control) {
  Views_Window()->AddControl(control);
  Views_MarkShown();
  return control;
}

// Only takes the section out of its view; the caller deletes it. The current section is moved on
// first, while the neighbour links are still intact. If it was the only section, current becomes
// null and the next control added creates a new default one.
void Views_UnlinkSection(DBGSection* s) {
  DBGView* v = s->view;
  if (v == nullptr) return;
  if (v->sectionsCurrent == s) v->sectionsCurrent = s->next != nullptr ? s->next : s->previous;
  (s->previous ? s->previous->next : v->sectionsFirst) = s->next;
  (s->next ? s->next->previous : v->sectionsLast) = s->previous;
  s->next = s->previous = nullptr;
}

// Made when something is added while no view is current. The position -1, -1 leaves the placement
// to the GUI. The view is appended to the list and becomes the current one.
DBGView* Views_DefaultView() {
  VLDebugViewControl* w = Views_Window();
  auto* view = new DBGView("Default", true, -1, -1, 500, 400);
  view->previous = w->viewsLast;
  (w->viewsLast ? w->viewsLast->next : w->viewsFirst) = view;
  w->viewsLast = view;
  w->viewsCurrent = view;
  return view;
}

// Compares addresses only and reads nothing through the given pointer, so a handle to a deleted
// control can be asked about. The section, if wanted, is set only when the control is found.
bool Views_FindControl(const DBGControl* control, DBGSection** section) {
  for (DBGView* v = Views_Window()->viewsFirst; v != nullptr; v = v->next) {
    for (DBGSection* s = v->sectionsFirst; s != nullptr; s = s->next) {
      for (DBGControl* c = s->controlsFirst; c != nullptr; c = c->next) {
        if (c == control) {
          if (section) *section = s;
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

// ---- Base and list classes -----------------------------------------------------------------------

int32_t DebugOverlay_NextControlId() { return g_DebugViews.nextId++; }

DBGControl::DBGControl(int32_t layout) : layoutFlag(layout), id(DebugOverlay_NextControlId()) {}

DBGSection::DBGSection(const char* sectionName, bool open)
    : name(sectionName != nullptr ? sectionName : ""), openAtCreation(open), id(DebugOverlay_NextControlId()) {}

DBGSection::~DBGSection() {
  for (DBGControl* c = controlsFirst; c != nullptr;) {
    // The link has to be read before the delete, as it lives inside the control.
    DBGControl* next = c->next;
    delete c;
    c = next;
  }
}

std::string DBGSection::CopyText() {
  json_object* object = json_object_new_object();
  for (DBGControl* c = controlsFirst; c != nullptr; c = c->next) c->SaveValue(object);
  // The text belongs to the JSON object, so it is copied into the string before the object is
  // released. If two controls share a save key, the later one in the list replaces the earlier
  // entry.
  std::string text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY);
  json_object_put(object);
  return text;
}

// Text that does not parse, or whose top level is not an object, changes nothing. Keys that no
// control recognises are passed over, so text copied from another section applies only where the
// save keys agree.
void DBGSection::PasteText(const char* text) {
  json_object* parsed = json_tokener_parse(text != nullptr ? text : "");
  if (parsed != nullptr && json_object_is_type(parsed, json_type_object)) {
    json_object_object_foreach(parsed, key, value) {
      for (DBGControl* c = controlsFirst; c != nullptr; c = c->next) c->LoadValue(key, value);
    }
  }
  if (parsed != nullptr) json_object_put(parsed);
}

void DBGSection::Draw() {
  // Lets the Copy and Paste buttons take clicks although they lie on top of the header, which
  // spans the whole row.
  ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_AllowItemOverlap;
  if (openAtCreation) flags |= ImGuiTreeNodeFlags_DefaultOpen;
  const bool open = ImGui::CollapsingHeader(name.c_str(), flags);
  const float right = ImGui::GetWindowContentRegionMax().x;
  ImGui::SameLine(right - kSectionCopyOffset);
  if (ImGui::Button("Copy##foo", ImVec2(kSectionButtonWidth, kSectionButtonHeight))) {
    HostWindow_PutClipboardText(CopyText().c_str());
  }
  ImGui::SameLine(right - kSectionButtonWidth);
  if (ImGui::Button("Paste##foo", ImVec2(kSectionButtonWidth, kSectionButtonHeight)) && HostWindow_HasClipboardText()) {
    PasteText(HostWindow_GetClipboardText().c_str());
  }
  // Placed after the buttons, so a closed section can still be copied and pasted.
  if (!open) return;
  int32_t previous = 1;
  ImGui::Columns(1);
  for (DBGControl* c = controlsFirst; c != nullptr; c = c->next) {
    ImGui::PushID(c->id);
    // Columns are set up again only when the layout differs from the previous control's. Starting
    // from 1, a slider with layout 0 and a mask of 1 gives 1 ^ 0 = 1 and switches to two columns;
    // a second slider gives 0 and goes on filling the same pair; a button after it switches back
    // to one.
    if ((c->columnMask & (previous ^ c->layoutFlag)) != 0) {
      if ((c->layoutFlag & c->columnMask) != 0) ImGui::Columns(1, nullptr, true);
      else ImGui::Columns(2, nullptr, true);
    }
    previous = c->layoutFlag;
    c->Draw();
    ImGui::PopID();
  }
  // Restores the single column so that the next section's header spans the full width, whatever
  // control came last.
  ImGui::Columns(1);
}

DBGView::DBGView(const char* viewName, bool isVisible, int32_t vx, int32_t vy, int32_t w, int32_t h)
    : name(viewName != nullptr ? viewName : ""), visible(isVisible), x(vx), y(vy), width(w), height(h),
      id(DebugOverlay_NextControlId()) {}

DBGView::~DBGView() {
  for (DBGSection* s = sectionsFirst; s != nullptr;) {
    DBGSection* next = s->next;
    delete s;
    s = next;
  }
}

// Appends the section and makes it current, so controls added afterwards go into it. The view owns
// the section from then on, and the back pointer is what unlinking and DebugOverlay_SetSection
// rely on.
void DBGView::AddSection(DBGSection* section) {
  section->previous = sectionsLast;
  section->next = nullptr;
  (sectionsLast ? sectionsLast->next : sectionsFirst) = section;
  sectionsLast = section;
  section->view = this;
  sectionsCurrent = section;
}

void DBGView::Draw() {
  // A hidden view sets nothing up: the next-window settings would land on whichever window
  // begins next.
  if (!visible) return;
  // The position is skipped only when both coordinates are -1. The Once condition applies position
  // and size a single time, so the user can move and resize the window afterwards.
  if (x != -1 || y != -1) ImGui::SetNextWindowPos(ImVec2(static_cast<float>(x), static_cast<float>(y)), ImGuiCond_Once);
  ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width), static_cast<float>(height)), ImGuiCond_Once);
  // The remembered state is applied on every draw and read back after Begin, so a click on the
  // collapse arrow is kept for the next one.
  ImGui::SetNextWindowCollapsed(collapsed);
  char title[256];
  // The address after ## gives two views of the same name separate windows. The name is limited to
  // 200 characters so that the address still fits in the 256 byte buffer and is not cut off.
  snprintf(title, sizeof title, "%.200s##%p", name.c_str(), static_cast<void*>(this));
  // The window's close button clears visible. That only hides the view: its sections stay, and
  // DebugOverlay_ViewsMenu can show it again.
  if (ImGui::Begin(title, &visible)) {
    ImGui::BeginChild("##Sections");
    for (DBGSection* s = sectionsFirst; s != nullptr; s = s->next) {
      ImGui::PushID(s->id);
      s->Draw();
      ImGui::PopID();
    }
    ImGui::EndChild();
  }
  collapsed = ImGui::IsWindowCollapsed();
  // End has to follow Begin whatever Begin returned, which is why it stands outside the block,
  // while EndChild pairs with the BeginChild inside.
  ImGui::End();
}

VLDebugViewControl::VLDebugViewControl() : VLDebugWindowBase("DebugView", kOverlayBitDebugView) {}

VLDebugViewControl::~VLDebugViewControl() {
  for (DBGView* v = viewsFirst; v != nullptr;) {
    DBGView* next = v->next;
    delete v;
    v = next;
  }
}

void VLDebugViewControl::Draw() {
  for (DBGView* v = viewsFirst; v != nullptr; v = v->next) v->Draw();
}

// The list needs a current view and then a current section, so each is created if absent, in that
// order. A script can therefore add a control without having made either.
void VLDebugViewControl::AddControl(DBGControl* control) {
  if (viewsCurrent == nullptr) Views_DefaultView();
  if (viewsCurrent->sectionsCurrent == nullptr) viewsCurrent->AddSection(new DBGSection("Default", true));
  DBGSection* s = viewsCurrent->sectionsCurrent;
  control->previous = s->controlsLast;
  control->next = nullptr;
  (s->controlsLast ? s->controlsLast->next : s->controlsFirst) = control;
  s->controlsLast = control;
}

void DebugOverlay_ViewsMenu() {
  for (DBGView* v = Views_Window()->viewsFirst; v != nullptr; v = v->next) {
    ImGui::PushID(v->id);
    if (ImGui::MenuItem(v->name.c_str(), nullptr, v->visible)) v->visible = !v->visible;
    ImGui::PopID();
  }
}

// ---- Creation ------------------------------------------------------------------------------------

DBGView* DebugOverlay_AddView(const char* name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height) {
  VLDebugViewControl* w = Views_Window();
  auto* view = new DBGView(name, visible, x, y, width, height);
  // The old tail is linked before it is replaced. In an empty list there is no tail, so the view
  // becomes the first one as well.
  view->previous = w->viewsLast;
  (w->viewsLast ? w->viewsLast->next : w->viewsFirst) = view;
  w->viewsLast = view;
  w->viewsCurrent = view;
  Views_MarkShown();
  return view;
}

DBGSection* DebugOverlay_AddSection(const char* name, bool open) {
  auto* section = new DBGSection(name, open);
  if (Views_Window()->viewsCurrent == nullptr) Views_DefaultView();
  Views_Window()->viewsCurrent->AddSection(section);
  Views_MarkShown();
  return section;
}

DBGControl* DebugOverlay_AddButton(const char* label, int32_t ref, int32_t width, int32_t height) {
  DbgRef* r = Views_Ref(ref);
  // An unknown reference index creates nothing and returns null, before any control is allocated
  // or the overlay is switched on. Most of the functions below follow this pattern.
  if (r == nullptr) return nullptr;
  return Views_Add(new DBGButton(Views_Label(label, r), r, width, height));
}

DBGControl* DebugOverlay_AddCheckBox(const char* label, int32_t ref) {
  DbgRef* r = Views_Ref(ref);
  if (r == nullptr) return nullptr;
  return Views_Add(new DBGCheckBox(Views_Label(label, r), r));
}

DBGControl* DebugOverlay_AddColour(const char* label, int32_t ref) {
  DbgRef* r = Views_Ref(ref);
  if (r == nullptr) return nullptr;
  return Views_Add(new DBGColour(Views_Label(label, r), r));
}

// Splits a list of names with optional numbers. An entry without a number gets the previous one
// plus 1, starting at 0, so Red:5,Green,Blue:9,Black yields 5, 6, 9, 10. Spaces are kept as part
// of the names.
void DropDown_ParseChoices(const char* choices, std::vector<std::string>* names,
                           std::vector<int64_t>* values) {
  names->clear();
  values->clear();
  const std::string text = choices != nullptr ? choices : "";
  int64_t next = 0;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t colon = item.find(':');
    int64_t value = next;
    // atoi gives 0 for text that does not start with a number, so such an entry gets 0 and
    // counting goes on from 1.
    if (colon != std::string::npos) value = atoi(item.c_str() + colon + 1);
    names->push_back(item.substr(0, colon));
    values->push_back(value);
    next = value + 1;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

DBGControl* DebugOverlay_AddDropDown(const char* label, int32_t ref, const char* choices) {
  DbgRef* r = Views_Ref(ref);
  if (r == nullptr) return nullptr;
  auto* d = new DBGDropDown(Views_Label(label, r), r);
  DropDown_ParseChoices(choices, &d->names, &d->numeric);
  return Views_Add(d);
}

DBGControl* DebugOverlay_AddDropDownValues(const char* label, int32_t ref, int32_t count, const char* const* names,
                                           const RValue* values) {
  DbgRef* r = Views_Ref(ref);
  if (r == nullptr) return nullptr;
  auto* d = new DBGDropDown(Views_Label(label, r), r);
  // Values are not copyable as C++ objects: the vector is made at its size, then each slot
  // takes a counted copy.
  std::vector<RValue> copies(static_cast<size_t>(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) {
    d->names.emplace_back(names[i] != nullptr ? names[i] : "");
    RValue_CopyConstruct(&copies[static_cast<size_t>(i)], &values[i]);
  }
  // Swapping hands the counted copies to the control without copying them again. Its destructor
  // frees them.
  d->values.swap(copies);
  return Views_Add(d);
}

DBGControl* DebugOverlay_AddSameLine() { return Views_Add(new DBGSameLine()); }

DBGControl* DebugOverlay_AddSlider(const char* label, int32_t ref, double minimum, double maximum, double step) {
  DbgRef* r = Views_Ref(ref);
  if (r == nullptr) return nullptr;
  return Views_Add(new DBGSlider(Views_Label(label, r), r, minimum, maximum, step));
}

DBGControl* DebugOverlay_AddSliderInt(const char* label, int32_t ref, double minimum, double maximum, double step) {
  DbgRef* r = Views_Ref(ref);
  if (r == nullptr) return nullptr;
  return Views_Add(new DBGSliderInt(Views_Label(label, r), r, minimum, maximum, step));
}

DBGControl* DebugOverlay_AddSprite(const char* label, int32_t spriteRef, int32_t frameRef, int32_t width, int32_t height) {
  DbgRef* s = Views_Ref(spriteRef);
  DbgRef* f = Views_Ref(frameRef);
  if (s == nullptr || f == nullptr) return nullptr;
  return Views_Add(new DBGSprite(Views_Label(label, s), s, f, width, height));
}

DBGControl* DebugOverlay_AddSpriteButton(const char*, int32_t callableRef, int32_t spriteRef, int32_t frameRef,
                                         int32_t width, int32_t height, int32_t left, int32_t top, int32_t subWidth,
                                         int32_t subHeight, uint32_t background, uint32_t tint) {
  DbgRef* c = Views_Ref(callableRef);
  DbgRef* s = Views_Ref(spriteRef);
  DbgRef* f = Views_Ref(frameRef);
  if (c == nullptr || s == nullptr || f == nullptr) return nullptr;
  return Views_Add(new DBGSpriteButton(c, s, f, width, height, left, top, subWidth, subHeight, background, tint));
}

// A reference that is not found is accepted here: the control then shows its label as fixed text.
// DebugOverlay_AddTextSeparator does the same.
DBGControl* DebugOverlay_AddText(const char* label, int32_t ref) {
  DbgRef* r = Views_Ref(ref);
  return Views_Add(new DBGText(Views_Label(label, r), r));
}

DBGControl* DebugOverlay_AddTextInput(const char* label, int32_t ref, const char* kind) {
  DbgRef* r = Views_Ref(ref);
  if (r == nullptr) return nullptr;
  // Only the first letter of the kind counts: d or i selects integers, f, g or r reals, and
  // everything else, including no kind, strings. So int gives 2, float gives 3 and string gives 1.
  int32_t k = 1;
  if (kind != nullptr) {
    if (kind[0] == 'd' || kind[0] == 'i') k = 2;
    else if (kind[0] == 'f' || kind[0] == 'g' || kind[0] == 'r') k = 3;
  }
  return Views_Add(new DBGTextInput(Views_Label(label, r), r, k));
}

DBGControl* DebugOverlay_AddTextSeparator(const char* label, int32_t ref, int32_t alignment) {
  DbgRef* r = Views_Ref(ref);
  // 1 centres the title and 2 puts it at the right; all other numbers leave it at the left.
  const float a = alignment == 1 ? 0.5f : alignment == 2 ? 1.0f : 0.0f;
  return Views_Add(new DBGTextSeparator(Views_Label(label, r), r, a));
}

DBGControl* DebugOverlay_AddWatch(const char* label, int32_t ref) {
  DbgRef* r = Views_Ref(ref);
  if (r == nullptr) return nullptr;
  return Views_Add(new DBGWatch(Views_Label(label, r), r));
}

void DebugOverlay_AddFontGlyphs(uint8_t* data, int32_t size, int32_t pixelSize, int32_t glyphRange) {
  // The GUI's font builder trusts its input: data FreeType cannot open as a face is dropped here,
  // as a missing file would be.
  if (data == nullptr) return;
  if (size <= 0 || pixelSize <= 0 || !Views_IsFontFace(data, size)) {
    // The function takes ownership of the data, so rejected data is freed here and the caller must
    // not use it after the call.
    MemoryManager_Free(data);
    return;
  }
  // The new entry goes to the head of the list and holds the old head as its first field, so the
  // list runs from newest to oldest. The entry keeps the data pointer, not a copy.
  auto* entry = new DebugOverlayFontMerge{g_DebugOverlay.fontMerges, data, size, pixelSize, glyphRange};
  g_DebugOverlay.fontMerges = entry;
}

// ---- Lookup and deletion --------------------------------------------------------------------------

bool DebugOverlay_ControlExists(const DBGControl* control) { return control != nullptr && Views_FindControl(control, nullptr); }

// Returns false for a null or unknown pointer without reading through it. The search also supplies
// the section, whose first and last pointers must be corrected when the control stood at either
// end.
bool DebugOverlay_DeleteControl(DBGControl* control) {
  DBGSection* s = nullptr;
  if (control == nullptr || !Views_FindControl(control, &s)) return false;
  (control->previous ? control->previous->next : s->controlsFirst) = control->next;
  (control->next ? control->next->previous : s->controlsLast) = control->previous;
  delete control;
  return true;
}

bool DebugOverlay_SectionExists(const DBGSection* section) {
  if (section == nullptr) return false;
  for (DBGView* v = Views_Window()->viewsFirst; v != nullptr; v = v->next) {
    for (DBGSection* s = v->sectionsFirst; s != nullptr; s = s->next) {
      if (s == section) return true;
    }
  }
  return false;
}

bool DebugOverlay_DeleteSection(DBGSection* section) {
  if (!DebugOverlay_SectionExists(section)) return false;
  // Unlinking must come first: the section's destructor frees its controls but does not take the
  // section out of the view's list.
  Views_UnlinkSection(section);
  delete section;
  return true;
}

bool DebugOverlay_SetSection(DBGSection* section) {
  // The pointer comes from a script: it is looked up before anything of it is read, so a
  // deleted or made-up section answers false untouched.
  if (!DebugOverlay_SectionExists(section)) return false;
  // Both levels are switched, because new controls go to the current section of the current view.
  // Setting only the section would have no effect while another view is current.
  Views_Window()->viewsCurrent = section->view;
  section->view->sectionsCurrent = section;
  return true;
}

bool DebugOverlay_ViewExists(const DBGView* view) {
  if (view == nullptr) return false;
  for (DBGView* v = Views_Window()->viewsFirst; v != nullptr; v = v->next) {
    if (v == view) return true;
  }
  return false;
}

bool DebugOverlay_DeleteView(DBGView* view) {
  if (!DebugOverlay_ViewExists(view)) return false;
  VLDebugViewControl* w = Views_Window();
  // The next view becomes current, or the previous one if this was the last in the list. With no
  // view left it is null, and the next section or control added creates a default view.
  if (w->viewsCurrent == view) w->viewsCurrent = view->next != nullptr ? view->next : view->previous;
  (view->previous ? view->previous->next : w->viewsFirst) = view->next;
  (view->next ? view->next->previous : w->viewsLast) = view->previous;
  delete view;
  return true;
}

bool DebugOverlay_SetView(DBGView* view) {
  if (!DebugOverlay_ViewExists(view)) return false;
  // The view keeps its own current section, so additions continue in the section that was current
  // when it was last used.
  Views_Window()->viewsCurrent = view;
  return true;
}

// ---- Text ----------------------------------------------------------------------------------------

void DebugOverlay_CopyTextCut(char* out, int32_t outBytes, const char* text) {
  if (outBytes <= 0) return;
  size_t n = strlen(text);
  if (n > static_cast<size_t>(outBytes - 1)) {
    // One byte is reserved for the terminator. For a buffer of 4 and the bytes a, b, C3, A9 the
    // cut falls at 3, on the continuation byte A9, so it steps back to 2 and only ab is copied.
    n = static_cast<size_t>(outBytes - 1);
    // Never end inside a UTF-8 sequence: step back over continuation bytes to a lead byte.
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  }
  memcpy(out, text, n);
  out[n] = 0;
}

// A null reference reads as unreadable in ViewsRefValue, so it gets the fixed message too. Texts,
// separators and watches call this on each draw, which keeps them current.
std::string DebugOverlay_RefText(const DbgRef* ref) {
  ViewsRefValue value(ref);
  if (!value.ok) return "Unable to evaluate";
  return Views_ValueText(&value.v);
}
