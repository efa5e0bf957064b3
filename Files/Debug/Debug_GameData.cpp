// Debug_GameData: value encodings, data-structure pages, the game-data dump, source lines and the
// bytecode listing (see the header).
#include "Files/Debug/Debug_GameData.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/ObjectModel.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Code/Struct.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room.h"
#include "Files/Run/DebugSymbols.h"
#include "Files/Run/LoadGame.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Script/Script_Table.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Queues.h"
#include "Files/Support/DS_Tables.h"
#include "Files/Time/TimeLine.h"
#include "Files/UI/UILayer_List.h"

namespace {

// Encodes the running game's state for a debugger: values, containers, structs, instances and
// static game data are appended to a reply buffer. Pointers never travel: objects go out as
// slot-and-stamp ids and code as numbered ids, and both are checked again when they come back. A
// list whose length is not known beforehand reserves its count and patches it after the last item.
// The game-data dump also sets the id from which variables travel with their names, which the
// instance and global writers read later. Apart from that, source positions are turned into lines
// through a cache, and bytecode is listed as text one instruction at a time.
constexpr uint32_t kTagVersion = 0x5645525F;   // "VER_"
constexpr uint32_t kTagCode = 0x434F4445;      // "CODE"
constexpr uint32_t kTagObjects = 0x4F424A5F;   // "OBJ_"
constexpr uint32_t kTagScripts = 0x53435254;   // "SCRT"
constexpr uint32_t kTagFunctions = 0x46554E43; // "FUNC"
constexpr uint32_t kTagRoomCode = 0x43434F44;  // "CCOD"
constexpr uint32_t kTagUICode = 0x55494343;    // "UICC"
constexpr uint32_t kTagTimelines = 0x544D4C4E; // "TMLN"
constexpr uint32_t kPlatformCode = 0;
// Includes the terminator, so at most 255 bytes of a source line are shown.
constexpr int32_t kLineTextBytes = 256;
constexpr int32_t kListingArgColumn = 46;
constexpr int32_t kListingNameColumn = 36;

// One line of a source text: where it starts (in characters) and the line number it reports.
struct DebugLineRecord {
  // For each line after the first this is the position of the line feed that precedes it, counted
  // in characters and not in bytes.
  int32_t first;
  int32_t line;
  // Empty until a line directive names a file; the lines that follow keep that name until the next
  // directive.
  std::string file;
};

// The cached line maps, keyed by the source text's address; kept for the life of the process
// because code objects keep their source texts that long.
std::map<const char*, std::vector<DebugLineRecord>> g_lineMaps;

// Wire identities of code objects, handed out on first use and kept for the run.
std::map<const CCode*, uint32_t> g_codeWireIds;
// The code with wire id n sits at index n - 1, which leaves id 0 free to mean no code.
std::vector<const CCode*> g_codeByWireId;

// The string table of the watch being run, for the listing of its type-7 pushes.
const std::vector<std::string>* g_watchStrings = nullptr;

// Length in bytes of the UTF-8 sequence that starts with the byte (1 for a stray byte).
int32_t Utf8SequenceBytes(uint8_t lead) {
  if (lead < 0x80) return 1;
  // The masks keep the length bits of the lead byte: 0xE2 & 0xE0 is 0xE0, which fails here, and
  // 0xE2 & 0xF0 is 0xE0, which matches below and gives 3. Each answer is at least 1, so a walk by
  // this length always moves on.
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// A line directive after a line feed: one character, then "#line NAME N"; also accepted at the
// start of the line itself.
bool ParseLineDirective(const char* at, std::string* file, int32_t* line) {
  static const char kDirective[] = "#line ";
  const char* p = nullptr;
  // The directive is 6 characters long, and the second form steps over one leading character,
  // hence the 7. Testing at[0] first keeps at + 1 inside the text, and strncmp stops at a
  // terminator, so a short tail is not read past its end.
  if (strncmp(at, kDirective, 6) == 0) p = at + 6;
  else if (at[0] != '\0' && at[0] != '\n' && strncmp(at + 1, kDirective, 6) == 0) p = at + 7;
  if (p == nullptr) return false;
  const char* nameEnd = p;
  while (*nameEnd != '\0' && *nameEnd != ' ' && *nameEnd != '\t' && *nameEnd != '\n') ++nameEnd;
  const char* number = nameEnd;
  while (*number == ' ' || *number == '\t') ++number;
  // A directive without a number is refused before the outputs are touched, so LineMapOf keeps the
  // file name it had.
  if (*number < '0' || *number > '9') return false;
  file->assign(p, nameEnd);
  *line = static_cast<int32_t>(strtol(number, nullptr, 10));
  return true;
}

const std::vector<DebugLineRecord>& LineMapOf(const char* source) {
  auto found = g_lineMaps.find(source);
  if (found != g_lineMaps.end()) return found->second;
  std::vector<DebugLineRecord> records;
  records.push_back(DebugLineRecord{0, 1, std::string()});
  std::string file;
  int32_t position = 0;
  int32_t last = 1;
  for (const char* p = source; *p != '\0'; p += Utf8SequenceBytes(static_cast<uint8_t>(*p)), ++position) {
    if (*p != '\n') continue;
    int32_t directive = 0;
    int32_t next = last + 1;
    // The line that holds the directive takes the number itself: after "#line foo 10" the line
    // below it reports 11.
    if (ParseLineDirective(p + 1, &file, &directive)) next = directive;
    records.push_back(DebugLineRecord{position, next, file});
    last = next;
  }
  // Closes the map at the text's length in characters. It serves as the upper bound for lookups
  // and is not answered as a line itself.
  records.push_back(DebugLineRecord{position, last, std::string()});
  return g_lineMaps.emplace(source, std::move(records)).first->second;
}

// ---- Listing text ---------------------------------------------------------------------------------

void Appendf(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats through a fixed buffer, so one call adds at most 4095 characters and cuts the rest.
void Appendf(std::string* text, const char* format, ...) {
  char piece[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  text->append(piece);
}

void PadTo(std::string* text, size_t lineStart, size_t column) {
  while (text->size() - lineStart < column) text->push_back(' ');
}

// The opcode is the top byte of the word. Two opcodes, 0x99 and 0xD9, share the name "call";
// AppendArgument tells them apart, since only 0xD9 has its number looked up in the function table.
const char* Mnemonic(uint32_t word) {
  switch (word >> 24) {
    case 0x05: return "popv";
    case 0x07: return "conv";
    case 0x08: return "mul";
    case 0x09: return "div";
    case 0x0A: return "rem";
    case 0x0B: return "mod";
    case 0x0C: return "add";
    case 0x0D: return "sub";
    case 0x0E: return "and";
    case 0x0F: return "or";
    case 0x10: return "xor";
    case 0x11: return "neg";
    case 0x12: return "not";
    case 0x13: return "shl";
    case 0x14: return "shr";
    case 0x15: return "set";
    case 0x45: return "pop";
    case 0x80: return "pushv";
    case 0x84: return "push.i";
    case 0x86: return "dup";
    case 0x99: return "call";
    case 0x9C: return "ret";
    case 0x9D: return "exit";
    case 0x9E: return "popz";
    case 0xB6: return "b";
    case 0xB7: return "bt";
    case 0xB8: return "bf";
    case 0xBA: return "pushenv";
    case 0xBB: return "popenv";
    case 0xC0: return "push";
    case 0xC1: return "push.l";
    case 0xC2: return "push.g";
    case 0xC3: return "push.b";
    case 0xD9: return "call";
    // 0xFF is shared by a family of instructions, which are told apart by the word's 16-bit field
    // in the second switch.
    case 0xFF: break;
    default: return "unknown";
  }
  switch (VM_Field16(word)) {
    case -11: return "pushref";
    case -10: return "isnullish";
    case -9: return "restorearef";
    case -8: return "savearef";
    case -7: return "setstatic";
    case -6: return "isstaticok";
    case -5: return "setowner";
    case -4: return "pushac";
    case -3: return "popaf";
    case -2: return "pushaf";
    case -1: return "chkindex";
    default: return "break";
  }
}

const char* TypeSuffix(uint32_t type) {
  switch (type) {
    case 0: return ".d";
    case 1: return ".f";
    case 2: return ".i";
    case 3: return ".l";
    case 4: return ".b";
    case 5: return ".v";
    case 6: return ".s";
    case 7: return ".ds";
    case 8: return ".~";
    case 9: return ".u";
    case 15: return ".e";
    default: return "";
  }
}

// Gives the number of bytes that follow the word, 0 when its operand bit is clear. Type 7 counts
// as 4 here, unlike in VM_ImmediateSize: its immediate is an index into the watch's strings, and
// without those 4 bytes the listing would take the index for the next instruction.
int32_t ListingImmediateSize(uint32_t word) {
  if ((word & kVMOperandBit) == 0) return 0;
  switch (VM_Type1(word)) {
    case 0: case 3: return 8;
    case 1: case 2: case 4: case 5: case 6: case 7: return 4;
    default: return 0;
  }
}

// The argument comes from the first source that applies: opcode 0x84 carries its value in the
// word, then an immediate if there is one, then the branch distance. An instruction with none of
// these adds no text.
void AppendArgument(std::string* text, uint32_t word, const uint8_t* immediate, int32_t immediateSize, int32_t offset) {
  const uint32_t opcode = word >> 24;
  if (opcode == 0x84) {
    Appendf(text, "%d", VM_Field16(word));
  } else if (immediateSize > 0) {
    uint32_t u = 0;
    // Any immediate has at least 4 bytes, so this read fits for every type. The copies by memcpy
    // matter for the 8-byte types, as the stream is aligned only to 4 bytes.
    memcpy(&u, immediate, 4);
    switch (VM_Type1(word)) {
      case 0: { double d; memcpy(&d, immediate, 8); Appendf(text, "%f", d); break; }
      case 1: { float f; memcpy(&f, immediate, 4); Appendf(text, "%f", static_cast<double>(f)); break; }
      case 2: {
        const int32_t v = static_cast<int32_t>(u);
        // Only opcode 0xD9 with a number below 100000 is looked up as a built-in function; a
        // number without an entry is printed as it is.
        const BuiltinFunctionEntry* entry = opcode == 0xD9 && v < 100000 ? Function_GetEntry(v) : nullptr;
        if (entry != nullptr) Appendf(text, "%s", FunctionRecord_GetName(entry));
        else Appendf(text, "%d", v);
        break;
      }
      case 3: { long long l; memcpy(&l, immediate, 8); Appendf(text, "%lld", l); break; }
      case 4: text->append(u == 1 ? "true" : "false"); break;
      case 5:
        if ((u & 0x20000000u) != 0) {
          // With bit 0x40000000 set the id comes from the instruction word: field 5 means id
          // 100005. Otherwise the low 27 bits of the immediate are the id.
          const int32_t id = (u & 0x40000000u) != 0 ? VM_Field16(word) + 100000 : static_cast<int32_t>(u & 0x07FFFFFFu);
          Appendf(text, "$%s$", Variable_GetName(0, id));
        } else {
          text->append("$unknown$");
        }
        break;
      case 6: {
        const char* game = LoadGame_String(u);
        Appendf(text, "\"%s\"", game != nullptr ? game : "");
        break;
      }
      case 7: {
        // These indices refer to the strings of the watch being listed and not to the game's. With
        // no table set, or an index past its end, the argument is an empty pair of quotes.
        const std::vector<std::string>* table = g_watchStrings;
        Appendf(text, "\"%s\"", table != nullptr && u < table->size() ? (*table)[u].c_str() : "");
        break;
      }
      default: break;
    }
  } else if ((word & 0x20000000u) != 0) {
    // The distance counts 4-byte words from the branch itself: at offset 0x10 a distance of 3
    // shows 0x0000001c.
    Appendf(text, "0x%08x", static_cast<uint32_t>(offset + 4 * VM_BranchOffset(word)));
  }
}

// ---- Objects and pages -------------------------------------------------------------------------

bool IsMethodObject(const QnObjectBase* object) {
  return object->className != nullptr && strcmp(object->className, "[[Method]]") == 0;
}

void WriteMemberValue(IBuffer* b, RValue* value) { Debug_WriteValue(b, value); }

// The map is read again every round: a getter that fn runs may grow it.
template <typename Fn>
void ForEachMember(QnObjectBase* object, Fn fn) {
  for (int32_t i = 0; object != nullptr; ++i) {
    const MemberMap* map = object->members;
    if (map == nullptr || map->entries == nullptr || i >= map->capacity) return;
    // Hash 0 marks a free slot. The walk goes by slot, so members come in table order and not in
    // the order they were created.
    if (map->entries[i].hash == 0 || map->entries[i].value == nullptr) continue;
    fn(static_cast<int32_t>(map->entries[i].key), map->entries[i].value);
  }
}

}  // namespace

// Only the pointer is kept. The caller owns the table and must replace the pointer or set null
// before the table goes away.
void Debug_SetWatchStrings(const std::vector<std::string>* strings) { g_watchStrings = strings; }

// ---- Wire identities ------------------------------------------------------------------------------

uint64_t Debug_ObjectWireId(const QnObjectBase* object) {
  // The low half is the slot plus 1, so that slot 0 differs from no object, and the high half is
  // the creation stamp: slot 4 with stamp 7 gives 0x0000000700000005. An object that holds no
  // table slot answers 0, as null does.
  if (object == nullptr || object->tableSlot < 0) return 0;
  return (static_cast<uint64_t>(object->creationStamp) << 32) | static_cast<uint32_t>(object->tableSlot + 1);
}

QnObjectBase* Debug_ObjectFromWireId(uint64_t id) {
  // An id with a low half of 0 becomes slot -1 and is refused by the range test. The 64-bit type
  // keeps a low half of 0xFFFFFFFF a large positive slot, which fails that test too.
  const int64_t slot = static_cast<int64_t>(id & 0xFFFFFFFFu) - 1;
  if (slot < 0 || slot >= g_GCObjectTable.capacity || g_GCObjectTable.slots == nullptr) return nullptr;
  QnObjectBase* object = g_GCObjectTable.slots[slot];
  // The stamp refuses an id whose object is gone and whose slot another object has taken since;
  // the slot number alone would find the newcomer.
  if (object == nullptr || object->tableSlot != slot || object->creationStamp != static_cast<uint32_t>(id >> 32)) return nullptr;
  return object;
}

// An array is named by the object that owns it, so an array without an owner answers 0 and cannot
// be asked for again.
uint64_t Debug_ArrayWireId(const RefArray* array) {
  return array != nullptr ? Debug_ObjectWireId(array->owner) : 0;
}

RefArray* Debug_ArrayFromWireId(uint64_t id) {
  QnObjectBase* object = Debug_ObjectFromWireId(id);
  if (object == nullptr || object->objectKind != OBJECT_KIND_ARRAY) return nullptr;
  RefArray* array = static_cast<GCArrayThing*>(object)->array;
  // Both links have to agree: the object still holds the array, and the array still names that
  // object as its owner, which is where Debug_ArrayWireId took the id from.
  return array != nullptr && array->owner == object ? array : nullptr;
}

uint64_t Debug_CodeWireAddress(const CCode* code) {
  if (code == nullptr || code->bytecode == nullptr) return 0;
  auto found = g_codeWireIds.find(code);
  if (found == g_codeWireIds.end()) {
    // Pushed before the id is taken, so that the new size is the id: the first code gets 1 and
    // sits at index 0.
    g_codeByWireId.push_back(code);
    found = g_codeWireIds.emplace(code, static_cast<uint32_t>(g_codeByWireId.size())).first;
  }
  // The id fills the upper half and leaves the lower half for a byte offset: id 3 gives
  // 0x0000000300000000, and offset 16 within that code is 0x0000000300000010.
  return static_cast<uint64_t>(found->second) << 32;
}

CCode* Debug_CodeFromWireAddress(uint64_t address, int32_t* offset) {
  const uint64_t id = address >> 32;
  // Refuses 0 and ids not handed out since the last reset. The offset output is written only when
  // the whole address is accepted.
  if (id == 0 || id > g_codeByWireId.size()) return nullptr;
  const CCode* wanted = g_codeByWireId[id - 1];
  CCode* code = nullptr;
  // Only a code object still on the live list is trusted; a freed one is not dereferenced.
  for (CCode* c = g_CodeList; c != nullptr; c = c->next) {
    if (c == wanted) {
      code = c;
      break;
    }
  }
  if (code == nullptr || code->bytecode == nullptr) return nullptr;
  VMBuffer* buffer = code->bytecode;
  std::string why;
  // Bytecode that fails verification answers null before anything is prepared or looked up in it.
  if (!VMBuffer_Verify(buffer, &why)) return nullptr;
  VMBuffer_Prepare(buffer);
  const int64_t at = static_cast<int64_t>(address & 0xFFFFFFFFu);
  // The index map is read with one entry per 4-byte word, so the offset must be a multiple of 4
  // inside the buffer. A negative entry refuses the address.
  if (at >= buffer->length || (at & 3) != 0 || buffer->indexMap == nullptr || buffer->indexMap[at / 4] < 0) return nullptr;
  *offset = static_cast<int32_t>(at);
  return code;
}

// Both containers have to be cleared together, because an id is a value in one and a position in
// the other. Numbering then starts at 1 again, so an address kept from before a reset may name
// different code afterwards.
void Debug_ResetWireIds() {
  g_codeWireIds.clear();
  g_codeByWireId.clear();
}

// Adds up both containers, so each code object counts twice and 0 means that neither holds
// anything.
int32_t Debug_WireIdCount() { return static_cast<int32_t>(g_codeWireIds.size() + g_codeByWireId.size()); }

// ---- Value encodings --------------------------------------------------------------------------------

void Debug_WriteValue(IBuffer* b, const RValue* value) {
  // The kind goes out as stored, flag bits included, while the payload is chosen with its top 4
  // bits masked off. A kind without a case below has no payload, so the reader works out the
  // length from the kind.
  Debug_WriteU32(b, value->kind);
  switch (value->kind & 0x0FFFFFFFu) {
    case VALUE_REAL:
    case VALUE_BOOL:
      Debug_WriteF64(b, value->val);
      break;
    case VALUE_STRING:
      Debug_WriteString(b, (value->kind & kValueKindMask) == VALUE_STRING && value->pRefString != nullptr
                               ? value->pRefString->text
                               : nullptr);
      break;
    case VALUE_ARRAY:
      Debug_WriteU64(b, Debug_ArrayWireId(value->pRefArray));
      break;
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      Debug_WriteU64(b, static_cast<uint64_t>(value->v64));
      break;
    case VALUE_OBJECT:
      // The object's kind follows its id, so the reader can tell what it is without asking again.
      // A null object sends 0 for both and keeps the same length.
      Debug_WriteU64(b, Debug_ObjectWireId(value->pObj));
      Debug_WriteS32(b, value->pObj != nullptr ? value->pObj->objectKind : 0);
      break;
    case VALUE_INT32:
      Debug_WriteS32(b, value->v32);
      break;
    default:
      break;
  }
}

int32_t Debug_WritePage(IBuffer* b, int32_t total, int32_t* start) {
  Debug_WriteU32(b, static_cast<uint32_t>(total));
  int32_t count;
  // A negative start asks for the whole container. It is granted only if the total fits in one
  // page; otherwise the count is 0 and the reader, who has the total, can ask page by page. The
  // start is set to 0 because callers index from it.
  if (*start < 0) {
    *start = 0;
    count = total <= kDebugPageLimit ? total : 0;
  } else {
    // A page ends at the total or at the limit, whichever comes first: with a total of limit + 5,
    // start 0 gives the limit and a start at the limit gives 5.
    count = total - *start;
    if (count > kDebugPageLimit) count = kDebugPageLimit;
  }
  Debug_WriteU32(b, static_cast<uint32_t>(count));
  return count;
}

void Debug_WriteDsPage(IBuffer* b, uint32_t kind, uint32_t index, int32_t start) {
  // Each case writes its page and returns. Breaking out means that the index names no container
  // and leads to the marker at the end, while an unknown kind writes nothing.
  const auto idx = static_cast<int32_t>(index);
  switch (kind) {
    case kDsList: {
      CDS_List* list = g_DsLists.Get(idx);
      if (list == nullptr) break;
      const int32_t count = Debug_WritePage(b, list->Size(), &start);
      for (int32_t i = 0; i < count; ++i) Debug_WriteValue(b, list->GetItem(start + i));
      return;
    }
    case kDsMap: {
      CDS_Map* map = g_DsMaps.Get(idx);
      if (map == nullptr) break;
      // Held from reading the size to the end of the walk, so the count sent and the entries after
      // it are taken under one lock.
      DsLock lock;
      const int32_t size = map->Size();
      const int32_t count = Debug_WritePage(b, size, &start);
      int32_t at = 0;
      int32_t written = 0;
      // The map is walked from its beginning for each page: at counts the entries passed, written
      // those sent. With start 2 and count 3, the entries 2, 3 and 4 go out, each as key and
      // value.
      map->ForEach([&](DsMapEntry* entry) {
        if (at++ < start || written >= count) return;
        Debug_WriteValue(b, &entry->key);
        Debug_WriteValue(b, &entry->value);
        ++written;
      });
      for (; written < count; ++written) {
        if (g_DebugConsole != nullptr) {
          g_DebugConsole->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", size, start, count);
        }
      }
      return;
    }
    case kDsStack: {
      CDS_Stack* stack = g_DsStacks.Get(idx);
      if (stack == nullptr) break;
      const int32_t size = stack->Size();
      const int32_t count = Debug_WritePage(b, size, &start);
      // Position 0 is the top of the stack: with 5 items, start 0 begins at Item(4) and start 2 at
      // Item(2).
      for (int32_t i = 0; i < count; ++i) Debug_WriteValue(b, stack->Item(size - 1 - start - i));
      return;
    }
    case kDsQueue: {
      CDS_Queue* queue = g_DsQueues.Get(idx);
      if (queue == nullptr) break;
      const int32_t count = Debug_WritePage(b, queue->Size(), &start);
      for (int32_t i = 0; i < count; ++i) Debug_WriteValue(b, queue->Item(start + i));
      return;
    }
    case kDsPriority: {
      CDS_Priority* priority = g_DsPriorities.Get(idx);
      if (priority == nullptr) break;
      const int32_t count = Debug_WritePage(b, priority->Size(), &start);
      for (int32_t i = 0; i < count; ++i) {
        // Value and priority alternate. The value keeps its kind, while the priority is converted
        // to a real and sent without a kind.
        Debug_WriteValue(b, priority->Value(start + i));
        Debug_WriteF64(b, RValue_ToReal(priority->Priority(start + i)));
      }
      return;
    }
    case kDsGrid: {
      CDS_Grid* grid = g_DsGrids.Get(idx);
      if (grid == nullptr) break;
      const int32_t width = grid->Width();
      const int32_t height = grid->Height();
      Debug_WriteU32(b, static_cast<uint32_t>(width));
      Debug_WriteU32(b, static_cast<uint32_t>(height));
      int32_t first = 0;
      int32_t columns = 0;
      // Grids page by column, not by item. A negative start asks for all columns and gets them
      // only within the cell limit; any other start names one column, and one at or past the width
      // gives none. Width and height are sent in each case, so the reader can go on by column.
      if (start < 0) {
        // Widened before multiplying: 100000 by 100000 cells make 10,000,000,000, which does not
        // fit in 32 bits.
        columns = static_cast<int64_t>(width) * height <= kDebugGridCellLimit ? width : 0;
      } else if (start < width) {
        first = start;
        columns = 1;
      }
      Debug_WriteU32(b, static_cast<uint32_t>(columns));
      for (int32_t x = first; x < first + columns; ++x) {
        // Cells go down each column in turn, so cell (x, y) is item (x - first) * height + y of
        // the page.
        for (int32_t y = 0; y < height; ++y) Debug_WriteValue(b, grid->Cell(x, y));
      }
      return;
    }
    default:
      return;
  }
  // Takes the place of the counts, so the reader can tell a container that does not exist from an
  // empty one.
  Debug_WriteU32(b, kDebugMissing);
}

// Lists the object's own members and then those of its prototypes. Nothing is filtered by name, so
// a member hidden by a nearer one of the same name is still listed, after it.
void Debug_WriteStructMembers(IBuffer* b, QnObjectBase* object, bool wanted) {
  // Reserved before the early return, so the reply holds a count field whether or not members are
  // wanted.
  const int32_t at = Debug_ReserveCount(b);
  if (!wanted || object == nullptr) return;
  uint32_t count = 0;
  // A native property is read out as a script reads it, its getter running on the object shown
  // (wherever in the chain the property sits); the getter may allocate, so the object is a root.
  GCRootScope root(object);
  for (QnObjectBase* o = object; o != nullptr; o = o->prototype) {
    // Both shared roots (of constructed and of plain structs) hold only what every struct has.
    if (o == g_StructPrototype || o == g_PlainStructRoot || IsMethodObject(o)) continue;
    ForEachMember(o, [&](int32_t id, RValue* value) {
      if ((value->kind & kValueKindMask) == VALUE_UNSET) return;
      Debug_WriteString(b, Variable_GetName(0, id));
      if (RValue_Kind(value) == VALUE_OBJECT && value->pObj != nullptr &&
          value->pObj->objectKind == OBJECT_KIND_PROPERTY) {
        RValue read;
        RValue_InitUndefined(&read);
        Array_GetElement(&read, value, object, kWholeValueIndex, false, false);
        WriteMemberValue(b, &read);
        // The value read through the getter belongs to this function and is released once it is
        // written.
        RValue_Free(&read);
      } else {
        WriteMemberValue(b, value);
      }
      ++count;
    });
  }
  Debug_PatchCount(b, at, count);
}

// The six numbers carry no labels, so the reader depends on this order. The out-parameters for the
// highest index and the slots are required by the calls and then ignored.
void Debug_WriteDsCounts(IBuffer* b) {
  int32_t highest = 0;
  int32_t slots = 0;
  Debug_WriteU32(b, static_cast<uint32_t>(DS_GetListUsage(&highest, &slots)));
  Debug_WriteU32(b, static_cast<uint32_t>(DS_GetStackUsage(&highest, &slots)));
  Debug_WriteU32(b, static_cast<uint32_t>(DS_GetMapUsage(&highest, &slots)));
  Debug_WriteU32(b, static_cast<uint32_t>(DS_GetQueueUsage(&highest, &slots)));
  Debug_WriteU32(b, static_cast<uint32_t>(DS_GetPriorityUsage(&highest, &slots)));
  Debug_WriteU32(b, static_cast<uint32_t>(DS_GetGridUsage(&highest, &slots)));
}

// Finds the address of the stored value and replaces it at the end; a grid does its own storing
// and returns early. Positions count as Debug_WriteDsPage sends them, so one read from a page can
// be written back while the container is unchanged. Only grids use the row. False means an unknown
// kind, no such container or a position out of range.
bool Debug_SetDataStructureElement(uint32_t kind, uint32_t index, uint32_t position, uint32_t row, const RValue* value) {
  const auto idx = static_cast<int32_t>(index);
  // Widened so that a position above 2147483647 stays positive and fails the size tests, instead
  // of turning negative and passing them.
  const int64_t pos = position;
  RValue* slot = nullptr;
  switch (kind) {
    case kDsList: {
      CDS_List* list = g_DsLists.Get(idx);
      if (list == nullptr || pos >= list->Size()) return false;
      slot = list->GetItem(static_cast<int32_t>(pos));
      break;
    }
    case kDsMap: {
      CDS_Map* map = g_DsMaps.Get(idx);
      if (map == nullptr || pos >= map->Size()) return false;
      DsLock lock;
      int64_t at = 0;
      map->ForEach([&](DsMapEntry* entry) {
        // Counts entries in the same walk that the map page uses. Only the value can be replaced;
        // the key stays.
        if (at++ == pos) slot = &entry->value;
      });
      break;
    }
    case kDsStack: {
      CDS_Stack* stack = g_DsStacks.Get(idx);
      if (stack == nullptr || pos >= stack->Size()) return false;
      // Turned round as in the stack page, so position 0 is the top.
      slot = stack->Item(stack->Size() - 1 - static_cast<int32_t>(pos));
      break;
    }
    case kDsQueue: {
      CDS_Queue* queue = g_DsQueues.Get(idx);
      if (queue == nullptr || pos >= queue->Size()) return false;
      slot = queue->Item(static_cast<int32_t>(pos));
      break;
    }
    case kDsPriority: {
      CDS_Priority* priority = g_DsPriorities.Get(idx);
      if (priority == nullptr || pos >= priority->Size()) return false;
      slot = priority->Value(static_cast<int32_t>(pos));
      break;
    }
    case kDsGrid: {
      CDS_Grid* grid = g_DsGrids.Get(idx);
      if (grid == nullptr || pos >= grid->Width() || static_cast<int64_t>(row) >= grid->Height()) return false;
      grid->StoreCell(grid->Cell(static_cast<int32_t>(pos), static_cast<int32_t>(row)), value);
      return true;
    }
    default:
      return false;
  }
  if (slot == nullptr) return false;
  RValue copy;
  // The copy is made before the slot is freed, because the new value may share its data with the
  // old one, and freeing first could release it. The bits then move into the slot, which takes
  // over the copy's reference, so the copy is not freed.
  RValue_CopyConstruct(&copy, value);
  RValue_Free(slot);
  RValue_CopyBits(slot, &copy);
  return true;
}

// ---- Game-data dump --------------------------------------------------------------------------------

namespace {

// Code goes out in list order with its index. Object, room and timeline records repeat that index
// next to a wire address, which lets the reader join them with these names.
void WriteCodeList(IBuffer* b) {
  Debug_WriteU32(b, kTagCode);
  const int32_t at = Debug_ReserveCount(b);
  uint32_t count = 0;
  for (const CCode* code = g_CodeList; code != nullptr; code = code->next) {
    Debug_WriteU32(b, static_cast<uint32_t>(code->index));
    Debug_WriteString(b, code->name);
    ++count;
  }
  Debug_PatchCount(b, at, count);
  if (g_DebugConsole != nullptr) g_DebugConsole->Output("%d code buffers added (%d)\n", static_cast<int32_t>(count), b->position);
}

void WriteScripts(IBuffer* b) {
  Debug_WriteU32(b, kTagScripts);
  const int32_t count = Script_GetCount();
  Debug_WriteU32(b, static_cast<uint32_t>(count < 0 ? 0 : count));
  for (int32_t i = 0; i < count; ++i) {
    const CScript* script = Script_GetByIndex(i);
    // An unused slot still gets a record, so that a record's position in the list remains the
    // script's index.
    if (script == nullptr) {
      Debug_WriteU32(b, kDebugMissing);
      Debug_WriteString(b, "<unused>");
      continue;
    }
    const CCode* code = script->code;
    if (code != nullptr) {
      const uint64_t address = Debug_CodeWireAddress(code);
      // The top bit is dropped, so an index of -1 goes out as 0x7FFFFFFF.
      Debug_WriteU32(b, static_cast<uint32_t>(code->index) & 0x7FFFFFFFu);
      Debug_WriteU64(b, address);
      // The second address is the entry point, the bytecode's start offset added to the lower
      // half: id 2 with start 32 gives 0x0000000200000020. Code without bytecode sends 0 for both
      // addresses.
      const int32_t entry = code->bytecode != nullptr ? code->bytecode->start : 0;
      Debug_WriteU64(b, address != 0 ? address + static_cast<uint32_t>(entry) : 0);
    } else {
      // Replaces the index and both addresses, so the name follows the marker directly.
      Debug_WriteU32(b, kDebugMissing);
    }
    Debug_WriteString(b, script->name);
  }
}

// Sends two lists: function names, where the position is the function's number, and variable
// names, each with its id because unused slots are skipped.
void WriteFunctions(IBuffer* b) {
  Debug_WriteU32(b, kTagFunctions);
  const int32_t functions = Function_GetCount();
  Debug_WriteU32(b, static_cast<uint32_t>(functions));
  for (int32_t i = 0; i < functions; ++i) Debug_WriteString(b, FunctionRecord_GetName(Function_GetEntry(i)));
  const int32_t at = Debug_ReserveCount(b);
  const int32_t names = Variable_NameCount();
  uint32_t count = 0;
  for (int32_t slot = 0; slot < names; ++slot) {
    const char* name = Variable_GetName(0, kFirstUserVariableId + slot);
    if (name == nullptr || strcmp(name, "<unknown variable>") == 0) continue;
    Debug_WriteS32(b, kFirstUserVariableId + slot);
    Debug_WriteString(b, name);
    ++count;
  }
  Debug_PatchCount(b, at, count);
  // Ids below this one count as known to the debugger. WriteVariableId and Debug_WriteGlobals
  // compare with it to decide whether a name must go along with a value; a variable named after
  // the dump lies at or above it.
  g_Debugger.firstUnknownId = static_cast<uint64_t>(kFirstUserVariableId) + static_cast<uint64_t>(names);
}

// Every object record holds one event list for each of the types 0 to 14, empty ones included, so
// the reader knows the type by position. An event of type 15 or above is not sent.
constexpr int32_t kDumpEventTypes = 15;

// Asking for the address gives the code its wire id on first use, so writing a reference also
// makes that code addressable.
void WriteCodeRef(IBuffer* b, const CCode* code) {
  Debug_WriteU32(b, static_cast<uint32_t>(code->index));
  Debug_WriteU64(b, Debug_CodeWireAddress(code));
}

void WriteObjects(IBuffer* b) {
  Debug_WriteU32(b, kTagObjects);
  const int32_t at = Debug_ReserveCount(b);
  uint32_t count = 0;
  Object_ForEach([&](CObject* object) {
    Debug_WriteU32(b, static_cast<uint32_t>(object->objectIndex));
    Debug_WriteU32(b, object->flags);
    Debug_WriteU32(b, static_cast<uint32_t>(object->spriteIndex));
    Debug_WriteU32(b, static_cast<uint32_t>(object->maskIndex));
    Debug_WriteU32(b, static_cast<uint32_t>(object->depth));
    Debug_WriteU32(b, static_cast<uint32_t>(object->parentIndex));
    Debug_WriteString(b, object->name);
    for (int32_t type = 0; type < kDumpEventTypes; ++type) {
      const int32_t eventsAt = Debug_ReserveCount(b);
      uint32_t events = 0;
      const ObjectEventMap& map = object->events;
      for (int32_t i = 0; map.entries != nullptr && i < map.capacity; ++i) {
        // The map is not grouped by type, so it is scanned once per type; a hash of 0 marks a free
        // slot. Events without code are passed over and not counted.
        if (map.entries[i].hash == 0 || ObjectEvent_Type(map.entries[i].key) != type) continue;
        const CEvent* event = map.entries[i].value;
        if (event == nullptr || event->code == nullptr) continue;
        Debug_WriteU32(b, static_cast<uint32_t>(ObjectEvent_Subtype(map.entries[i].key)));
        WriteCodeRef(b, event->code);
        Debug_WriteString(b, event->code->name);
        ++events;
      }
      Debug_PatchCount(b, eventsAt, events);
    }
    ++count;
  });
  Debug_PatchCount(b, at, count);
}

// Answers the number of instance names used, where the UI-layer names continue.
uint32_t WriteRoomCode(IBuffer* b) {
  Debug_WriteU32(b, kTagRoomCode);
  // The game's rooms as defined, whichever of them have been entered: the tool names every room
  // from the start, and a room left behind keeps its name.
  const int32_t rooms = Room_Count();
  Debug_WriteU32(b, static_cast<uint32_t>(rooms < 0 ? 0 : rooms));
  uint32_t nameIndex = 0;
  for (int32_t r = 0; r < rooms; ++r) {
    const CRoom* room = Room_Get(r);
    // A gap has the shape of a room without any code: an empty name, the marker and no instances.
    // It keeps later rooms at their own index.
    if (room == nullptr) {
      Debug_WriteString(b, "");
      Debug_WriteU32(b, kDebugMissing);
      Debug_WriteU32(b, 0);
      continue;
    }
    Debug_WriteString(b, Room_Name(r));
    // With creation code an index and an address follow; without it the marker stands for both, so
    // the reader must test the first word before reading on.
    if (room->creationCode != nullptr) WriteCodeRef(b, room->creationCode);
    else Debug_WriteU32(b, kDebugMissing);
    const int32_t at = Debug_ReserveCount(b);
    uint32_t count = 0;
    if (room->records != nullptr) {
      for (const RoomInstanceDefinition& def : *room->records) {
        if (def.objectIndex < 0 || def.creationCode == nullptr) continue;
        WriteCodeRef(b, def.creationCode);
        // The name index runs on across all rooms and moves only for instances that have creation
        // code. Writing one more or one fewer instance would shift each later name, those of the
        // UI layers included.
        Debug_WriteString(b, DebugSymbols_InstText(nameIndex++));
        Debug_WriteU32(b, static_cast<uint32_t>(def.objectIndex));
        ++count;
      }
    }
    Debug_PatchCount(b, at, count);
  }
  return nameIndex;
}

void WriteTimelines(IBuffer* b) {
  Debug_WriteU32(b, kTagTimelines);
  const int32_t count = TimeLine_GetCount();
  Debug_WriteU32(b, static_cast<uint32_t>(count < 0 ? 0 : count));
  for (int32_t t = 0; t < count; ++t) {
    const CTimeLine* timeline = TimeLine_Get(t);
    // An unused timeline is written as a name and no moments, so that a record's position stays
    // the timeline's index.
    if (timeline == nullptr) {
      Debug_WriteString(b, "Unused");
      Debug_WriteU32(b, 0);
      continue;
    }
    Debug_WriteString(b, TimeLine_GetName(t));
    const int32_t at = Debug_ReserveCount(b);
    uint32_t moments = 0;
    for (int32_t m = 0; m < timeline->GetMomentCount(); ++m) {
      const TimeLineMoment* moment = timeline->GetMoment(m);
      // A moment without code has nothing to point at and is left out. The rest carry their step,
      // so gaps between them do not matter.
      if (moment == nullptr || moment->event == nullptr || moment->event->code == nullptr) continue;
      Debug_WriteU32(b, static_cast<uint32_t>(moment->step));
      WriteCodeRef(b, moment->event->code);
      ++moments;
    }
    Debug_PatchCount(b, at, moments);
  }
}

}  // namespace

// Answers a new buffer that the caller owns. Three header words come first, then the version block
// and the sections in a fixed order.
IBuffer* Debug_BuildGameData() {
  auto* b = new Buffer_Standard(kDebugReplyInitialBytes, eBuffer_Grow, 1);
  Debug_WriteU32(b, kDebugSignature);
  // Holds the place of the reply's total length, which is known only when the last section is
  // written.
  Debug_WriteU32(b, 0);
  Debug_WriteU32(b, kDbgGameData);
  Debug_WriteU32(b, kTagVersion);
  Debug_WriteU32(b, kDebugProtocolVersion);
  Debug_WriteU32(b, kPlatformCode);
  WriteCodeList(b);
  WriteObjects(b);
  WriteScripts(b);
  WriteFunctions(b);
  // The instance names of UI layers follow those of the rooms in the debug symbols.
  const uint32_t namesUsed = WriteRoomCode(b);
  Debug_WriteU32(b, kTagUICode);
  UILayer_WriteCreationCodeTable(b, namesUsed);
  WriteTimelines(b);
  // Byte 4 is the second header word, right after the signature. The length includes the header
  // itself.
  Debug_PatchCount(b, 4, static_cast<uint32_t>(b->position));
  return b;
}

// ---- Source lines -----------------------------------------------------------------------------------

const DebugLineEntry* Debug_FindLineEntry(const DebugLineEntry* table, int32_t count, int32_t offset) {
  // The table has to be sorted by offset. The answer is the last entry at or before the offset:
  // with entries at 0, 8 and 20, offset 12 gives the one at 8. An offset before the first entry
  // gives null.
  if (table == nullptr || count <= 0 || table[0].offset > offset) return nullptr;
  int32_t lo = 0;
  int32_t hi = count - 1;
  while (lo < hi) {
    // Rounded up so that the range shrinks each time: with lo 0 and hi 1 the middle is 1. Rounding
    // down would give 0, and lo = mid would then repeat forever.
    const int32_t mid = lo + (hi - lo + 1) / 2;
    if (table[mid].offset <= offset) lo = mid;
    else hi = mid - 1;
  }
  return &table[lo];
}

int32_t Debug_GetSourceLine(const DebugLineEntry* entry, const char* source, std::string* file) {
  if (entry == nullptr || source == nullptr) return -1;
  const std::vector<DebugLineRecord>& records = LineMapOf(source);
  const int32_t position = entry->position;
  // Records but the closing one each start a line; find the last that starts at or before it.
  int32_t lo = 0;
  // Leaves the closing record out of the search. With records at 0, 1 and 3, position 2 is
  // searched among the first two and finds the one at 1.
  int32_t hi = static_cast<int32_t>(records.size()) - 2;
  // A position equal to the text's length is still accepted and belongs to the last line. When -1
  // is answered, the file output is left as it was.
  if (hi < 0 || position < records[0].first || position >= records.back().first + 1) return -1;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo + 1) / 2;
    if (records[mid].first <= position) lo = mid;
    else hi = mid - 1;
  }
  if (file != nullptr) *file = records[lo].file;
  return records[lo].line;
}

const char* Debug_GetSourceLineText(const DebugLineEntry* entry, const char* source) {
  // One buffer serves all calls, so the text is good only until the next call; a caller that keeps
  // it must copy it.
  static char s_line[kLineTextBytes];
  if (entry == nullptr || source == nullptr) return "<unknown source line>";
  const char* p = source;
  // The position counts characters, so the text is walked from its start by sequence length;
  // adding the position to the pointer would land too early after any multi-byte character.
  for (int32_t i = 0; i < entry->position && *p != '\0'; ++i) {
    const int32_t n = Utf8SequenceBytes(static_cast<uint8_t>(*p));
    if (p[n] == '\0') break;  // stay on the last character of a shorter text
    p += n;
  }
  // Stepping back by bytes is enough here, because in UTF-8 a line feed byte does not occur inside
  // a longer sequence.
  const char* begin = p;
  while (begin > source && begin[-1] != '\n') --begin;
  size_t n = 0;
  while (begin[n] != '\0' && begin[n] != '\n' && n < sizeof s_line - 1) ++n;
  memcpy(s_line, begin, n);
  s_line[n] = '\0';
  return s_line;
}

// ---- Listing -----------------------------------------------------------------------------------------

int32_t VM_ImmediateSize(uint32_t dataType) {
  // Looks at the data type alone, so the caller has to know already that the instruction carries
  // an immediate.
  switch (dataType) {
    case 0: case 3: return 8;
    case 1: case 2: case 4: case 5: case 6: return 4;
    default: return 0;
  }
}

int32_t Debug_ListInstruction(const uint8_t* code, int32_t length, int32_t offset, tagIConsole* console) {
  // Answering the full length for null code or for an offset without a whole word ends the loop in
  // Debug_ListCode.
  if (code == nullptr || offset < 0 || offset + 4 > length) return length;
  uint32_t word;
  memcpy(&word, code + offset, 4);
  int32_t immediateSize = ListingImmediateSize(word);
  // An immediate cut off by the end of the code counts as absent, so that neither the hex bytes
  // nor the argument is read past the end.
  if (offset + 4 + immediateSize > length) immediateSize = 0;
  std::string text;
  Appendf(&text, "[%08x] %08x : ", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(code + offset)),
          static_cast<uint32_t>(offset));
  for (int32_t i = 0; i < 4 + immediateSize; ++i) Appendf(&text, "%02x", code[offset + i]);
  // The prefix takes 22 characters and a lone word 8 more, so 6 blanks follow. With a 4-byte
  // immediate the text is already at 38, and none are added.
  PadTo(&text, 0, kListingNameColumn);
  text.append(Mnemonic(word));
  // These two bits of the opcode decide the suffixes. "add" (0x0C) has neither and shows both
  // operand types, "push" (0xC0) has only bit 31 and shows one, and "b" (0xB6) has both and shows
  // none.
  const bool bit31 = (word & 0x80000000u) != 0;
  const bool bit29 = (word & 0x20000000u) != 0;
  if (bit31 && !bit29) {
    text.append(TypeSuffix(VM_Type1(word)));
  } else if (!bit31 && !bit29) {
    text.append(TypeSuffix(VM_Type1(word)));
    text.append(TypeSuffix(VM_Type2(word)));
  }
  PadTo(&text, 0, kListingArgColumn);
  AppendArgument(&text, word, code + offset + 4, immediateSize, offset);
  text.push_back('\n');
  if (console != nullptr) console->Output("%s", text.c_str());
  return offset + 4 + immediateSize;
}

