// Function_FileHandles: text and binary file handles (see the header).
#include "Files/Function/Function_FileHandles.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Networking/HttpRequest.h"
#include "Files/Networking/HttpTransport.h"

namespace {

// Gives scripts numbered handles for binary and text files. An open call takes the lowest free
// slot from 1 up, resolves the name to a path, opens a LoadSaveFile and stores it. Reads and
// writes turn the number back into its slot through Bin_Open or Text_Get, which show an error and
// return null when the handle is out of range or not open as needed. The two kinds have separate
// tables, so binary handle 1 and text handle 1 can be open together. A close empties the slot
// first, then closes the file.
constexpr int32_t kReadLineStartBytes = 1024;
// Kept as the path of a text slot whose content came from a string; it is a label and is not
// opened.
constexpr const char* kFromStringPath = "FileFromString";

constexpr int32_t kBinModeRead = 0;
constexpr int32_t kBinModeWrite = 1;
constexpr int32_t kTextClosed = 0;
constexpr int32_t kTextReading = 1;
constexpr int32_t kTextWriting = 2;

struct BinFileSlot {
  // Set last in F_FileBinOpen, once the file is in place, so a slot marked in use can be read and
  // written without a null test.
  bool inUse = false;
  std::string path;
  // Decides which byte calls are let through: 0 allows reading, 1 writing and 2 both.
  int32_t mode = 0;
  LoadSaveFile* file = nullptr;
};

struct TextFileSlot {
  // The only mark of a free slot: Text_FreeSlot and Text_Get go by this value and do not look at
  // the file pointer.
  int32_t state = kTextClosed;
  std::string path;
  LoadSaveFile* file = nullptr;
};

struct FileHandleTables {
  BinFileSlot bin[kFileHandleSlots];
  TextFileSlot text[kFileHandleSlots];
};

FileHandleTables g_FileHandles;

const char* Handles_Arg(RValue* args, int argc, int n) { return n < argc ? QnGetString(args, n) : nullptr; }
// A missing argument reads as 0. As a handle that fails the range checks, because slot 0 is not
// handed out.
int32_t Handles_Int(RValue* args, int argc, int n) { return n < argc ? QnGetInt32(args, n) : 0; }

void Handles_ReportFull() { Error_Show("Cannot open another file (maximum exceeded)."); }

// ---- binary files -------------------------------------------------------------------------------

BinFileSlot* Bin_Open(RValue* args, int argc, const char* report) {
  const int32_t handle = Handles_Int(args, argc, 0);
  // The range tests come first so that the table is indexed only with a number from 1 to 31.
  if (handle < 1 || handle >= kFileHandleSlots || !g_FileHandles.bin[handle].inUse) {
    Error_Show("%s", report);
    return nullptr;
  }
  return &g_FileHandles.bin[handle];
}

// The outcome of the close is dropped here. A caller that must report it, as F_FileBinClose does,
// takes the file out of the slot first.
void Bin_Release(BinFileSlot* slot) {
  // Let go of before the close: a refused write-back still frees the handle, which must not stay listed.
  LoadSaveFile* file = slot->file;
  slot->file = nullptr;
  slot->path.clear();
  slot->inUse = false;
  if (file != nullptr) LoadSave_fclose(file);
}

void F_FileBinOpen(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // Failure is the answer from the start, so each early return below reports -1 without setting it
  // again.
  RValue_SetReal(&result, -1.0);
  int32_t handle = 1;
  while (handle < kFileHandleSlots && g_FileHandles.bin[handle].inUse) ++handle;
  if (handle >= kFileHandleSlots) {
    Handles_ReportFull();
    return;
  }
  BinFileSlot& slot = g_FileHandles.bin[handle];
  // Clears out anything the free slot may still hold, so that its file pointer can be overwritten
  // without losing a file.
  Bin_Release(&slot);
  const char* name = Handles_Arg(args, argc, 0);
  const int32_t mode = Handles_Int(args, argc, 1);
  // An existing file is looked up by the read rule, save folder before bundle folder. Only a name
  // that neither holds falls back to the save path, which is where a new file goes.
  std::string path = File_ReadPath(name);
  if (path.empty()) path = File_SavePath(name);
  const char* openMode = mode == kBinModeRead ? "rb" : mode == kBinModeWrite ? "wb" : "rw";
  // Reading needs no folder, so a failed read does not leave an empty folder behind.
  if (mode != kBinModeRead && !path.empty()) EnsureFolderForFile(path.c_str());
  slot.file = LoadSave_fopen(path.c_str(), openMode);
  if (slot.file == nullptr) {
    g_ReleaseConsole->Output("Error opening binary file %s\n", name != nullptr ? name : "");
    return;
  }
  // The slot is marked only after the open has succeeded. On the failure return above inUse is
  // still false, so the same number is offered to the next open.
  slot.path = path;
  slot.mode = mode;
  slot.inUse = true;
  RValue_SetReal(&result, handle);
}

void F_FileBinRewrite(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  BinFileSlot* slot = Bin_Open(args, argc, "Trying to rewrite unopened file.");
  if (slot == nullptr) return;
  // The empty file is made before the old one is let go: a refused open leaves the slot's file as it
  // was, never a handle already freed. Nothing reaches the disk until a close writes it back.
  LoadSaveFile* fresh = LoadSave_fopen(slot->path.c_str(), "wb+");
  LoadSaveFile* old = slot->file;
  slot->file = fresh;
  if (fresh == nullptr) slot->inUse = false;
  else slot->mode = kBinModeWrite;
  LoadSave_fclose(old);
  if (fresh != nullptr) LoadSave_fseek(fresh, 0, 0);
}

void F_FileBinClose(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 0.0);
  BinFileSlot* slot = Bin_Open(args, argc, "Trying to close unopened file.");
  if (slot == nullptr) return;
  LoadSaveFile* file = slot->file;
  // With the file taken out, Bin_Release only clears the slot and closes nothing. The close below
  // then happens once, and its outcome can be passed to the script: 1 when it succeeded, 0 when
  // not.
  slot->file = nullptr;
  Bin_Release(slot);
  const bool written = LoadSave_fclose(file);
  RValue_SetReal(&result, written ? 1.0 : 0.0);
}

