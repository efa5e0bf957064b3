// DebugOverlay_Graphics: the texture, texture-group and flex-panel windows of the overlay. The
// texture view's draw-list callbacks change sampler and blend states in the middle of the GUI's
// draw data; the renderer calls them in order, so each saved state is put back by its pair.
// Threads: main thread only, inside the overlay frame.
#include <imgui.h>
#include <json-c/json.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Files/Debug/DebugOverlay_Windows.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/DirectX11/RenderStateManager.h"
#include "Files/Support/Support_Json.h"
#include "Files/UI/FlexNode.h"
#include "Files/UI/FlexPanel_Style.h"

namespace {

constexpr int32_t kTextureViewBlendZero = 1, kTextureViewBlendOne = 2, kTextureViewBlendSrcAlpha = 5;
// Opaque fills, red in the low byte, that DrawNode hands out in visiting order. There are 14 of
// them, so the fifteenth node (counter 14) gets the first colour again.
constexpr uint32_t kFlexViewPalette[] = {0xFF808080u, 0xFF000080u, 0xFF008000u, 0xFF800000u, 0xFF008080u,
                                     0xFF808000u, 0xFF800080u, 0xFFC0C0C0u, 0xFF0000C0u, 0xFF00C000u,
                                     0xFFC00000u, 0xFF00C0C0u, 0xFFC0C000u, 0xFFC000C0u};
constexpr int32_t kFlexViewPaletteSize = sizeof kFlexViewPalette / sizeof kFlexViewPalette[0];
// The space offered to the root in each layout pass. It does not depend on the window, so resizing
// the window changes the drawing scale and leaves the computed layout alone.
constexpr float kFlexViewLayoutWidth = 1920.0f, kFlexViewLayoutHeight = 1080.0f;
// Groups whose name begins with this text, in upper or lower case, are left out of the
// texture-group table.
constexpr char kTextureViewDefaultGroup[] = "__Qn__";
// The position in this array is also the slot in savedBlend. SaveBlend and RestoreBlend both walk
// it, so a state added here needs a slot there and a larger loop bound in both.
constexpr int kTextureViewBlendStates[4] = {kRS_SrcBlend, kRS_SrcBlendAlpha, kRS_DestBlend, kRS_DestBlendAlpha};

// The starting document of the flex-panel view.
constexpr char kFlexViewDefaultSource[] =
    "{\r\n"
    "  \"width\": 250,\r\n"
    "  \"height\": 475,\r\n"
    "  \"padding\": 10,\r\n"
    "  \"nodes\": [\r\n"
    "    {\r\n"
    "      \"flex\": 1,\r\n"
    "      \"rowGap\": 10,\r\n"
    "      \"nodes\": [\r\n"
    "        { \"height\": 60 },\r\n"
    "        { \"flex\": 1, \"marginInline\": 10 },\r\n"
    "        { \"flex\": 2, \"marginInline\": 10 },\r\n"
    "        {\r\n"
    "          \"position\": \"absolute\",\r\n"
    "          \"width\": \"100%\",\r\n"
    "          \"bottom\": 0,\r\n"
    "          \"height\": 64,\r\n"
    "          \"flexDirection\": \"row\",\r\n"
    "          \"alignItems\": \"center\",\r\n"
    "          \"justifyContent\": \"space-around\",\r\n"
    "          \"nodes\": [\r\n"
    "            { \"width\": 40, \"height\": 40 },\r\n"
    "            { \"width\": 40, \"height\": 40 },\r\n"
    "            { \"width\": 40, \"height\": 40 },\r\n"
    "            { \"width\": 40, \"height\": 40 }\r\n"
    "          ]\r\n"
    "        }\r\n"
    "      ]\r\n"
    "    }\r\n"
    "  ]\r\n"
    "}\r\n";

// Runs when the draw data is rendered, after Draw has returned, so the view passed as callback
// data must still exist then. The old filters go into one pair of slots in the view; a second save
// before the restore would overwrite them.
void TextureView_SetPointFilter(const ImDrawList*, const ImDrawCmd* cmd) {
  auto* v = static_cast<VLTextureView*>(cmd->UserCallbackData);
  v->savedFilter[0] = static_cast<int32_t>(g_RenderStateManager.GetSamplerState(0, kSS_MagFilter));
  v->savedFilter[1] = static_cast<int32_t>(g_RenderStateManager.GetSamplerState(0, kSS_MinFilter));
  g_RenderStateManager.SetSamplerState(0, kSS_MagFilter, 0);
  g_RenderStateManager.SetSamplerState(0, kSS_MinFilter, 0);
}

// Queued even when the alpha view is off, because RestoreBlend is queued in both cases and must
// find values saved in the same sequence.
void TextureView_SaveBlend(const ImDrawList*, const ImDrawCmd* cmd) {
  auto* v = static_cast<VLTextureView*>(cmd->UserCallbackData);
  for (int i = 0; i < 4; ++i) v->savedBlend[i] = static_cast<int32_t>(g_RenderStateManager.GetRenderState(kTextureViewBlendStates[i]));
}

// The colour result is the destination times the source alpha, and the texture's own colour drops
// out. White under a texel of alpha 0.5 becomes mid grey. The alpha factors zero and one leave the
// target's alpha as it was. Nothing is saved here; SaveBlend must have run first.
void TextureView_SetAlphaBlend(const ImDrawList*, const ImDrawCmd*) {
  g_RenderStateManager.SetRenderState(kRS_SrcBlend, kTextureViewBlendZero);
  g_RenderStateManager.SetRenderState(kRS_SrcBlendAlpha, kTextureViewBlendZero);
  g_RenderStateManager.SetRenderState(kRS_DestBlend, kTextureViewBlendSrcAlpha);
  g_RenderStateManager.SetRenderState(kRS_DestBlendAlpha, kTextureViewBlendOne);
}

void TextureView_RestoreBlend(const ImDrawList*, const ImDrawCmd* cmd) {
  auto* v = static_cast<VLTextureView*>(cmd->UserCallbackData);
  for (int i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(kTextureViewBlendStates[i], static_cast<uint32_t>(v->savedBlend[i]));
}

void TextureView_RestoreFilter(const ImDrawList*, const ImDrawCmd* cmd) {
  auto* v = static_cast<VLTextureView*>(cmd->UserCallbackData);
  g_RenderStateManager.SetSamplerState(0, kSS_MagFilter, static_cast<uint32_t>(v->savedFilter[0]));
  g_RenderStateManager.SetSamplerState(0, kSS_MinFilter, static_cast<uint32_t>(v->savedFilter[1]));
}

// Packs red into the low byte with full alpha, the order ImGui uses by default. The clamp keeps
// each product within 0 to 255 and the cast cuts the fraction: {1, 0.5, 0} gives 255, 127 and 0,
// so 0xFF007FFF.
uint32_t TextureView_Pack(const float rgb[3]) {
  auto byte = [](float c) { return static_cast<uint32_t>(std::clamp(c, 0.0f, 1.0f) * 255.0f) & 0xFFu; };
  return 0xFF000000u | byte(rgb[2]) << 16 | byte(rgb[1]) << 8 | byte(rgb[0]);
}

// Each row starts with the other colour than the row above, so a 64 by 64 area with squares of 32
// gives light, dark, then dark, light. The square size must be above zero, or the loops would not
// advance; a width or height of zero draws nothing.
void TextureView_Checker(ImDrawList* list, ImVec2 p, float w, float h, float square, uint32_t light, uint32_t dark) {
  bool rowLight = true;
  for (float y = 0; y < h; y += square, rowLight = !rowLight) {
    bool isLight = rowLight;
    for (float x = 0; x < w; x += square, isLight = !isLight) {
      list->AddRectFilled(ImVec2(p.x + x, p.y + y), ImVec2(p.x + x + square, p.y + y + square), isLight ? light : dark);
    }
  }
}

// Records one image with its state changes. Nothing is drawn yet: the callbacks and shapes run
// later in the order they are added here, so both saves must come before the image and both
// restores after it. The main image and the tooltip share the view's save slots, which works
// because one sequence ends before the other begins.
void TextureView_DrawImage(VLTextureView* view, ImDrawList* list, GR_Texture* texture, ImVec2 p, ImVec2 size,
                           ImVec2 uv0, ImVec2 uv1, float square) {
  list->AddCallback(TextureView_SetPointFilter, view);
  list->AddCallback(TextureView_SaveBlend, view);
  if (view->grid) TextureView_Checker(list, p, size.x, size.y, square, TextureView_Pack(view->light), TextureView_Pack(view->dark));
  if (view->drawAlpha) {
    // The white base must be added before the blend change. Under the alpha blend an opaque fill
    // would multiply the target by one and so leave no white behind.
    list->AddRectFilled(p, ImVec2(p.x + size.x, p.y + size.y), 0xFFFFFFFFu);
    list->AddCallback(TextureView_SetAlphaBlend, view);
  }
  list->AddImage(texture->device_texture, p, ImVec2(p.x + size.x, p.y + size.y), uv0, uv1, 0xFFFFFFFFu);
  list->AddCallback(TextureView_RestoreBlend, view);
  list->AddCallback(TextureView_RestoreFilter, view);
}

}  // namespace

// ---- Texture ---------------------------------------------------------------------------------------

int32_t TextureView_DisplayWidth(float contentWidth) {
  // Gives the largest power of two below the content width: 500 goes up to 512 and returns 256,
  // 512 also returns 256, and 513 returns 512. A width of 1 or less returns 0, which callers must
  // allow for before dividing.
  const int32_t width = static_cast<int32_t>(contentWidth);
  int32_t power = 1;
  while (power < width) power *= 2;
  return power / 2;
}

VLTextureView::VLTextureView() : VLDebugWindowBase("Texture", kOverlayBitTexture) {}

void VLTextureView::Draw() {
  // Looking at textures must not start loading their groups.
  const bool implicit = TextureLoadManager_IsImplicit();
  // SetMode takes three settings together, so the two that are not meant to change are read first
  // and passed back as they were.
  const bool debug = TextureLoadManager_IsDebug();
  const int32_t placeholder = TextureLoadManager_PlaceholderSprite();
  // The first argument is the reverse of IsImplicit: true switches implicit loading off. It stays
  // off until the matching call at the end of this method.
  TextureLoadManager_SetMode(true, debug, placeholder);
  ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
  if (ImGui::Begin("Textures", &open)) {
    ImGui::Columns(2);
    // Fetched before the slider is drawn, so moving the slider shows its new texture in the next
    // frame. The pointer is null when the index has no texture, and the rows and the image are
    // then skipped.
    GR_Texture* texture = GR_Texture_Get(textureIndex);
    ImGui::TextUnformatted("Texture Index");
    ImGui::NextColumn();
    // With no textures the count minus one would be -1; the upper bound is held at 0 to keep the
    // range valid.
    ImGui::SliderInt("##1", &textureIndex, 0, std::max(GR_Texture_Count() - 1, 0), "%d");
    ImGui::NextColumn();
    if (texture != nullptr) {
      TextureGroupRecord* group = TextureGroup_Get(texture->group);
      // A record that is not in use is treated like a missing one, so its name is not shown.
      if (group != nullptr && !group->in_use) group = nullptr;
      char text[64];
      // Fills both cells of one line and steps on to the first cell of the next, so it must be
      // called with the first column current. The text is turned into draw data at once, which
      // lets every row reuse the same buffer.
      auto row = [&](const char* label, const char* value) {
        ImGui::TextUnformatted(label);
        ImGui::NextColumn();
        ImGui::TextUnformatted(value);
        ImGui::NextColumn();
      };
      snprintf(text, sizeof text, "%d", texture->width);
      row("width", text);
      snprintf(text, sizeof text, "%d", texture->height);
      row("height", text);
      row("group", group != nullptr ? group->name.c_str() : "<unknown>");
      snprintf(text, sizeof text, "%d", static_cast<int32_t>(texture->group_page));
      row("index in group", text);
      snprintf(text, sizeof text, "%d", static_cast<int32_t>(texture->mip_levels));
      row("num mips", text);
    }
    ImGui::Columns(1);
    // The width is a divisor in the height calculation below, so a texture of width zero takes the
    // same branch as a missing one.
    if (texture != nullptr && texture->width > 0) {
      ImGui::Checkbox("Grid Enable", &grid);
      ImGui::SameLine();
      ImGui::ColorEdit3("dark", dark, ImGuiColorEditFlags_NoInputs);
      ImGui::SameLine();
      ImGui::ColorEdit3("light", light, ImGuiColorEditFlags_NoInputs);
      ImGui::SameLine();
      ImGui::Checkbox("Draw Alpha Enable", &drawAlpha);
      ImGui::SameLine();
      ImGui::Checkbox("Tooltip Zoom Enable", &tooltipZoom);
      ImGui::TextUnformatted("zoom");
      ImGui::SameLine();
      ImGui::SliderInt("##2", &zoom, 1, 5, "%d");
      const float contentWidth = ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x;
      const float d = static_cast<float>(TextureView_DisplayWidth(contentWidth));
      // Keeps the texture's proportions: 1024 by 512 shown 256 wide becomes 128 high. The float d
      // makes the whole expression a float, so no integer division cuts the result.
      const float e = texture->height * d / texture->width;
      ImDrawList* list = ImGui::GetWindowDrawList();
      const ImVec2 p = ImGui::GetCursorScreenPos();
      TextureView_DrawImage(this, list, texture, p, ImVec2(d, e), ImVec2(0, 0), ImVec2(1, 1), 32.0f);
      // Shapes added to the draw list do not move the layout cursor. This reserves their space, so
      // that scrolling covers the image and later items go below it.
      ImGui::Dummy(ImVec2(d, e));
      const ImVec2 mouse = ImGui::GetIO().MousePos;
      // The right and bottom edges are outside the hit area. Requiring both sizes above zero also
      // protects the divisions by d and e in the texture coordinates.
      if (tooltipZoom && d > 0 && e > 0 && mouse.x >= p.x && mouse.y >= p.y && mouse.x < p.x + d && mouse.y < p.y + e) {
        const float z = static_cast<float>(1 << zoom);
        // Side of the square under the mouse, in displayed pixels. Zoom 1 gives 64 and zoom 5
        // gives 4.
        const float w = 128.0f / z;
        // Centres the square on the mouse, then moves it back inside the image: with w at 32 and
        // the mouse 5 pixels from the left edge, 5 - 16 = -11 becomes 0. The inner max is needed
        // for images smaller than the square, as std::clamp requires its upper bound not to be
        // below the lower.
        const float rx = std::clamp(mouse.x - p.x - w / 2, 0.0f, std::max(d - w, 0.0f));
        const float ry = std::clamp(mouse.y - p.y - w / 2, 0.0f, std::max(e - w, 0.0f));
        ImGui::BeginTooltip();
        const ImVec2 q = ImGui::GetCursorScreenPos();
        // The tooltip is 128 pixels wide at zoom 1 and 256 from zoom 2 on. With the shrinking
        // square, zoom 1 enlarges 64 to 128, or twice, and zoom 2 enlarges 32 to 256, or eight
        // times.
        const float s = std::min(z * 64.0f, 256.0f);
        // The draw list is asked for again because the tooltip is a window of its own. Dividing by
        // the displayed size gives texture coordinates: rx 64 with w 32 in an image 256 wide
        // covers 0.25 to 0.375.
        TextureView_DrawImage(this, ImGui::GetWindowDrawList(), texture, q, ImVec2(s, s), ImVec2(rx / d, ry / e),
                              ImVec2((rx + w) / d, (ry + w) / e), 16.0f);
        ImGui::Dummy(ImVec2(s, s));
        ImGui::EndTooltip();
      }
    } else {
      ImGui::TextUnformatted("texture is NULL");
    }
  }
  StoreCollapsed();
  // ImGui needs End for each Begin, even when Begin returned false for a collapsed window, so this
  // stays outside the condition.
  ImGui::End();
  // Puts implicit loading back for the rest of the program. An early return added above would skip
  // this and leave it off.
  TextureLoadManager_SetMode(!implicit, debug, placeholder);
}

// ---- Texture groups --------------------------------------------------------------------------------

int32_t TextureGroupView_Action(int32_t status) {
  // Returns 1 for a Load button, 2 for Unload and 0 for none. A group that is loading, or has a
  // status outside the known range, gets no button.
  if (status == 0) return 1;
  if (status == 2 || status == 3) return 2;
  return 0;
}

bool TextureGroupView_Lists(int32_t index) {
  const TextureGroupRecord* group = TextureGroup_Get(index);
  if (group == nullptr || !group->in_use) return false;
  // Leaving out the terminator makes this a comparison of the first six characters, so longer
  // names with that beginning are hidden too.
  return strncasecmp(group->name.c_str(), kTextureViewDefaultGroup, sizeof kTextureViewDefaultGroup - 1) != 0;
}

VLTextureGroupView::VLTextureGroupView() : VLDebugWindowBase("Texture Groups", kOverlayBitTextureGroups) {}

void VLTextureGroupView::Draw() {
  ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
  if (ImGui::Begin("TextureGroup", &open)) {
    // The checkbox edits a local copy read afresh in each frame. The manager is called just in the
    // frame of a click, with the value reversed for SetMode.
    bool autoload = TextureLoadManager_IsImplicit();
    if (ImGui::Checkbox("Autoload textures", &autoload)) {
      TextureLoadManager_SetMode(!autoload, TextureLoadManager_IsDebug(), TextureLoadManager_PlaceholderSprite());
    }
    bool async = TextureLoadManager_IsAsync();
    if (ImGui::Checkbox("Async textures", &async)) TextureLoadManager_SetAsync(async);
    ImGui::Text("Default Sprite : %d", TextureLoadManager_PlaceholderSprite());
    const ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable |
                                  ImGuiTableFlags_Hideable | ImGuiTableFlags_BordersOuterH |
                                  ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_BordersOuterV;
    if (ImGui::BeginTable("Texture Groups", 4, flags)) {
      ImGui::TableSetupColumn("Name  ");
      ImGui::TableSetupColumn("Status");
      ImGui::TableSetupColumn("");
      ImGui::TableSetupColumn("");
      ImGui::TableHeadersRow();
      const int32_t count = TextureGroup_Count();
      if (count != prefetchCount) {
        // New groups start with prefetch on, while entries already there keep the user's choice.
        // The max stops a negative count from turning into a huge unsigned size.
        prefetch.resize(static_cast<size_t>(std::max(count, 0)), 1);
        prefetchCount = count;
      }
      for (int32_t i = 0; i < count; ++i) {
        if (!TextureGroupView_Lists(i)) continue;
        // The rows repeat the labels prefetch, Load and Unload, and ImGui tells widgets apart by
        // label and ID stack. Hidden groups are skipped before this push, which keeps it balanced
        // with the pop.
        ImGui::PushID(i);
        const int32_t status = TextureGroup_GetStatus(i);
        static const char* const kStatus[] = {"Unloaded", "Loading", "Loaded", "Fetched"};
        const char* statusText = status >= 0 && status <= 3 ? kStatus[status] : "Unknown";
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // The record cannot be null here, since TextureGroupView_Lists has just checked it. The
        // name is passed as an argument so that a percent sign in it is not read as a format.
        ImGui::Text("%s", TextureGroup_Get(i)->name.c_str());
        ImGui::TableNextColumn();
        ImGui::Text("%s", statusText);
        ImGui::TableNextColumn();
        bool flag = prefetch[static_cast<size_t>(i)] != 0;
        if (ImGui::Checkbox("prefetch", &flag)) prefetch[static_cast<size_t>(i)] = flag ? 1 : 0;
        ImGui::TableNextColumn();
        const int32_t action = TextureGroupView_Action(status);
        // Uses the checkbox value just drawn in this row and the async setting as it stands after
        // the checkbox above the table.
        if (action == 1 && ImGui::Button("Load")) TextureLoadManager_LoadGroup(i, flag, TextureLoadManager_IsAsync());
        if (action == 2 && ImGui::Button("Unload")) TextureLoadManager_UnloadGroup(i);
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
  }
  StoreCollapsed();
  ImGui::End();
}

// ---- Flex panels -----------------------------------------------------------------------------------

VLFlexPanelView::VLFlexPanelView() : VLDebugWindowBase("FlexPanel", kOverlayBitFlexPanel), source(new char[kFlexSourceBytes]) {
  memset(source, 0, kFlexSourceBytes);
  // The size includes the terminator. The buffer must hold at least the whole default document.
  memcpy(source, kFlexViewDefaultSource, sizeof kFlexViewDefaultSource);
}

VLFlexPanelView::~VLFlexPanelView() {
  FlexNode_Delete(Root(), true);
  delete[] source;
}

// The view keeps an index and looks the node up at each use. A node deleted elsewhere then shows
// up as null, where a stored pointer would dangle.
YGNode* VLFlexPanelView::Root() const { return FlexNode_FromIndex(rootIndex); }

// Parses the source, converts it to a value and applies that to the root, which is created if
// needed. Text that does not parse leaves the root untouched, so the last layout stays visible
// beside the error. If no root can be made, dirty keeps its value and the next frame tries again.
void VLFlexPanelView::Apply() {
  YGNodeRef root = Root();
  if (root == nullptr) {
    root = FlexNode_Create(nullptr);
    if (root == nullptr) return;
    rootIndex = FlexNode_Context(root)->index;
  }
  errorText = nullptr;
  json_tokener* tokener = json_tokener_new();
  json_object* parsed = json_tokener_parse_ex(tokener, source, static_cast<int>(strnlen(source, kFlexSourceBytes)));
  enum json_tokener_error error = json_tokener_get_error(tokener);
  // Text that stops in the middle of a value, such as a lone opening brace, makes the tokener wait
  // for more input. None will come, so this is reported as an unexpected end.
  if (parsed == nullptr && error == json_tokener_continue) error = json_tokener_error_parse_eof;
  json_tokener_free(tokener);
  // json-c represents a JSON null by a null pointer, so a null result counts as an error only if
  // the tokener reports one.
  if (parsed != nullptr) {
    RValue value;
    RValue_InitUndefined(&value);
    JsonToValue(&value, nullptr, parsed);
    json_object_put(parsed);
    if (!FlexNode_ApplyStruct(root, &value)) {
      // errorText is a bare pointer that Draw prints in later frames too, so the message needs
      // storage that lasts beyond this call. The parser's descriptions below are static strings
      // and need none.
      errorStorage = FlexPanel_LastError();
      errorText = errorStorage.c_str();
    }
    RValue_Free(&value);
  } else if (error != json_tokener_success) {
    errorText = json_tokener_error_desc(error);
  }
  dirty = false;
}

// Yoga positions are relative to the parent, so each level adds its own offset before going down:
// a child at 10 inside a node at 10 starts at 20. The largest right and bottom edges are kept as
// whole numbers, and the caller must reset them before each pass.
void VLFlexPanelView::MeasureNode(YGNode* node, float ox, float oy) {
  const float left = YGNodeLayoutGetLeft(node), top = YGNodeLayoutGetTop(node);
  const float right = ox + left + YGNodeLayoutGetWidth(node);
  const float bottom = oy + top + YGNodeLayoutGetHeight(node);
  if (right > maxX) maxX = static_cast<int32_t>(right);
  if (bottom > maxY) maxY = static_cast<int32_t>(bottom);
  for (uint32_t i = 0; i < YGNodeGetChildCount(node); ++i) MeasureNode(YGNodeGetChild(node, i), ox + left, oy + top);
}

// Draws the parent before its children, so the children lie on top. The origin passed down is
// already in scaled screen units and just the node's own offset is scaled: with scale 0.5, a child
// at 20 in a parent drawn at 100 starts at 110.
void VLFlexPanelView::DrawNode(ImDrawList* list, YGNode* node, float ox, float oy, float scale) {
  const ImVec2 min(ox + YGNodeLayoutGetLeft(node) * scale, oy + YGNodeLayoutGetTop(node) * scale);
  const ImVec2 max(min.x + YGNodeLayoutGetWidth(node) * scale, min.y + YGNodeLayoutGetHeight(node) * scale);
  list->AddRectFilled(min, max, kFlexViewPalette[colourCounter % kFlexViewPaletteSize]);
  list->AddRect(min, max, 0xFF000000u, 0.0f, 0, 1.0f);
  ++colourCounter;
  for (uint32_t i = 0; i < YGNodeGetChildCount(node); ++i) DrawNode(list, YGNodeGetChild(node, i), min.x, min.y, scale);
}

void VLFlexPanelView::Draw() {
  ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_Once);
  if (ImGui::Begin("FlexPanel", &open)) {
    ImGui::Columns(2, nullptr, true);
    ImGui::BeginGroup();
    ImVec2 a = ImGui::GetContentRegionAvail();
    // While an earlier Apply is still pending the editor is not drawn, so its return value cannot
    // clear the flag.
    if (!dirty) {
      dirty = ImGui::InputTextMultiline("##flexpanelsource", source, static_cast<size_t>(sourceSize),
                                        ImVec2(-1.0f, a.y - ImGui::GetTextLineHeight()), ImGuiInputTextFlags_AllowTabInput);
    }
    // A root deleted elsewhere is made again from the source.
    if (dirty || Root() == nullptr) Apply();
    ImGui::Text("%s", errorText != nullptr ? errorText : "ok");
    ImGui::EndGroup();
    ImGui::NextColumn();
    if (YGNodeRef root = Root()) {
      a = ImGui::GetContentRegionAvail();
      // Must come before measuring and drawing, which read the positions and sizes this call
      // computes.
      FlexNode_CalculateLayout(root, kFlexViewLayoutWidth, kFlexViewLayoutHeight, YGDirectionLTR);
      // A root without children leaves both at -1, and the tests below then keep the scale at 1.
      maxX = maxY = -1;
      for (uint32_t i = 0; i < YGNodeGetChildCount(root); ++i) {
        MeasureNode(YGNodeGetChild(root, i), YGNodeLayoutGetLeft(root), YGNodeLayoutGetTop(root));
      }
      float scale = 1.0f;
      // Each direction that does not fit contributes a factor. A layout 600 wide in 300 and 400
      // high in 200 gets 0.5 * 0.5 = 0.25. One that fits is not enlarged.
      if (maxX > a.x && maxX > 0) scale = a.x / static_cast<float>(maxX);
      if (maxY > a.y && maxY > 0) scale *= a.y / static_cast<float>(maxY);
      // Starting from zero in each frame gives a node the same colour as long as the tree keeps
      // its shape.
      colourCounter = 0;
      const ImVec2 p = ImGui::GetCursorScreenPos();
      DrawNode(ImGui::GetWindowDrawList(), root, p.x, p.y, scale);
    }
    ImGui::Columns(1);
  }
  StoreCollapsed();
  ImGui::End();
}