void Debug_ListCode(const uint8_t* code, int32_t length, tagIConsole* console) {
  // The loop ends because each call moves on by at least 4 bytes or answers the length.
  for (int32_t offset = 0; offset < length;) offset = Debug_ListInstruction(code, length, offset, console);
}

// ---- Instances and globals ----------------------------------------------------------------------------

namespace {

// Must equal the number of words written for a real body, 3 + 6 + 9, because the fields after the
// block are found by position. A field added below has to be counted here.
constexpr int32_t kPhysicsRecordWords = 18;
constexpr uint32_t kDefaultSpritePlaybackSpeed = 1;
constexpr int32_t kUiLayerFlag = 1;
constexpr int32_t kSecondSpace = 2;

void WriteVariableId(IBuffer* b, int32_t id) {
  // A variable known from the dump goes out as its id alone, any other as -1 followed by its name.
  // While firstUnknownId is 0 every variable is named.
  if (g_Debugger.firstUnknownId != 0 && static_cast<uint64_t>(id) < g_Debugger.firstUnknownId) {
    Debug_WriteS32(b, id);
  } else {
    Debug_WriteS32(b, -1);
    Debug_WriteString(b, Variable_GetName(0, id));
  }
}

// The rigid-body block of an instance record, in room units as the phy_* variables read them.
// Without a body every word is 0; the values that need the world's scale are 0 without a world,
// as those variables then read undefined.
void Debug_WritePhysicsFields(IBuffer* b, const CInstance* inst) {
  const CPhysicsObject* object = inst->physics_body;
  const b2Body* body = object != nullptr ? object->body : nullptr;
  if (body == nullptr) {
    for (int32_t i = 0; i < kPhysicsRecordWords; ++i) Debug_WriteU32(b, 0);
    return;
  }
  const CPhysicsWorld* world = Physics_CurrentWorld();
  const bool scaled = world != nullptr && world->scale > 0.0f;
  // Both lambdas below test scaled before dividing, so the 1 is not used as a real scale.
  const float s = scaled ? world->scale : 1.0f;
  const float fps = static_cast<float>(GameSpeed_GetFPS());
  // The scale is metres per room unit: at scale 0.1, 5 metres are 50 units.
  const auto roomUnits = [&](float metres) { return scaled ? metres / s : 0.0f; };
  // Converts to room units and then to one frame: 6 metres per second at scale 0.1 and 60 frames
  // per second is 1 unit per step. A frame rate of 0 gives 0 instead of a division by zero.
  const auto perStep = [&](float metresPerSecond) { return scaled && fps > 0.0f ? metresPerSecond / s / fps : 0.0f; };
  const b2Vec2 velocity = body->GetLinearVelocity();
  const b2Vec2 position = body->GetPosition();
  const b2Vec2 centre = body->GetWorldCenter();
  Debug_WriteU32(b, body->IsEnabled() ? 1 : 0);
  Debug_WriteU32(b, body->IsFixedRotation() ? 1 : 0);
  Debug_WriteF32(b, body->GetAngularVelocity() * kPhysicsRadToDeg);
  for (float f : {roomUnits(velocity.x), roomUnits(velocity.y), perStep(velocity.x), perStep(velocity.y),
                  roomUnits(position.x), roomUnits(position.y)}) {
    Debug_WriteF32(b, f);
  }
  Debug_WriteF32(b, body->GetAngle() * kPhysicsRadToDeg);
  Debug_WriteU32(b, body->IsBullet() ? 1 : 0);
  Debug_WriteF32(b, roomUnits(centre.x));
  Debug_WriteF32(b, roomUnits(centre.y));
  Debug_WriteU32(b, body->GetType() == b2_dynamicBody ? 1 : 0);
  Debug_WriteU32(b, body->GetType() == b2_kinematicBody ? 1 : 0);
  // About the body's origin: the centre-of-mass inertia moved by mass × distance².
  Debug_WriteF32(b, body->GetInertia());
  Debug_WriteF32(b, body->GetMass());
  // The last word says whether the body sleeps, so it is the inverse of IsAwake.
  Debug_WriteU32(b, body->IsAwake() ? 0 : 1);
}

}  // namespace