void F_FileBinPosition(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 0.0);
  BinFileSlot* slot = Bin_Open(args, argc, "File is not opened.");
  if (slot != nullptr) RValue_SetReal(&result, LoadSave_ftell(slot->file));
}

void F_FileBinSize(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 0.0);
  BinFileSlot* slot = Bin_Open(args, argc, "File is not opened.");
  if (slot == nullptr) return;
  // The size is found by moving to the end (origin 2) and using the offset that the seek returns.
  // The old position is put back (origin 0), so asking for the size between two reads does not
  // disturb them.
  const int32_t position = LoadSave_ftell(slot->file);
  const int32_t size = LoadSave_fseek(slot->file, 0, 2);
  LoadSave_fseek(slot->file, position, 0);
  RValue_SetReal(&result, size);
}

void F_FileBinSeek(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  BinFileSlot* slot = Bin_Open(args, argc, "File is not opened.");
  if (slot != nullptr) LoadSave_fseek(slot->file, Handles_Int(args, argc, 1), 0);
}

void F_FileBinReadByte(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 0.0);
  BinFileSlot* slot = Bin_Open(args, argc, "File is not opened.");
  if (slot == nullptr) return;
  uint8_t byte = 0;
  // The mode is tested before the read, so a handle opened only for writing shows the error and
  // its position does not move.
  const bool readable = slot->mode == kBinModeRead || slot->mode == 2;
  if (!readable || LoadSave_fread(&byte, 1, 1, slot->file) != 1) {
    Error_Show("Error reading byte.");
    return;
  }
  // A byte gives 0 to 255. The 0 set at the top is also what a failed read leaves, so a script
  // tells the end of the file by comparing position with size, not by the value.
  RValue_SetReal(&result, byte);
}

void F_FileBinWriteByte(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  BinFileSlot* slot = Bin_Open(args, argc, "File is not opened.");
  // A handle opened for reading ignores the write without an error, unlike the read call, which
  // reports a wrong mode.
  if (slot == nullptr || (slot->mode != kBinModeWrite && slot->mode != 2)) return;
  // Only the low eight bits are written: 256 becomes 0, 257 becomes 1 and -1 becomes 255.
  const uint8_t byte = static_cast<uint8_t>(Handles_Int(args, argc, 1) & 0xFF);
  LoadSave_fwrite(&byte, 1, 1, slot->file);
}

// ---- text files ---------------------------------------------------------------------------------

