// Function_FileSystem: handle-free file built-ins (see the header).
#include "Files/Function/Function_FileSystem.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_FileHandles.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

// Implements the file built-ins that need no handle: testing, deleting, renaming and copying
// files, working with folders, searching by mask and cutting up file names. A name from the script
// is first resolved to a save or bundle path, and an empty path means that there is nothing to act
// on. Changes are aimed at the save folder, while lookups also consult the bundle folder. A search
// collects all its matches at once in g_FileFind, and file_find_next then steps through that list
// until a reset drops it. Most name functions work on the text alone.
constexpr size_t kFoundNameMaxBytes = 8191;
constexpr int32_t kAttrMask = kFileAttrReadOnly | kFileAttrHidden | kFileAttrSystem | kFileAttrFolder | kFileAttrArchive;

struct FileFindState {
  // True only after a search that found something, so file_find_next answers an empty string when
  // there was no search, or one without matches.
  bool active = false;
  size_t current = 0;
  // A list taken when the search starts: files made or deleted afterwards do not change what
  // file_find_next returns.
  std::vector<std::string> names;
};

FileFindState g_FileFind;

// A missing argument is null here, not empty text, so callers can tell the two apart;
// filename_path and filename_dir report an error for null only.
const char* Fs_Arg(RValue* args, int argc, int n) { return n < argc ? QnGetString(args, n) : nullptr; }

bool Fs_IsSeparator(char c) { return c == '/' || c == '\\'; }

// Index of the last separator, or npos.
size_t Fs_LastSeparator(const std::string& text) {
  // The index is tested and then lowered, so the loop ends after index 0 without wrapping round,
  // and empty text skips it. In "a/b\c" the answer is 3.
  for (size_t i = text.size(); i-- > 0;) {
    if (Fs_IsSeparator(text[i])) return i;
  }
  return std::string::npos;
}

// The resolvers answer an empty path for a refused name, so an empty path counts as not there.
bool Fs_IsFile(const std::string& path) { return !path.empty() && LoadSave_PathIsFile(path.c_str()); }
bool Fs_IsFolder(const std::string& path) { return !path.empty() && Folder_Exists(path.c_str()); }

// Deleting, renaming and creating a folder answer a boolean through this, while the exists
// functions answer the numbers 1 and 0.
void Fs_SetBool(RValue& result, bool truth) { RValue_SetBool(&result, truth ? 1 : 0); }

// ---- files and folders --------------------------------------------------------------------------

void F_FileExists(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const char* name = Fs_Arg(args, argc, 0);
  // Being in either folder is enough. The resolved path must be a file, so the name of a folder
  // answers 0.
  const bool exists = name != nullptr && name[0] != 0 &&
                      (Fs_IsFile(File_BundlePath(name)) || Fs_IsFile(File_SavePath(name)));
  RValue_SetReal(&result, exists ? 1.0 : 0.0);
}

void F_FileDelete(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const char* name = Fs_Arg(args, argc, 0);
  const std::string path = File_SavePath(name);
  // The file test comes first, so the delete is not tried for a folder or a missing file and the
  // answer is then false.
  Fs_SetBool(result, Fs_IsFile(path) && LoadSave_DeleteSaveFile(name));
}

void F_FileRename(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const std::string from = File_SavePath(Fs_Arg(args, argc, 0));
  bool renamed = false;
  // Both names are resolved to the save folder, so a file that only the bundle holds cannot be
  // renamed and answers false.
  if (Fs_IsFile(from)) {
    const std::string to = File_SavePath(Fs_Arg(args, argc, 1));
    renamed = !to.empty() && File_RenameUtf8(from.c_str(), to.c_str()) == 0;
  }
  Fs_SetBool(result, renamed);
}