// Lists only the instance's own members, without its prototypes, and runs no getters: a property
// is written as the object it is stored as.
void Debug_WriteInstanceVariables(IBuffer* b, CInstance* instance) {
  const int32_t at = Debug_ReserveCount(b);
  uint32_t count = 0;
  ForEachMember(instance, [&](int32_t id, RValue* value) {
    if ((value->kind & kValueKindMask) == VALUE_UNSET) return;
    WriteVariableId(b, id);
    Debug_WriteValue(b, value);
    ++count;
  });
  Debug_PatchCount(b, at, count);
}

void Debug_WriteInstance(IBuffer* b, CInstance* inst) {
  // The record has no field names, so the reader goes by order. A part the instance lacks must
  // still write its words, or everything after it would be read from the wrong place.
  Debug_WriteU32(b, static_cast<uint32_t>(inst->id));
  Debug_WriteU32(b, static_cast<uint32_t>(inst->object_index));
  for (float f : {inst->x, inst->y, inst->direction, inst->friction, inst->gravity, inst->gravity_direction, inst->hspeed,
                  inst->vspeed, inst->speed, inst->xprevious, inst->yprevious}) {
    Debug_WriteF32(b, f);
  }
  Debug_WriteU32(b, static_cast<uint32_t>(inst->sprite_index));
  Debug_WriteF32(b, inst->image_alpha);
  Debug_WriteF32(b, inst->image_angle);
  Debug_WriteU32(b, inst->image_blend);
  Debug_WriteF32(b, inst->image_speed);
  // Sprites carry no playback speed of their own here: every one plays at one image per frame.
  Debug_WriteU32(b, kDefaultSpritePlaybackSpeed);
  Debug_WriteF32(b, inst->image_index);
  Debug_WriteF32(b, inst->image_xscale);
  Debug_WriteF32(b, inst->image_yscale);
  for (int32_t alarm : inst->alarm) Debug_WriteU32(b, static_cast<uint32_t>(alarm));
  // One state object serves the path fields here and the timeline fields further down. It may be
  // null, so each read has a fallback, such as scale 1 for the path and -1 for the timeline's
  // speed and position.
  const PathTimelineState* state = inst->path_state;
  Debug_WriteU32(b, state != nullptr ? static_cast<uint32_t>(state->path_index) : kDebugMissing);
  Debug_WriteF32(b, state != nullptr ? state->path_position : 0.0f);
  Debug_WriteF32(b, state != nullptr ? state->path_positionprevious : 0.0f);
  Debug_WriteU32(b, state != nullptr ? static_cast<uint32_t>(state->path_endaction) : 0);
  Debug_WriteF32(b, state != nullptr ? state->path_scale : 1.0f);
  Debug_WriteF32(b, state != nullptr ? state->path_speed : 0.0f);
  Debug_WriteF32(b, state != nullptr ? state->path_orientation : 0.0f);
  Debug_WriteF32(b, inst->xstart);
  Debug_WriteF32(b, inst->ystart);
  Debug_WriteU32(b, (inst->instFlags & kInstancePersistent) != 0 ? 1 : 0);
  Debug_WriteF32(b, inst->depth);
  Debug_WriteU32(b, (inst->instFlags & kInstanceVisible) != 0 ? 1 : 0);
  Debug_WriteS32(b, inst->mask_index);
  Debug_WriteU32(b, (inst->instFlags & kInstanceSolid) != 0 ? 1 : 0);
  // Called before the bounding box is read, so the edges sent are those the instance holds after
  // this step.
  inst->PrepareCollision(true);
  for (float f : {inst->bbox_top, inst->bbox_bottom, inst->bbox_left, inst->bbox_right}) Debug_WriteF32(b, f);
  const CSprite* sprite = Sprite_Get(inst->sprite_index);
  // Size and origin are scaled with their sign: a sprite 32 wide at an image_xscale of -1 gives
  // -32. Without a sprite all four are 0.
  Debug_WriteF32(b, sprite != nullptr ? static_cast<float>(sprite->width) * inst->image_xscale : 0.0f);
  Debug_WriteF32(b, sprite != nullptr ? static_cast<float>(sprite->height) * inst->image_yscale : 0.0f);
  Debug_WriteF32(b, sprite != nullptr ? static_cast<float>(sprite->originX) * inst->image_xscale : 0.0f);
  Debug_WriteF32(b, sprite != nullptr ? static_cast<float>(sprite->originY) * inst->image_yscale : 0.0f);
  Debug_WritePhysicsFields(b, inst);
  Debug_WriteU32(b, state != nullptr ? static_cast<uint32_t>(state->timeline_index) : kDebugMissing);
  Debug_WriteU32(b, (inst->instFlags & kInstanceTimelineRunning) != 0 ? 1 : 0);
  Debug_WriteF32(b, state != nullptr ? state->timeline_speed : -1.0f);
  Debug_WriteF32(b, state != nullptr ? state->timeline_position : -1.0f);
  Debug_WriteU32(b, (inst->instFlags & kInstanceTimelineLoops) != 0 ? 1 : 0);
  RValue value;
  RValue_InitReal(&value, static_cast<double>(inst->layer));
  Debug_WriteValue(b, &value);
  if (inst->sequence_instance != nullptr) {
    // Filled in by hand to lend the pointer to the writer. No reference is taken, so the value is
    // not freed afterwards.
    value.kind = VALUE_OBJECT;
    value.flags = 0;
    value.pObj = inst->sequence_instance;
  } else {
    RValue_InitReal(&value, -1.0);
  }
  Debug_WriteValue(b, &value);
  const bool onUi = (inst->instFlags & kInstanceSpace1) != 0;
  Debug_WriteU32(b, onUi ? 1 : 0);
  // The second space wins: 2 if its flag is set, otherwise 1 for an instance on the UI and 0 for
  // one in the room. The word before it looks at the first flag alone.
  Debug_WriteU32(b, (inst->instFlags & kInstanceSpace2) != 0 ? kSecondSpace : (onUi ? kUiLayerFlag : 0));
  Debug_WriteInstanceVariables(b, inst);
}