int32_t Text_FreeSlot() {
  // The search starts at 1 and takes the first closed slot, so a closed handle's number is soon
  // used again. If 1 and 3 are open, the next open gets 2.
  for (int32_t handle = 1; handle < kFileHandleSlots; ++handle) {
    if (g_FileHandles.text[handle].state == kTextClosed) return handle;
  }
  Handles_ReportFull();
  return -1;
}

// Takes the opened file into the slot; -1 with the failure printed when there is none.
int32_t Text_Store(int32_t handle, LoadSaveFile* file, const std::string& path, int32_t state) {
  TextFileSlot& slot = g_FileHandles.text[handle];
  if (file == nullptr) {
    g_ReleaseConsole->Output("ERROR!!! :: Failed to open file: %s\n", path.c_str());
    return -1;
  }
  // The path is copied before the slot takes the file: a refused copy frees the file unwritten
  // and leaves the slot as it was.
  std::string kept;
  try {
    kept = path;
  } catch (const std::bad_alloc&) {
    // Deleted rather than closed, because a close would write the file back.
    delete file;
    throw;
  }
  // The slot is complete before any earlier file is closed, so it already describes the new file
  // whatever that close does.
  LoadSaveFile* old = slot.file;
  slot.file = file;
  slot.path = std::move(kept);
  slot.state = state;
  if (old != nullptr) LoadSave_fclose(old);
  return handle;
}

TextFileSlot* Text_Get(RValue* args, int argc, int32_t state) {
  const int32_t handle = Handles_Int(args, argc, 0);
  // The state must match exactly: a handle opened for writing is refused by the read calls, and
  // one opened for reading by the write calls.
  if (handle < 1 || handle >= kFileHandleSlots || g_FileHandles.text[handle].state != state) {
    Error_Show(state == kTextReading ? "File is not opened for reading." : "File not opened for writing.");
    return nullptr;
  }
  return &g_FileHandles.text[handle];
}

void F_FileTextOpenFromString(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  // The slot is looked for before anything is opened, so a full table returns without a file that
  // would have to be closed again.
  const int32_t handle = Text_FreeSlot();
  if (handle < 0) return;
  // Only a real string is taken. A number is not converted to text here, but refused with a
  // console message and -1.
  if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING) {
    g_ReleaseConsole->Output("ERROR!!! :: wrong type for filename\n");
    return;
  }
  const char* text = RValue_StringOrEmpty(&args[0]);
  // The length comes from strlen, so the content ends at the first zero byte.
  LoadSaveFile* file = LoadSave_fopenMemory(text, static_cast<int32_t>(strlen(text)));
  file->text = true;
  RValue_SetReal(&result, Text_Store(handle, file, kFromStringPath, kTextReading));
}

void F_FileTextOpenRead(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  const int32_t handle = Text_FreeSlot();
  if (handle < 0) return;
  const char* name = Handles_Arg(args, argc, 0);
  const std::string path = File_ReadPath(name);
  // An empty path means that neither folder holds the name. It is reported here with the name the
  // script gave, as there is no path for Text_Store to print.
  if (path.empty()) {
    g_ReleaseConsole->Output("ERROR!!! :: Failed to open file: %s\n", name != nullptr ? name : "");
    return;
  }
  RValue_SetReal(&result, Text_Store(handle, LoadSave_fopen(path.c_str(), "rt"), path, kTextReading));
}

void F_FileTextOpenWrite(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  const int32_t handle = Text_FreeSlot();
  if (handle < 0) return;
  // Writing uses the save path directly, without the read rule, so a bundle file of the same name
  // is left alone.
  const std::string path = File_SavePath(Handles_Arg(args, argc, 0));
  if (!path.empty()) EnsureFolderForFile(path.c_str());
  RValue_SetReal(&result, Text_Store(handle, LoadSave_fopen(path.c_str(), "w"), path, kTextWriting));
}

// A file found only in the bundle folder is copied into the save folder first, so appending
// never changes the game's own files.
void Text_CopyBundleToSave(const char* name, const std::string& savePath) {
  // Nothing is copied when a saved file exists, as that would overwrite what earlier appends put
  // there, or when the bundle has no such file.
  if (name == nullptr || LoadSave_SaveFileExists(name) || !LoadSave_FileExists(name)) return;
  LoadSaveFile* source = LoadSave_fopen(File_BundlePath(name).c_str(), "rb");
  if (source == nullptr) return;
  LoadSaveFile* copy = LoadSave_fopen(savePath.c_str(), "wb");
  if (copy != nullptr) {
    LoadSave_fwrite(source->bytes.data(), 1, static_cast<int32_t>(source->bytes.size()), copy);
    LoadSave_fclose(copy);
  }
  LoadSave_fclose(source);
}

