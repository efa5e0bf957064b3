// Debug_GameData: what the debugger link says about the game: the encodings of script values,
// data-structure pages and struct members, the game-data dump the tool asks for once, source
// lines of bytecode positions and the bytecode listing of the tracing switch.
//
// Owns: the wire identities of objects and bytecode (opaque numbers, stable for the run, that the
// tool sends back and that are mapped back through the live tables here) and the cache of line
// maps of source texts.
// Does not: read requests or send packets (Debug_NetworkInterface does).
// Threads: the thread that polls the debug server, and the interpreter's thread for the listing.
//
// Invariant: a wire identity from the tool is never turned into a pointer unless the live object
// table or the code list holds exactly that object; an unknown identity resolves to null.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CCode;
class IBuffer;
class QnObjectBase;
struct RValue;
struct RefArray;
struct tagIConsole;

constexpr uint32_t kDebugProtocolVersion = 22;
constexpr int32_t kDebugPageLimit = 50;
constexpr int32_t kDebugGridCellLimit = 400;
constexpr uint32_t kDebugMissing = 0xFFFFFFFFu;

enum DebugDsKind : uint32_t { kDsList = 0, kDsMap = 1, kDsStack = 2, kDsQueue = 3, kDsPriority = 4, kDsGrid = 5 };

// ---- Wire identities ----------------------------------------------------------------------------

// Objects: the table slot + 1 in the low word and the creation stamp in the high word; 0 for null.
uint64_t Debug_ObjectWireId(const QnObjectBase* object);
QnObjectBase* Debug_ObjectFromWireId(uint64_t id);
// Arrays are named by their holder's identity.
uint64_t Debug_ArrayWireId(const RefArray* array);
RefArray* Debug_ArrayFromWireId(uint64_t id);
// Bytecode: a number given to the code object on first use in the high word (never 0); an
// instruction adds its byte offset. Code without bytecode (compiled into the runner) is 0.
uint64_t Debug_CodeWireAddress(const CCode* code);
// The code object and offset of an instruction address; null unless the offset is the start of an
// instruction of that code's bytecode.
CCode* Debug_CodeFromWireAddress(uint64_t address, int32_t* offset);
// Forgets the code identities (a new run, tests).
void Debug_ResetWireIds();
int32_t Debug_WireIdCount();

// ---- Value encodings -----------------------------------------------------------------------------

void Debug_WriteValue(IBuffer* b, const RValue* value);
// The page header over total; start < 0 asks for no particular page. Answers the count written
// (negative when start lies beyond the end) and leaves start at the first element to send.
int32_t Debug_WritePage(IBuffer* b, int32_t total, int32_t* start);
void Debug_WriteDsPage(IBuffer* b, uint32_t kind, uint32_t index, int32_t start);
void Debug_WriteStructMembers(IBuffer* b, QnObjectBase* object, bool wanted);
void Debug_WriteDsCounts(IBuffer* b);
// Command 17's element store; false when the container or the element does not exist.
bool Debug_SetDataStructureElement(uint32_t kind, uint32_t index, uint32_t position, uint32_t row, const RValue* value);

// ---- Game data, source lines, listing ------------------------------------------------------------

// The game-data packet (command 2) into a new reply buffer; the caller sends and deletes it.
IBuffer* Debug_BuildGameData();

struct DebugLineEntry {
  int32_t offset;
  int32_t position;
};
// The last entry whose offset is not beyond the offset; null when none.
const DebugLineEntry* Debug_FindLineEntry(const DebugLineEntry* table, int32_t count, int32_t offset);
// The reported line of the entry's position in the text, -1 when none; the file name of a line
// directive goes to file when asked.
int32_t Debug_GetSourceLine(const DebugLineEntry* entry, const char* source, std::string* file);
// The text of the line holding the entry's position, at most 255 bytes.
const char* Debug_GetSourceLineText(const DebugLineEntry* entry, const char* source);
// Prints one instruction; answers the offset of the next.
int32_t Debug_ListInstruction(const uint8_t* code, int32_t length, int32_t offset, tagIConsole* console);
void Debug_ListCode(const uint8_t* code, int32_t length, tagIConsole* console);
// The string table of the watch being run (null when none), named by type-7 pushes in the listing.
void Debug_SetWatchStrings(const std::vector<std::string>* strings);
// Immediate bytes after an instruction of the data type, for the loader.
int32_t VM_ImmediateSize(uint32_t dataType);

// ---- Instances, globals, locals ---------------------------------------------------------------------

class CInstance;
void Debug_WriteInstance(IBuffer* b, CInstance* instance);
void Debug_WriteInstanceVariables(IBuffer* b, CInstance* instance);
void Debug_WriteInstanceList(IBuffer* b, bool wanted);
void Debug_WriteGlobals(IBuffer* b, bool wanted);
void Debug_WriteLocals(IBuffer* b, QnObjectBase* locals, bool wanted);
