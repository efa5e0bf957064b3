// SaveGame: the saved-game format and the queued load (see the header).
//
// Every section has three operations: save writes it, check walks it without changing anything,
// load restores it. A queued load runs every check first and restores only a saved game whose
// sections are all whole and lie inside the bytes it holds.
#include "Files/Buffer/SaveGame.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_VariableAccess.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/RValue_Stream.h"
#include "Files/Debug/Debug_EventLog.h"
#include "Files/IO/IO_VirtualKey.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Camera.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Save.h"
#include "Files/Run/GameHeader.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_StepAndDraw.h"
#include "Files/Variable/Variable_BuiltIn_Table.h"
#include "Platform/MemoryManager.h"

// ---- Constants ------------------------------------------------------------------------------------

namespace {

constexpr int32_t kSaveGameBufferBytes = 131072;

}  // namespace

// ---- Types and file-local state -------------------------------------------------------------------

namespace {

// objects: the objects of the saved values, kept by a save into a script buffer and handed to a
// load of that buffer in this run; null for a file, whose object values mean nothing here.
struct SaveGameSection {
  const char* name;
  void (*save)(IBuffer* buffer, ValueStreamObjects* objects);
  bool (*check)(IBuffer* buffer);
  bool (*load)(IBuffer* buffer, const ValueStreamObjects* objects);
};

// The pending load: a file's buffer that this code owns, or a script buffer named by its index
// (looked up when the load is applied, so a buffer the script deletes meanwhile is never touched).
struct PendingLoadState {
  int32_t fileIndex = -1;    // table index of the buffer game_load made, -1 when none
  int32_t scriptIndex = -1;  // table index of the buffer given to game_load_buffer, -1 when none
};

// A saved game written at the start of a script buffer, with the objects its bytes hold by kind
// alone. A load of that buffer gets them only while the buffer holds exactly those bytes, and the
// record goes once the buffer has left the table.
struct ScriptBufferSave {
  int32_t index = -1;
  const IBuffer* buffer = nullptr;  // the table's entry when the save was made
  std::vector<uint8_t> bytes;
  ValueStreamObjects objects;
};

PendingLoadState g_pendingLoad;
// The current room of the saved game being applied: its header is read before its rooms.
int32_t g_savedRoomIndex = -1;
// At most one per script buffer: its latest save at the start.
std::vector<std::unique_ptr<ScriptBufferSave>> g_bufferSaves;

}  // namespace

// ---- Item helpers ---------------------------------------------------------------------------------

namespace {

void Save_Int(IBuffer* buffer, int32_t n) { buffer->WriteNumber(eBuffer_S32, n); }

void Save_Real(IBuffer* buffer, double d) { buffer->WriteNumber(eBuffer_F64, d); }

bool Load_Int(IBuffer* buffer, int32_t* n) { return buffer->ReadInt32(n); }

bool Load_Real(IBuffer* buffer, double* d) {
  if (buffer->Read(eBuffer_F64) != kBufferOk) return false;
  *d = RValue_ToReal(&buffer->scratch);
  return true;
}

// A text must end inside the saved bytes.
bool Load_String(IBuffer* buffer, std::string* text) {
  char* read = buffer->ReadString();
  if (read == nullptr) return false;
  *text = read;
  VL_FREE(read);
  return buffer->position <= buffer->used;
}

}  // namespace

// ---- Section 1: game header -----------------------------------------------------------------------

namespace {

struct GameHeaderRecord {
  int32_t gameId, room, pendingRoom, transitionKind, score, showScore, showScoreSet;
  std::string captionScore;
  int32_t lives, showLives;
  std::string captionLives;
  double health;
  int32_t showHealth;
  std::string captionHealth;
  int32_t cursorSprite, drawCounter, drawEnabled;
};

bool Header_Read(IBuffer* buffer, GameHeaderRecord* r) {
  int32_t tag = 0;
  if (!Load_Int(buffer, &tag) || tag != kSaveGameTag) return false;
  return Load_Int(buffer, &r->gameId) && Load_Int(buffer, &r->room) && Load_Int(buffer, &r->pendingRoom) &&
         Load_Int(buffer, &r->transitionKind) && Load_Int(buffer, &r->score) && Load_Int(buffer, &r->showScore) &&
         Load_Int(buffer, &r->showScoreSet) && Load_String(buffer, &r->captionScore) && Load_Int(buffer, &r->lives) &&
         Load_Int(buffer, &r->showLives) && Load_String(buffer, &r->captionLives) && Load_Real(buffer, &r->health) &&
         Load_Int(buffer, &r->showHealth) && Load_String(buffer, &r->captionHealth) &&
         Load_Int(buffer, &r->cursorSprite) && Load_Int(buffer, &r->drawCounter) && Load_Int(buffer, &r->drawEnabled);
}

void Header_Save(IBuffer* buffer, ValueStreamObjects*) { SaveGameHeader(buffer); }

bool Header_Check(IBuffer* buffer) {
  GameHeaderRecord record;
  return Header_Read(buffer, &record);
}

bool Header_Load(IBuffer* buffer, const ValueStreamObjects*) { return LoadGameHeader(buffer); }

}  // namespace