void F_FileCopy(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // The answer is a number, 0 for success and -1 for failure, and not a truth value as with delete
  // and rename.
  RValue_SetReal(&result, -1.0);
  const char* sourceName = Fs_Arg(args, argc, 0);
  const char* destName = Fs_Arg(args, argc, 1);
  const std::string source = File_ReadPath(sourceName);
  const std::string dest = File_SavePath(destName);
  if (!dest.empty()) EnsureFolderForFile(dest.c_str());
  // The stream closes itself on each way out, and fclose is not called when the open gave null.
  std::unique_ptr<FILE, int (*)(FILE*)> in(LoadSave_OpenFileUtf8(source.c_str(), "rb"), &fclose);
  uint8_t* whole = nullptr;
  uint32_t wholeSize = 0;
  // When the resolved path cannot be opened, the whole file is asked for by its bundle name. From
  // here on exactly one source is set, either the stream or the memory block.
  if (in == nullptr) {
    whole = sourceName != nullptr ? LoadSave_ReadBundleFile(sourceName, &wholeSize) : nullptr;
    if (whole == nullptr) {
      g_ReleaseConsole->Output("Unable to open source file %s\n", sourceName != nullptr ? sourceName : "");
      return;
    }
  }
  // The copy goes to a new file that takes the destination's name only once it is whole: a copy
  // cut short (a full disk, a size limit) fails and leaves the old destination as it was.
  bool ok;
  if (whole != nullptr) {
    ok = LoadSave_ReplaceFile(dest.c_str(), whole, wholeSize);
    // The block belongs to this function and is released whether or not the replace worked.
    VL_FREE(whole);
  } else {
    ok = LoadSave_ReplaceFileFromStream(dest.c_str(), in.get());
  }
  if (!ok) g_ReleaseConsole->Output("Unable to open destination file %s\n", destName != nullptr ? destName : "");
  RValue_SetReal(&result, ok ? 0.0 : -1.0);
}

void F_DirectoryExists(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const char* name = Fs_Arg(args, argc, 0);
  const bool exists = name != nullptr && name[0] != 0 &&
                      (Fs_IsFolder(File_SavePath(name)) || Fs_IsFolder(File_BundlePath(name)));
  RValue_SetReal(&result, exists ? 1.0 : 0.0);
}

void F_DirectoryCreate(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const std::string path = File_SavePath(Fs_Arg(args, argc, 0));
  if (!path.empty()) Folder_Create(path.c_str());
  // The answer comes from looking for the folder afterwards, so a folder that was already there
  // counts as success.
  Fs_SetBool(result, Fs_IsFolder(path));
}

void F_DirectoryDestroy(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const std::string path = File_SavePath(Fs_Arg(args, argc, 0));
  // Removes the folder with everything in it. The test for an empty path keeps a refused name from
  // reaching the delete.
  if (!path.empty()) Folder_DeleteTree(path.c_str());
}

void F_FileAttributes(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const char* name = Fs_Arg(args, argc, 0);
  const int32_t bits = argc > 1 ? QnGetInt32(args, 1) : 0;
  int32_t attributes = FileAttributes_OfPath(File_SavePath(name));
  // A negative value means no such path, so the bundle is asked only when the save folder has
  // nothing.
  if (attributes < 0) attributes = FileAttributes_OfPath(File_BundlePath(name));
  // Only the requested bits come back. A missing file gives 0, and so does a file with none of
  // those bits, so 0 does not prove absence.
  RValue_SetReal(&result, attributes < 0 ? 0 : (attributes & bits));
}

// ---- file search --------------------------------------------------------------------------------

void FileFind_AddMatches(const std::string& maskPath, int32_t bits) {
  if (maskPath.empty()) return;
  const size_t cut = Fs_LastSeparator(maskPath);
  const std::string folder = cut == std::string::npos ? std::string(".") : maskPath.substr(0, cut + 1);
  const std::string mask = cut == std::string::npos ? maskPath : maskPath.substr(cut + 1);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir.get())) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || !FileFind_MaskMatches(mask.c_str(), name)) continue;
    const int32_t attributes = FileAttributes_OfPath(folder + name);
    // The entry could not be examined, for example a link whose target is gone, and is left out.
    if (attributes < 0) continue;
    const bool isFolder = (attributes & kFileAttrFolder) != 0;
    // A folder is listed only when the folder bit is asked for. A file is listed when no bits are
    // given, when the folder bit stands alone, or when it has at least one of the bits. So the
    // folder bit alone gives files and folders, and the read-only bit alone gives only read-only
    // files.
    const bool taken = isFolder ? (bits & kFileAttrFolder) != 0
                                : bits == 0 || bits == kFileAttrFolder || (attributes & bits) != 0;
    if (!taken) continue;
    std::string found(name, strnlen(name, kFoundNameMaxBytes));
    bool listed = false;
    // A name found in both folders is listed once. The comparison is exact, so names that differ
    // in case are separate entries.
    for (const std::string& known : g_FileFind.names) listed = listed || known == found;
    if (!listed) g_FileFind.names.push_back(std::move(found));
  }
}