void Debug_WriteInstanceList(IBuffer* b, bool wanted) {
  const int32_t at = Debug_ReserveCount(b);
  if (!wanted || CurrentRoom == nullptr) return;
  uint32_t count = 0;
  for (CInstance* inst = CurrentRoom->activeFirst; inst != nullptr; inst = inst->next_active) {
    // An instance marked as not live can still be linked into the active list; it is neither
    // written nor counted.
    if ((inst->instFlags & kInstanceNotLive) != 0) continue;
    Debug_WriteU32(b, static_cast<uint32_t>(inst->id));
    Debug_WriteU32(b, static_cast<uint32_t>(inst->object_index));
    ++count;
  }
  Debug_PatchCount(b, at, count);
}

void Debug_WriteGlobals(IBuffer* b, bool wanted) {
  const int32_t at = Debug_ReserveCount(b);
  if (!wanted || g_GlobalObject == nullptr) return;
  uint32_t count = 0;
  const int32_t names = Variable_NameCount();
  ForEachMember(g_GlobalObject, [&](int32_t id, RValue* value) {
    const uint32_t kind = value->kind & kValueKindMask;
    // Only user variables are sent, because the ids go out relative to the first of them and a
    // lower id would turn negative.
    if (kind == VALUE_UNSET || id < kFirstUserVariableId) return;
    // Script references and containers are left out, as are null objects, so they do not appear
    // among the game's own globals.
    if (kind == VALUE_OBJECT && (value->pObj == nullptr || value->pObj->objectKind == OBJECT_KIND_SCRIPTREF ||
                                 value->pObj->objectKind == OBJECT_KIND_CONTAINER)) {
      return;
    }
    // Relative to the first user variable, which is 0 here, whereas Debug_WriteInstanceVariables
    // sends whole ids. The same number also serves to check that the id has a slot in the name
    // table.
    const int32_t d = id - kFirstUserVariableId;
    const char* name = d < names ? Variable_GetName(0, id) : nullptr;
    // A name goes along only if the dump did not include the id and the table has a real name for
    // it. With no dump made firstUnknownId is 0, so this part of the test passes for each id.
    if (static_cast<uint64_t>(id) >= g_Debugger.firstUnknownId && d < names && name != nullptr &&
        strcmp(name, "<unknown variable>") != 0) {
      Debug_WriteS32(b, -1);
      Debug_WriteString(b, name);
    } else {
      Debug_WriteS32(b, d);
    }
    Debug_WriteValue(b, value);
    ++count;
  });
  Debug_PatchCount(b, at, count);
}

// Sends whole ids without names, known or not. Values that are still unset are written too, unlike
// in the lists of instance variables and globals.
void Debug_WriteLocals(IBuffer* b, QnObjectBase* locals, bool wanted) {
  const int32_t at = Debug_ReserveCount(b);
  if (!wanted || locals == nullptr) return;
  uint32_t count = 0;
  ForEachMember(locals, [&](int32_t id, RValue* value) {
    Debug_WriteS32(b, id);
    Debug_WriteValue(b, value);
    ++count;
  });
  Debug_PatchCount(b, at, count);
}