bool SaveGameHeader(IBuffer* buffer) {
  const LegacyScoreState& legacy = Variable_LegacyScore();
  Save_Int(buffer, kSaveGameTag);
  Save_Int(buffer, g_GameHeader.gameId);
  Save_Int(buffer, Run_CurrentRoomIndex);
  Save_Int(buffer, Run_PendingRoom);
  Save_Int(buffer, Run_TransitionKind);
  Save_Int(buffer, legacy.score);
  Save_Int(buffer, legacy.showScore ? 1 : 0);
  Save_Int(buffer, legacy.showScoreSetByGame ? 1 : 0);
  buffer->WriteString(Variable_LegacyCaption(kLegacyCaptionScore));
  Save_Int(buffer, legacy.lives);
  Save_Int(buffer, legacy.showLives ? 1 : 0);
  buffer->WriteString(Variable_LegacyCaption(kLegacyCaptionLives));
  Save_Real(buffer, legacy.health);
  Save_Int(buffer, legacy.showHealth ? 1 : 0);
  buffer->WriteString(Variable_LegacyCaption(kLegacyCaptionHealth));
  Save_Int(buffer, Variable_CursorSprite());
  Save_Int(buffer, static_cast<int32_t>(Run_DrawCounter));
  Save_Int(buffer, Run_DrawEnabled ? 1 : 0);
  return true;
}

bool LoadGameHeader(IBuffer* buffer) {
  GameHeaderRecord r;
  if (!Header_Read(buffer, &r)) return false;
  LegacyScoreState& legacy = Variable_LegacyScore();
  g_GameHeader.gameId = r.gameId;
  g_savedRoomIndex = r.room;
  Run_PendingRoom = r.pendingRoom;
  Run_TransitionKind = r.transitionKind;
  legacy.score = r.score;
  legacy.showScore = r.showScore != 0;
  legacy.showScoreSetByGame = r.showScoreSet != 0;
  Variable_SetLegacyCaption(kLegacyCaptionScore, r.captionScore.c_str());
  legacy.lives = r.lives;
  legacy.showLives = r.showLives != 0;
  Variable_SetLegacyCaption(kLegacyCaptionLives, r.captionLives.c_str());
  legacy.health = r.health;
  legacy.showHealth = r.showHealth != 0;
  Variable_SetLegacyCaption(kLegacyCaptionHealth, r.captionHealth.c_str());
  Variable_CursorSprite() = r.cursorSprite;
  Run_DrawCounter = r.drawCounter;
  Run_DrawEnabled = r.drawEnabled != 0;
  return true;
}

// ---- Section 2: script global variables -----------------------------------------------------------

namespace {

void Globals_Save(IBuffer* buffer, ValueStreamObjects* objects) { Variable_SaveGlobals(buffer, objects); }
bool Globals_Check(IBuffer* buffer) { return Variable_CheckSavedGlobals(buffer); }
bool Globals_Load(IBuffer* buffer, const ValueStreamObjects* objects) { return Variable_LoadGlobals(buffer, objects); }

}  // namespace

// ---- Section 3: cameras ---------------------------------------------------------------------------

namespace {

void Cameras_Save(IBuffer* buffer, ValueStreamObjects*) { CCameraManager::Serialise(buffer); }
bool Cameras_Check(IBuffer* buffer) { return CCameraManager::CheckSaved(buffer); }
bool Cameras_Load(IBuffer* buffer, const ValueStreamObjects*) { return CCameraManager::Deserialise(buffer); }

}  // namespace

// ---- Section 4: rooms -----------------------------------------------------------------------------