void F_FileFindFirst(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // The old search is dropped before the arguments are looked at, so even a call with an empty
  // mask ends it.
  FileFind_Reset();
  const char* mask = Fs_Arg(args, argc, 0);
  const int32_t bits = argc > 1 ? QnGetInt32(args, 1) : 0;
  RValue_SetStringCopy(&result, "");
  if (mask == nullptr || mask[0] == 0) return;
  // The save folder is searched first, so its matches come first. Within a folder the order is
  // that of readdir, which is not sorted.
  FileFind_AddMatches(File_SavePath(mask), bits);
  FileFind_AddMatches(File_BundlePath(mask), bits);
  if (g_FileFind.names.empty()) return;
  g_FileFind.active = true;
  g_FileFind.current = 0;
  RValue_SetStringCopy(&result, g_FileFind.names[0].c_str());
}

void F_FileFindNext(RValue& result, QnObjectBase*, QnObjectBase*, int, RValue*) {
  RValue_SetStringCopy(&result, "");
  if (!g_FileFind.active) return;
  // The index stops at the list's size, so further calls keep answering an empty string. With two
  // names, file_find_first gives the first, the next call gives the second, and later ones give
  // nothing.
  if (g_FileFind.current < g_FileFind.names.size()) ++g_FileFind.current;
  if (g_FileFind.current < g_FileFind.names.size()) {
    RValue_SetStringCopy(&result, g_FileFind.names[g_FileFind.current].c_str());
  }
}

void F_FileFindClose(RValue&, QnObjectBase*, QnObjectBase*, int, RValue*) { FileFind_Reset(); }

// ---- file names ---------------------------------------------------------------------------------

// The folder of the resolved name (read rule), without a trailing separator; empty when the file
// exists in neither folder.
std::string Fs_ResolvedFolder(const char* name) {
  const std::string path = File_ReadPath(name);
  const size_t cut = Fs_LastSeparator(path);
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

void F_FilenameName(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const char* path = Fs_Arg(args, argc, 0);
  const std::string text = path != nullptr ? path : "";
  const size_t cut = Fs_LastSeparator(text);
  // "a/b.txt" gives "b.txt", text without a separator comes back whole, and text ending in a
  // separator gives an empty string.
  RValue_SetStringCopy(&result, cut == std::string::npos ? text.c_str() : text.c_str() + cut + 1);
}

void F_FilenamePath(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const char* path = Fs_Arg(args, argc, 0);
  RValue_SetStringCopy(&result, "");
  if (path == nullptr) {
    Error_Show("null string passed to filename_path");
    return;
  }
  const std::string text = path;
  if (text.empty()) return;
  const size_t cut = Fs_LastSeparator(text);
  if (cut != std::string::npos) {
    // The separator is kept: "a/b.txt" gives "a/", to which a file name can be added directly.
    RValue_SetStringCopy(&result, text.substr(0, cut + 1).c_str());
    return;
  }
  // A bare name has no folder of its own, so the answer is the folder where the file is found,
  // with the separator put back. A file in neither folder gives an empty string.
  const std::string folder = Fs_ResolvedFolder(path);
  if (!folder.empty()) RValue_SetStringCopy(&result, (folder + "/").c_str());
}

void F_FilenameDir(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const char* path = Fs_Arg(args, argc, 0);
  RValue_SetStringCopy(&result, "");
  if (path == nullptr) {
    Error_Show("null string passed to filename_dir");
    return;
  }
  const std::string text = path;
  const size_t cut = Fs_LastSeparator(text);
  std::string dir = cut == std::string::npos ? std::string() : text.substr(0, cut);
  if (dir.empty()) dir = Fs_ResolvedFolder(path);
  // A second separator is dropped, so "a//b" gives "a" and not "a/". The size test keeps a lone
  // "/", which would otherwise become empty.
  if (dir.size() > 1 && Fs_IsSeparator(dir.back())) dir.pop_back();
  RValue_SetStringCopy(&result, dir.c_str());
}

void F_FilenameDrive(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const char* path = Fs_Arg(args, argc, 0);
  // The first character is tested before the second, so an empty string is not read past its end.
  const bool drive = path != nullptr && path[0] != 0 && path[1] == ':';
  RValue_SetStringCopy(&result, drive ? std::string(path, 2).c_str() : "");
}

void F_FilenameExt(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const char* path = Fs_Arg(args, argc, 0);
  // The last dot counts and is part of the answer: "a.tar.gz" gives ".gz".
  const char* dot = path != nullptr ? strrchr(path, '.') : nullptr;
  RValue_SetStringCopy(&result, dot != nullptr ? dot : "");
}

void F_FilenameChangeExt(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  const char* pathArg = Fs_Arg(args, argc, 0);
  const std::string path = pathArg != nullptr ? pathArg : "";
  const std::string ext = argc > 1 ? QnGetString(args, 1) : "";
  const size_t dot = path.rfind('.');
  std::string changed;
  if (dot != std::string::npos) {
    // The text from the last dot on is replaced: "a.txt" with ".png" gives "a.png", and an empty
    // extension takes the old one off.
    changed = path.substr(0, dot) + ext;
  } else if (!ext.empty() && ext[0] != '.') {
    // Without a dot in the path one is supplied, so "a" with "png" gives "a.png".
    changed = path + "." + ext;
  } else {
    changed = path + ext;
  }
  RValue_SetStringCopy(&result, changed.c_str());
}

}  // namespace