void F_FileTextOpenAppend(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1.0);
  const int32_t handle = Text_FreeSlot();
  if (handle < 0) return;
  const char* name = Handles_Arg(args, argc, 0);
  const std::string path = File_SavePath(name);
  if (!path.empty()) {
    // The copy must come before the open below: opened first, the file would start empty and the
    // text appended would not follow the bundle's content.
    Text_CopyBundleToSave(name, path);
    EnsureFolderForFile(path.c_str());
  }
  RValue_SetReal(&result, Text_Store(handle, LoadSave_fopen(path.c_str(), "a+"), path, kTextWriting));
}

void F_FileTextClose(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 0.0);
  const int32_t handle = Handles_Int(args, argc, 0);
  if (handle < 1 || handle >= kFileHandleSlots) {
    Error_Show("Trying to close text file that has not been opened.");
    return;
  }
  TextFileSlot& slot = g_FileHandles.text[handle];
  // Closing a handle that is in range but already closed is no error: it answers 0 and shows
  // nothing. Only a number outside 1 to 31 is reported.
  if (slot.state != kTextClosed) {
    // The path goes together with the file, so a closed slot keeps nothing of its last use.
    slot.path.clear();
    // The slot lets go first: a refused write-back still frees the handle.
    LoadSaveFile* file = slot.file;
    slot.file = nullptr;
    slot.state = kTextClosed;
    const bool written = LoadSave_fclose(file);
    RValue_SetReal(&result, written ? 1.0 : 0.0);
  }
  slot.state = kTextClosed;
}

// Reads up to a line break; with `withBreak` the break (LF, or CR LF) is taken too.
std::string Text_ReadLine(LoadSaveFile* file, bool withBreak) {
  std::string line;
  // Only a starting capacity that spares growing for usual lines; a longer line is still read
  // whole.
  line.reserve(kReadLineStartBytes);
  const int32_t size = static_cast<int32_t>(file->bytes.size());
  while (file->position < size) {
    const char c = static_cast<char>(file->bytes[static_cast<size_t>(file->position)]);
    // Without the break, reading stops in front of CR or LF and leaves it unread. For "ab", CR,
    // LF, "cd", the first file_text_read_string gives "ab" and a second gives an empty string,
    // since the position stays at 2. file_text_readln then takes CR and LF, and the next read
    // gives "cd".
    if (!withBreak && (c == '\r' || c == '\n')) break;
    line.push_back(c);
    ++file->position;
    // Only LF ends a line that is read with its break. A CR is kept as ordinary text and reading
    // goes on, which is how CR LF is taken as one break.
    if (c == '\n') break;
  }
  return line;
}

void F_FileTextReadString(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // Set first so that a handle not open for reading still answers an empty string.
  RValue_SetStringCopy(&result, "");
  TextFileSlot* slot = Text_Get(args, argc, kTextReading);
  if (slot != nullptr) RValue_SetStringCopy(&result, Text_ReadLine(slot->file, false).c_str());
}

void F_FileTextReadln(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetStringCopy(&result, "");
  TextFileSlot* slot = Text_Get(args, argc, kTextReading);
  if (slot != nullptr) RValue_SetStringCopy(&result, Text_ReadLine(slot->file, true).c_str());
}

void F_FileTextReadReal(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 0.0);
  TextFileSlot* slot = Text_Get(args, argc, kTextReading);
  if (slot == nullptr) return;
  // Starts at 0 so that the answer is defined even if the read stores nothing.
  double value = 0.0;
  LoadSave_ReadReal(slot->file, &value);
  RValue_SetReal(&result, value);
}

void F_FileTextEof(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 0.0);
  TextFileSlot* slot = Text_Get(args, argc, kTextReading);
  if (slot != nullptr) RValue_SetReal(&result, LoadSave_feof(slot->file) ? 1.0 : 0.0);
}

void F_FileTextEoln(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, 0.0);
  TextFileSlot* slot = Text_Get(args, argc, kTextReading);
  if (slot != nullptr) RValue_SetReal(&result, LoadSave_feoln(slot->file) ? 1.0 : 0.0);
}