namespace {

void Rooms_Save(IBuffer* buffer, ValueStreamObjects* objects) { Room_SaveLiveRooms(buffer, objects); }
bool Rooms_Check(IBuffer* buffer) { return Room_CheckLiveRooms(buffer); }

// A method bound to an instance that the load replaced is bound to the instance that now has its
// id, wherever the method is held: among the save's values, in a time source or a call_later, in a
// struct or a data structure kept over the load, on a value stack. Calls stay as cheap as they
// were: the load walks the live function objects once, instead of every call resolving its self.
void Rooms_RebindMethod(CScriptRef* function) {
  if (RValue_Kind(&function->boundSelf) != VALUE_OBJECT) return;
  QnObjectBase* self = function->boundSelf.pObj;
  if (self == nullptr || self->objectKind != OBJECT_KIND_INSTANCE) return;
  auto* replaced = static_cast<CInstance*>(self);
  if ((replaced->instFlags & kInstanceDestroyed) == 0) return;
  CInstance* now = InstanceIdMap_Find(replaced->id);
  if (now != nullptr && now != replaced) CScriptRef_SetBoundSelf(function, now);
}

void Rooms_RebindKeptMethods(const ValueStreamObjects* objects) {
  if (objects != nullptr) {
    objects->ForEach([](const RValue& value) {
      if (CScriptRef* function = RValue_GetFunctionObject(&value)) Rooms_RebindMethod(function);
    });
  }
  // Every function object is a collected object, so the table lists them all. Its alive slots are
  // the main thread's: the collector's thread clears only slots of objects already dead.
  for (int32_t slot = 0; slot < g_GCObjectTable.capacity; ++slot) {
    if (!GCObjectTable_SlotAlive(g_GCObjectTable, slot)) continue;
    QnObjectBase* object = g_GCObjectTable.slots[slot];
    if (object != nullptr && object->objectKind == OBJECT_KIND_SCRIPTREF) {
      Rooms_RebindMethod(static_cast<CScriptRef*>(object));
    }
  }
}

// The saved current room becomes the current room; the one that ran until now is replaced.
bool Rooms_Load(IBuffer* buffer, const ValueStreamObjects* objects) {
  if (!Room_LoadLiveRooms(buffer, g_savedRoomIndex, objects)) return false;
  Run_CurrentRoomIndex = g_savedRoomIndex;
  Rooms_RebindKeptMethods(objects);
  Room_ApplyWindowSize();
  return true;
}

}  // namespace

// ---- Section 5: virtual keys ----------------------------------------------------------------------

namespace {

void Keys_Save(IBuffer* buffer, ValueStreamObjects*) { VirtualKey_Serialise(buffer); }

bool Keys_Check(IBuffer* buffer) { return VirtualKey_CheckSection(buffer); }

bool Keys_Load(IBuffer* buffer, const ValueStreamObjects*) { return VirtualKey_Deserialise(buffer); }

}  // namespace

// ---- The format -----------------------------------------------------------------------------------

namespace {

// The sections in the order written and read; later subsystems fill their sections' records.
const SaveGameSection kSaveGameSections[] = {
    {"header", Header_Save, Header_Check, Header_Load},
    {"globals", Globals_Save, Globals_Check, Globals_Load},
    {"cameras", Cameras_Save, Cameras_Check, Cameras_Load},
    {"rooms", Rooms_Save, Rooms_Check, Rooms_Load},
    {"virtual keys", Keys_Save, Keys_Check, Keys_Load},
};

// Walks every section from the start without changing anything.
bool SaveGame_CheckAll(IBuffer* buffer) {
  buffer->Seek(0, 0);
  for (const SaveGameSection& section : kSaveGameSections) {
    if (!section.check(buffer) || buffer->position > buffer->used) return false;
  }
  return true;
}

bool SaveGame_LoadAll(IBuffer* buffer, const ValueStreamObjects* objects) {
  buffer->Seek(0, 0);
  for (const SaveGameSection& section : kSaveGameSections)
    if (!section.load(buffer, objects)) return false;
  return true;
}

void SaveGame_DropFileLoad() {
  if (g_pendingLoad.fileIndex >= 0) FreeBuffer(g_pendingLoad.fileIndex);
  g_pendingLoad.fileIndex = -1;
}

// A buffer this code made (a file's image, saved or loaded) is freed on every way out, also when a
// report is thrown part-way through.
class SaveGameOwnBuffer {
 public:
  explicit SaveGameOwnBuffer(int32_t index) : index_(index) {}
  ~SaveGameOwnBuffer() {
    if (index_ >= 0) FreeBuffer(index_);
  }
  SaveGameOwnBuffer(const SaveGameOwnBuffer&) = delete;
  SaveGameOwnBuffer& operator=(const SaveGameOwnBuffer&) = delete;