int32_t FileAttributes_OfPath(const std::string& path) {
  struct stat info;
  // -1 stands for a path that is empty or cannot be examined. It cannot be confused with a real
  // answer, since 0 means a plain file with no bit set.
  if (path.empty() || stat(path.c_str(), &info) != 0) return -1;
  int32_t attributes = 0;
  // Read-only means that owner, group and others all lack the write bit. It does not say whether
  // this process may write the file.
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= kFileAttrReadOnly;
  const size_t cut = Fs_LastSeparator(path);
  const char* name = cut == std::string::npos ? path.c_str() : path.c_str() + cut + 1;
  // Hidden follows the Unix habit of a leading dot in the last part of the path. The system and
  // archive bits are not set here, so a request for only those matches no file.
  if (name[0] == '.') attributes |= kFileAttrHidden;
  if (S_ISDIR(info.st_mode)) attributes |= kFileAttrFolder;
  return attributes & kAttrMask;
}

bool FileFind_MaskMatches(const char* mask, const char* name) {
  // Iterative wildcard match: remember the last '*' and retry it one character further on.
  const char* starMask = nullptr;
  const char* starName = nullptr;
  while (*name != 0) {
    if (*mask == '*') {
      // The star first stands for nothing, and these two pointers mark where to resume when that
      // fails. For the mask "*b" and the name "abb", the star grows over "a", then over "ab", and
      // the last "b" matches the end.
      starMask = ++mask;
      starName = name;
    } else if (*mask == '?' || *mask == *name) {
      // A question mark takes exactly one byte; other characters must be equal, including their
      // case.
      ++mask;
      ++name;
    } else if (starMask != nullptr) {
      mask = starMask;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*mask == '*') ++mask;
  // The name is used up, so the match holds only if nothing but stars was left in the mask: "a*"
  // matches "a", but "a?" does not.
  return *mask == 0;
}

// Assigning a new state clears the mark, the index and the names together, so no search is left
// half closed.
void FileFind_Reset() { g_FileFind = FileFindState(); }

// File_InitFunctions calls this right after the handle built-ins, and the order of the entries
// here is part of the family's fixed order.
void FileSystem_Register() {
  Function_Add("file_exists", F_FileExists, 1);
  Function_Add("file_delete", F_FileDelete, 1);
  Function_Add("file_rename", F_FileRename, 2);
  Function_Add("file_copy", F_FileCopy, 2);
  Function_Add("directory_exists", F_DirectoryExists, 1);
  Function_Add("directory_create", F_DirectoryCreate, 1);
  Function_Add("directory_destroy", F_DirectoryDestroy, 1);
  Function_Add("file_find_first", F_FileFindFirst, 2);
  Function_Add("file_find_next", F_FileFindNext, 0);
  Function_Add("file_find_close", F_FileFindClose, 0);
  Function_Add("file_attributes", F_FileAttributes, 2);
  Function_Add("filename_name", F_FilenameName, 1);
  Function_Add("filename_path", F_FilenamePath, 1);
  Function_Add("filename_dir", F_FilenameDir, 1);
  Function_Add("filename_drive", F_FilenameDrive, 1);
  Function_Add("filename_ext", F_FilenameExt, 1);
  Function_Add("filename_change_ext", F_FilenameChangeExt, 2);
}
