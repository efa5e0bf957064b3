// Variable_BuiltIn_Table: the contents of the built-in variable table: which variables compiled
// scripts can name, in which slot each one sits, and what each getter and setter does. The
// instance block (position, motion, drawing, collision, path, timeline, layer and sequence state of
// the self instance) is registered first, from slot 0; the global block (arguments of the running
// script call, room, score display, game identity and folders, input, time, event context, errors)
// after it, beginning at the instance boundary.
//
// Owns: the registration order (and with it every slot index), the state behind the legacy
// global variables (score, lives, health, their display flags and captions, transition kind),
// the working directory text, and the depth-changed list that depth writes fill.
// Does not: keep the slots or the name map (Variable_BuiltIn does), read or write variables on
// targets (Code_VariableAccess does), or move instances between layers (the flush of pending
// changes does).
// Threads: main thread only; getters and setters read and write engine state without locks.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class QnObjectBase;
struct RValue;

// Fills the table: the instance block, then the boundary and the global block. Called once by the
// early initialisation before any script runs; a second call after Variable_BuiltIn_Free refills.
void Variable_BuiltIn_Init();
void Variable_BuiltIn_RegisterInstance();
void Variable_BuiltIn_RegisterGlobals();

// The write of compiled code to a built-in variable by slot: the slot's setter with the value, or
// the report "unable to set built in variable %s\n" when the variable is read-only. False when
// nothing was written.
bool Variable_SetBuiltIn(QnObjectBase* self, int32_t index, int32_t arrayIndex, RValue* value);

// Sets the working directory from the game file's path once per run: the part up to and including
// its last separator ('/', else '\'). Later calls change nothing until the reset.
void Variable_SetWorkingDirectory(const char* gameFilePath);
// The working directory text ("" before it is set or for a path without a folder).
const char* Variable_WorkingDirectory();
// End of a run: the working directory is forgotten and the legacy globals take their start values.
void Variable_BuiltIn_ResetRunState();

// Instances whose depth changed since the last flush, each at most once, in order of change.
// Main thread only; each member carries `depthChangeListed`.
const std::vector<CInstance*>& DepthChangedList();
void DepthChangedList_Add(CInstance* instance);
// Takes an instance out of the list (an instance that goes away before the flush); an instance
// that is not listed touches nothing.
void DepthChangedList_Remove(CInstance* instance);
// Empties the list (the flush), clearing every member's flag.
void DepthChangedList_Clear();

// The legacy score display, saved and restored with a saved game.
struct LegacyScoreState {
  int32_t score = 0;
  int32_t lives = -1;
  double health = 100.0;
  bool showScore = true;
  bool showScoreSetByGame = false;
  bool showLives = false;
  bool showHealth = false;
};
LegacyScoreState& Variable_LegacyScore();
// The legacy captions and the cursor sprite, also saved and restored with a saved game.
enum LegacyCaption : int32_t { kLegacyCaptionScore = 0, kLegacyCaptionLives = 1, kLegacyCaptionHealth = 2 };
const char* Variable_LegacyCaption(LegacyCaption which);
void Variable_SetLegacyCaption(LegacyCaption which, const char* text);
int32_t& Variable_CursorSprite();
// font_texture_page_size: the starting side of a run-time font's glyph cache texture.
int32_t Variable_FontTexturePageSize();