 private:
  int32_t index_;
};

// Lets go of the objects of saves whose buffer has left the table (deleted, or another buffer now
// at its index).
void SaveGame_DropStaleBufferSaves() {
  std::erase_if(g_bufferSaves, [](const std::unique_ptr<ScriptBufferSave>& save) {
    return GetBuffer(save->index) != save->buffer;
  });
}

// The tool's event log hears of saves and loads unless the game file keeps it quiet.
void SaveGame_LogEvent(const char* text) {
  if (!g_GameHeader.debuggerOff) Debug_LogEvent(kDebugEventGameFlow, "%s", text);
}

// Writes a saved game into a script buffer at its position. Only a save at the start is kept
// with its objects: a load reads from the start, and a wrapping buffer may write over its own.
void SaveGame_WriteToScriptBuffer(int32_t index, IBuffer* buffer) {
  if (buffer->position != 0 || buffer->type == eBuffer_Wrap) {
    SaveGame_WriteSections(buffer, nullptr);
    return;
  }
  auto save = std::make_unique<ScriptBufferSave>();
  save->index = index;
  save->buffer = buffer;
  SaveGame_WriteSections(buffer, &save->objects);
  const int32_t end = std::min(buffer->position, buffer->size);
  save->bytes.assign(buffer->data, buffer->data + std::max(end, 0));
  for (std::unique_ptr<ScriptBufferSave>& earlier : g_bufferSaves) {
    // Replaced only now: an object of both saves stays held throughout.
    if (earlier->index == index) {
      earlier = std::move(save);
      return;
    }
  }
  g_bufferSaves.push_back(std::move(save));
}

// The objects of the save the script buffer still holds whole, or null.
const ValueStreamObjects* SaveGame_KeptObjects(int32_t index, const IBuffer* buffer) {
  for (const std::unique_ptr<ScriptBufferSave>& save : g_bufferSaves) {
    if (save->index != index || save->buffer != buffer) continue;
    const auto n = static_cast<int32_t>(save->bytes.size());
    if (n > buffer->size || memcmp(buffer->data, save->bytes.data(), save->bytes.size()) != 0) return nullptr;
    return &save->objects;
  }
  return nullptr;
}

}  // namespace

void SaveGame_WriteSections(IBuffer* buffer, ValueStreamObjects* objects) {
  for (const SaveGameSection& section : kSaveGameSections) section.save(buffer, objects);
}

bool SaveGame(const char* name) {
  const int32_t index = CreateBuffer(kSaveGameBufferBytes, eBuffer_Grow, 1);
  const SaveGameOwnBuffer release(index);
  IBuffer* buffer = GetBuffer(index);
  if (buffer == nullptr) return false;
  SaveGame_WriteSections(buffer, nullptr);
  SaveGame_LogEvent("Save game");
  return name != nullptr && LoadSave_WriteSaveFile(name, buffer->data, buffer->position);
}

bool SaveGameToBuffer(int32_t bufferIndex) {
  IBuffer* buffer = GetBuffer(bufferIndex);
  if (buffer == nullptr) return false;
  SaveGame_DropStaleBufferSaves();
  SaveGame_WriteToScriptBuffer(bufferIndex, buffer);
  SaveGame_LogEvent("Save game");
  return true;
}