void F_FileTextWriteString(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TextFileSlot* slot = Text_Get(args, argc, kTextWriting);
  // A call without its text argument still has its handle checked, but writes nothing.
  if (slot != nullptr && argc > 1) LoadSave_fputs(slot->file, QnGetString(args, 1));
}

void F_FileTextWriteReal(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TextFileSlot* slot = Text_Get(args, argc, kTextWriting);
  if (slot == nullptr) return;
  char text[64];
  // %g keeps six significant digits: 0.5 is written as "0.5 " and 1234567 as "1.23457e+06 ". The
  // trailing space keeps numbers written one after another apart.
  snprintf(text, sizeof text, "%g ", argc > 1 ? QnGetReal(args, 1) : 0.0);
  LoadSave_fputs(slot->file, text);
}

void F_FileTextWriteln(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  TextFileSlot* slot = Text_Get(args, argc, kTextWriting);
  // Written as CR LF on every platform. Text_ReadLine stops at the CR and, with the break, takes
  // both, so one file_text_readln passes it.
  if (slot != nullptr) LoadSave_fputs(slot->file, "\r\n");
}

}  // namespace

std::string File_SavePath(const char* name) { return LoadSave_SavePathOf(name); }

std::string File_BundlePath(const char* name) { return LoadSave_BundlePathOf(name); }

std::string File_ReadPath(const char* name) {
  if (name == nullptr || name[0] == 0) return std::string();
  // The save folder is asked first, so a file the game has saved hides the bundle file of the same
  // name.
  if (LoadSave_SaveFileExists(name)) return File_SavePath(name);
  if (LoadSave_FileExists(name)) return File_BundlePath(name);
  return std::string();
}

// The last number is the argument count given to the registry. The functions still test argc
// themselves, so a shorter call gets defaults instead of reading past the list.
void FileHandles_Register() {
  Function_Add("file_bin_open", F_FileBinOpen, 2);
  Function_Add("file_bin_rewrite", F_FileBinRewrite, 1);
  Function_Add("file_bin_close", F_FileBinClose, 1);
  Function_Add("file_bin_position", F_FileBinPosition, 1);
  Function_Add("file_bin_size", F_FileBinSize, 1);
  Function_Add("file_bin_seek", F_FileBinSeek, 2);
  Function_Add("file_bin_read_byte", F_FileBinReadByte, 1);
  Function_Add("file_bin_write_byte", F_FileBinWriteByte, 2);
  Function_Add("file_text_open_from_string", F_FileTextOpenFromString, 1);
  Function_Add("file_text_open_read", F_FileTextOpenRead, 1);
  Function_Add("file_text_open_write", F_FileTextOpenWrite, 1);
  Function_Add("file_text_open_append", F_FileTextOpenAppend, 1);
  Function_Add("file_text_close", F_FileTextClose, 1);
  Function_Add("file_text_read_string", F_FileTextReadString, 1);
  Function_Add("file_text_read_real", F_FileTextReadReal, 1);
  Function_Add("file_text_readln", F_FileTextReadln, 1);
  Function_Add("file_text_eof", F_FileTextEof, 1);
  Function_Add("file_text_eoln", F_FileTextEoln, 1);
  Function_Add("file_text_write_string", F_FileTextWriteString, 2);
  Function_Add("file_text_write_real", F_FileTextWriteReal, 2);
  Function_Add("file_text_writeln", F_FileTextWriteln, 1);
}

void File_CloseAll() {
  for (BinFileSlot& slot : g_FileHandles.bin) {
    // Tests the file, not inUse, so that a file still held by a slot is closed whatever its mark
    // says.
    if (slot.file != nullptr) Bin_Release(&slot);
    // Bin_Release leaves the mode as it was; assigning a new slot clears that too.
    slot = BinFileSlot();
  }
  // Requests still listed at the end of a run are released, not merely forgotten; their transfers
  // end first, so no worker writes into a released record.
  HttpTransport_Stop();
  LoadSave_FreeAllRequests();
}

void FileHandles_Reset() {
  for (BinFileSlot& slot : g_FileHandles.bin) {
    // Deleting the object skips LoadSave_fclose and with it the write-back, so unsaved changes are
    // lost on purpose. Deleting null does nothing, so empty slots need no test.
    delete slot.file;
    slot = BinFileSlot();
  }
  for (TextFileSlot& slot : g_FileHandles.text) {
    delete slot.file;
    slot = TextFileSlot();
  }
}
