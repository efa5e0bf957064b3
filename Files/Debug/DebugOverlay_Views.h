// DebugOverlay_Views: the views, sections and controls that scripts build with the dbg_*
// built-ins: a view is an overlay window, a section a collapsible header inside it, and controls
// (buttons, check boxes, colours, drop-downs, sliders, sprites, texts, inputs, separators,
// watches) show or edit game values through debug references.
//
// Owns: the control classes and the bodies that create, find, delete and draw them. The lists
// hang off the overlay's "DebugView" window (VLDebugViewControl).
// Does not: read script arguments (the built-ins in Function_DebugOverlay do), or hold values:
// every control reads its references each frame.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"

struct json_object;
struct DbgRef;
class DBGView;

class DBGControl {
 public:
  DBGControl(int32_t layoutFlag);
  virtual ~DBGControl() = default;
  DBGControl(const DBGControl&) = delete;
  DBGControl& operator=(const DBGControl&) = delete;
  virtual void Draw() = 0;
  virtual void SaveValue(json_object* object) = 0;
  virtual void LoadValue(const char* key, json_object* value) = 0;

  DBGControl* next = nullptr;
  DBGControl* previous = nullptr;
  int32_t layoutFlag;  // 1: the whole row; 0: label and value columns
  int32_t id;
  int32_t columnMask = 1;
};

class DBGSection {
 public:
  DBGSection(const char* name, bool open);
  ~DBGSection();
  void Draw();
  // The section's values as pretty JSON (Copy) and back (Paste); a text that is not a JSON
  // object changes nothing.
  std::string CopyText();
  void PasteText(const char* text);

  std::string name;
  DBGControl* controlsFirst = nullptr;
  DBGControl* controlsLast = nullptr;
  DBGView* view = nullptr;
  bool openAtCreation;
  int32_t id;
  DBGSection* next = nullptr;
  DBGSection* previous = nullptr;
};

class DBGView {
 public:
  DBGView(const char* name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height);
  ~DBGView();
  void Draw();
  void AddSection(DBGSection* section);

  std::string name;
  bool visible;
  bool collapsed = false;
  int32_t x, y, width, height;
  DBGSection* sectionsFirst = nullptr;
  DBGSection* sectionsLast = nullptr;
  DBGSection* sectionsCurrent = nullptr;
  int32_t id;
  DBGView* next = nullptr;
  DBGView* previous = nullptr;
};

// Creation bodies: each answers the new object, or null when a reference index is bad.
DBGView* DebugOverlay_AddView(const char* name, bool visible, int32_t x, int32_t y, int32_t width, int32_t height);
DBGSection* DebugOverlay_AddSection(const char* name, bool open);
DBGControl* DebugOverlay_AddButton(const char* label, int32_t ref, int32_t width, int32_t height);
DBGControl* DebugOverlay_AddCheckBox(const char* label, int32_t ref);
DBGControl* DebugOverlay_AddColour(const char* label, int32_t ref);
DBGControl* DebugOverlay_AddDropDown(const char* label, int32_t ref, const char* choices);
DBGControl* DebugOverlay_AddDropDownValues(const char* label, int32_t ref, int32_t count, const char* const* names,
                                           const RValue* values);
DBGControl* DebugOverlay_AddSameLine();
DBGControl* DebugOverlay_AddSlider(const char* label, int32_t ref, double minimum, double maximum, double step);
DBGControl* DebugOverlay_AddSliderInt(const char* label, int32_t ref, double minimum, double maximum, double step);
DBGControl* DebugOverlay_AddSprite(const char* label, int32_t spriteRef, int32_t frameRef, int32_t width, int32_t height);
DBGControl* DebugOverlay_AddSpriteButton(const char* label, int32_t callableRef, int32_t spriteRef, int32_t frameRef,
                                         int32_t width, int32_t height, int32_t left, int32_t top, int32_t subWidth,
                                         int32_t subHeight, uint32_t background, uint32_t tint);
DBGControl* DebugOverlay_AddText(const char* label, int32_t ref);
DBGControl* DebugOverlay_AddTextInput(const char* label, int32_t ref, const char* kind);
DBGControl* DebugOverlay_AddTextSeparator(const char* label, int32_t ref, int32_t alignment);
DBGControl* DebugOverlay_AddWatch(const char* label, int32_t ref);
// Takes the block (engine allocator) over; the next overlay frame merges it into the font.
void DebugOverlay_AddFontGlyphs(uint8_t* data, int32_t size, int32_t pixelSize, int32_t glyphRange);

bool DebugOverlay_DeleteControl(DBGControl* control);
bool DebugOverlay_ControlExists(const DBGControl* control);
bool DebugOverlay_DeleteSection(DBGSection* section);
bool DebugOverlay_SectionExists(const DBGSection* section);
bool DebugOverlay_SetSection(DBGSection* section);
bool DebugOverlay_DeleteView(DBGView* view);
bool DebugOverlay_ViewExists(const DBGView* view);
bool DebugOverlay_SetView(DBGView* view);

// The "Views" menu's items (inside the open menu).
void DebugOverlay_ViewsMenu();
// The next id of the process-wide counter of controls, sections, views and history entries.
int32_t DebugOverlay_NextControlId();

// Text forms the controls show (tests): a drop-down's parsed choices, a text cut to fit a buffer.
void DropDown_ParseChoices(const char* choices, std::vector<std::string>* names,
                           std::vector<int64_t>* values);
void DebugOverlay_CopyTextCut(char* out, int32_t outBytes, const char* text);
// What a control of a class shows for its references (tests, the watch and text controls):
// the value's text, or "Unable to evaluate".
std::string DebugOverlay_RefText(const DbgRef* ref);