bool QueueLoadGame(const char* name) {
  if (name == nullptr) {
    g_DebugConsole->Output("WARNING: Game load failed, null filename passed\n");
    return false;
  }
  std::string path;
  if (LoadSave_SaveFileExists(name)) path = LoadSave_SavePathOf(name);
  else if (LoadSave_FileExists(name)) path = LoadSave_BundlePathOf(name);
  uint32_t length = 0;
  uint8_t* image = !path.empty() ? LoadSave_ReadWholeFile(path.c_str(), &length) : nullptr;
  if (image == nullptr || length > static_cast<uint32_t>(INT32_MAX)) {
    MemoryManager_Free(image);
    g_DebugConsole->Output("WARNING: Game load failed, %s not found\n", path.c_str());
    return false;
  }
  int32_t index = -1;
  {
    // Given back on every way out: making the buffer may be refused and throw its report.
    const std::unique_ptr<uint8_t, void (*)(uint8_t*)> held(image, [](uint8_t* p) { MemoryManager_Free(p); });
    const int32_t made = CreateBuffer(static_cast<int32_t>(length), eBuffer_Grow, 1);
    IBuffer* fresh = GetBuffer(made);
    if (fresh != nullptr && length > 0 && (fresh->data == nullptr || fresh->size < static_cast<int32_t>(length))) {
      // Its bytes were refused (and reported): the load fails rather than queue an empty save.
      FreeBuffer(made);
      throw std::bad_alloc();
    }
    if (fresh != nullptr && length > 0) {
      memcpy(fresh->data, image, length);
      fresh->used = static_cast<int32_t>(length);
    }
    index = made;
  }
  IBuffer* buffer = GetBuffer(index);
  if (g_pendingLoad.fileIndex != -1) {
    g_DebugConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
    FreeBuffer(index);
    return false;
  }
  if (buffer == nullptr) {
    g_DebugConsole->Output("WARNING: No buffer available for %d\n", index);
    return false;
  }
  g_pendingLoad.fileIndex = index;
  g_pendingLoad.scriptIndex = -1;
  SaveGame_LogEvent("Load game");
  return true;
}

bool QueueLoadGameBuffer(int32_t bufferIndex) {
  if (g_pendingLoad.fileIndex != -1) {
    g_DebugConsole->Output("WARNING: Load game being ignored due to load game already queued\n");
    return false;
  }
  if (GetBuffer(bufferIndex) == nullptr) {
    g_DebugConsole->Output("WARNING: No buffer available for %d\n", bufferIndex);
    return false;
  }
  g_pendingLoad.scriptIndex = bufferIndex;
  SaveGame_LogEvent("Load game");
  return true;
}

bool ApplyPendingLoad() {
  SaveGame_DropStaleBufferSaves();
  // Off the queue before anything is read: a refused load is refused once, and the next
  // game_load is taken.
  const PendingLoadState taken = g_pendingLoad;
  g_pendingLoad = PendingLoadState{};
  const bool fromFile = taken.fileIndex != -1;
  const int32_t index = fromFile ? taken.fileIndex : taken.scriptIndex;
  if (index < 0) return false;
  const SaveGameOwnBuffer release(taken.fileIndex);
  IBuffer* buffer = GetBuffer(index);
  if (buffer == nullptr) return false;
  const ValueStreamObjects* objects = fromFile ? nullptr : SaveGame_KeptObjects(index, buffer);
  bool applied = false;
  {
    // No script runs here to catch a report, and a thrown one would stop the load part-way: the
    // load's reports are shown once it has ended, as reports made between frames are.
    ErrorQueueOnThisThread queued(true);
    applied = SaveGame_CheckAll(buffer) && SaveGame_LoadAll(buffer, objects);
  }
  Error_ShowQueued();
  return applied;
}

void SaveGame_Reset() {
  SaveGame_DropFileLoad();
  g_pendingLoad = PendingLoadState{};
  g_bufferSaves.clear();
}

int32_t SaveGame_HeldCount() {
  const int32_t pending = (g_pendingLoad.fileIndex != -1 ? 1 : 0) + (g_pendingLoad.scriptIndex != -1 ? 1 : 0);
  return pending + static_cast<int32_t>(g_bufferSaves.size());
}

// ---- Built-ins ------------------------------------------------------------------------------------

namespace {

int32_t SaveGame_BufferArg(RValue* args, int argc) {
  if (argc < 1) return -1;
  return QnGetRef(args, 0, kRefTypeBuffer, g_BufferTableLength, nullptr, false, false);
}

}  // namespace

void F_GameSave(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  if (argc >= 1) SaveGame(QnGetString(args, 0));
}

void F_GameSaveBuffer(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  SaveGameToBuffer(SaveGame_BufferArg(args, argc));
}

void F_GameLoad(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  QueueLoadGame(argc >= 1 ? QnGetString(args, 0) : nullptr);
}

void F_GameLoadBuffer(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  QueueLoadGameBuffer(SaveGame_BufferArg(args, argc));
}
