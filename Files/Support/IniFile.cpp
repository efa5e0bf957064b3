// IniFile: parsing, editing and writing ini files (see the header).
#include "Files/Support/IniFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Console.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

// A write to this section is a command and is never stored as a key. WriteString compares all
// three strings exactly, case included, and only this section, key and value together force a
// save.
constexpr const char* kIniSystemSection = "SYSTEM_COMMAND";
constexpr const char* kIniFlushKey = "INI_FILE_FLUSH";
constexpr const char* kIniFlushValue = "NOW";

// Comment starts count as space where the parser trims.
bool Ini_IsSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == ';'; }

}  // namespace

IniFile::IniFile() = default;

// Load reads the file itself when no text is held yet, so the sections are filled even with
// readNow false. A null name leaves the object empty and unnamed, and Save then only builds text.
IniFile::IniFile(const char* name, bool readNow, bool bundleOnly) {
  if (name != nullptr) {
    m_name = name;
    m_hasName = true;
  }
  if (readNow) ReadFile(bundleOnly);
  Load();
}

IniFile::~IniFile() = default;

// A save file that exists but yields no block falls through to the bundle copy. The block is
// copied by size into m_text and freed here, so nothing else owns it.
bool IniFile::ReadFile(bool bundleOnly) {
  if (!m_hasName) return false;
  uint32_t size = 0;
  uint8_t* block = nullptr;
  if (!bundleOnly && LoadSave_SaveFileExists(m_name.c_str())) block = LoadSave_ReadSaveFile(m_name.c_str(), &size);
  if (block == nullptr) block = LoadSave_ReadBundleFile(m_name.c_str(), &size);
  if (block == nullptr) return false;
  m_text.assign(reinterpret_cast<const char*>(block), size);
  m_hasText = true;
  MemoryManager_Free(block);
  return true;
}

// Parse adds to the sections already held, so one whose name is already present keeps its old keys
// and the text's version is dropped. Null reads as empty text.
bool IniFile::LoadFromString(const char* text) {
  m_text = text != nullptr ? text : "";
  m_hasText = true;
  Parse();
  return true;
}

bool IniFile::Load() {
  if (!m_hasText && !ReadFile(false)) return false;
  Parse();
  return true;
}

// Skips space characters and whole comment lines; answers whether a line break was passed.
bool IniFile::SkipSpace() {
  bool passedBreak = false;
  while (m_position < m_size && Ini_IsSpace(m_text[m_position])) {
    const char c = m_text[m_position];
    if (c == '#' || c == ';') {
      while (m_position < m_size && m_text[m_position] != '\r' && m_text[m_position] != '\n') ++m_position;
      if (m_position < m_size) {
        // CR LF is passed as one break, so m_line rises once for it.
        if (m_text[m_position] == '\r' && m_position + 1 < m_size && m_text[m_position + 1] == '\n') ++m_position;
        ++m_position;
        ++m_line;
        passedBreak = true;
      }
      continue;
    }
    if (c == '\n') ++m_line;
    if (c == '\n' || c == '\r') passedBreak = true;
    ++m_position;
  }
  return passedBreak;
}

// Jumps to the next '[', passing over any text before it; skipping space first keeps a '[' inside
// a leading comment from being taken. The name is kept untrimmed, so "[ a ]" gives " a ". On
// failure the position moves to the end, which also ends Parse's loop.
bool IniFile::ReadSectionHeader(std::string* name) {
  SkipSpace();
  const size_t open = m_text.find('[', static_cast<size_t>(m_position));
  if (open == std::string::npos || open >= static_cast<size_t>(m_size)) {
    m_position = m_size;
    return false;
  }
  const size_t close = m_text.find(']', open + 1);
  if (close == std::string::npos || close >= static_cast<size_t>(m_size)) {
    m_position = m_size;
    return false;
  }
  *name = m_text.substr(open + 1, close - open - 1);
  m_position = static_cast<int32_t>(close + 1);
  return true;
}

// kNone leaves the position on a '[' or at the end, for Parse to handle. kDropped means the name
// was consumed but there is no value to store, and kEnd that no '=' remains. For "speed = 10 ;
// fast" the name is "speed" and the value "10".
IniFile::KeyRead IniFile::ReadKey(std::string* name, std::string* value) {
  SkipSpace();
  if (m_position >= m_size || m_text[m_position] == '[') return KeyRead::kNone;
  const size_t equals = m_text.find('=', static_cast<size_t>(m_position));
  if (equals == std::string::npos || equals >= static_cast<size_t>(m_size)) {
    m_position = m_size;
    return KeyRead::kEnd;
  }
  size_t nameEnd = equals;
  while (nameEnd > static_cast<size_t>(m_position) && Ini_IsSpace(m_text[nameEnd - 1])) --nameEnd;
  *name = m_text.substr(static_cast<size_t>(m_position), nameEnd - static_cast<size_t>(m_position));
  m_position = static_cast<int32_t>(equals + 1);
  // A value on another line (or a comment right after the '=') does not belong to this key.
  if (SkipSpace()) return KeyRead::kDropped;
  // Parse reuses the same string for each key, so the previous value must go. Text ending right
  // after "a=" stores a as empty, while "a=" followed by a line break is dropped above.
  value->clear();
  if (m_position >= m_size) return KeyRead::kKey;
  const char first = m_text[m_position];
  // Either quote opens a value, and only the same quote or a line break ends it, so '#', ';' and
  // outer spaces survive: "a;b" in quotes reads as a;b.
  if (first == '"' || first == '\'') {
    size_t end = static_cast<size_t>(m_position) + 1;
    while (end < static_cast<size_t>(m_size) && m_text[end] != first && m_text[end] != '\r' && m_text[end] != '\n') ++end;
    *value = m_text.substr(static_cast<size_t>(m_position) + 1, end - static_cast<size_t>(m_position) - 1);
    m_position = static_cast<int32_t>(end);
    if (end < static_cast<size_t>(m_size) && m_text[end] == first) {
      // The rest of the line after a closing quote is not read.
      while (m_position < m_size && m_text[m_position] != '\r' && m_text[m_position] != '\n') ++m_position;
    }
    return KeyRead::kKey;
  }
  // A zero byte ends the value too, because strchr also matches the terminator of its set.
  size_t end = static_cast<size_t>(m_position);
  while (end < static_cast<size_t>(m_size) && strchr("\r\n#;", m_text[end]) == nullptr) ++end;
  size_t valueEnd = end;
  while (valueEnd > static_cast<size_t>(m_position) && (m_text[valueEnd - 1] == ' ' || m_text[valueEnd - 1] == '\t')) --valueEnd;
  *value = m_text.substr(static_cast<size_t>(m_position), valueEnd - static_cast<size_t>(m_position));
  m_position = static_cast<int32_t>(end);
  return KeyRead::kKey;
}

// Returns null for a name already present, without using up a number. Map nodes don't move on
// insertion, so the pointer stays valid while other sections are added.
IniSection* IniFile::AddSection(const std::string& name) {
  auto [it, added] = m_sections.try_emplace(name);
  if (!added) return nullptr;
  it->second.name = name;
  it->second.number = m_nextSection++;
  return &it->second;
}

void IniFile::Parse() {
  m_size = static_cast<int32_t>(std::min<size_t>(m_text.size(), INT32_MAX));
  m_position = 0;
  m_line = 0;
  // A UTF-8 byte order mark is stepped over.
  if (m_size > 2 && static_cast<uint8_t>(m_text[0]) == 0xEF && static_cast<uint8_t>(m_text[1]) == 0xBB &&
      static_cast<uint8_t>(m_text[2]) == 0xBF)
    m_position = 3;
  // Keys under a repeated section header go here and are lost, as the earlier section is kept.
  IniSection discarded;
  std::string name;
  std::string value;
  if (ReadSectionHeader(&name)) {
    IniSection* current = AddSection(name);
    if (current == nullptr) current = &discarded;
    while (m_position < m_size) {
      const KeyRead read = ReadKey(&name, &value);
      if (read == KeyRead::kEnd) break;
      if (read == KeyRead::kKey) {
        // The first value of a repeated key wins: "[a] x=1, x=2, [a] y=3", each on its own line,
        // leaves section a with only x=1.
        if (current->keys.find(name) == current->keys.end()) {
          IniKey& key = current->keys[name];
          key.name = name;
          key.value = value;
          key.order = current->nextKey++;
        }
      } else if (read == KeyRead::kNone && m_position < m_size && m_text[m_position] == '[') {
        if (!ReadSectionHeader(&name)) break;
        discarded = IniSection{};
        current = AddSection(name);
        if (current == nullptr) current = &discarded;
      }
    }
  }
  // The text is dropped once parsed, so a later Load reads the file again.
  m_text.clear();
  m_text.shrink_to_fit();
  m_hasText = false;
}

char* IniFile::Save(bool) {
  // The maps iterate in byte order, so pointers are collected and sorted by number to restore
  // creation order. Deletions leave gaps in the numbers, which the sort doesn't mind.
  std::vector<const IniSection*> sections;
  for (const auto& [name, section] : m_sections) sections.push_back(&section);
  std::sort(sections.begin(), sections.end(), [](const IniSection* a, const IniSection* b) { return a->number < b->number; });
  std::string text;
  for (const IniSection* section : sections) {
    text += "[" + section->name + "]\r\n";
    std::vector<const IniKey*> keys;
    for (const auto& [name, key] : section->keys) keys.push_back(&key);
    std::sort(keys.begin(), keys.end(), [](const IniKey* a, const IniKey* b) { return a->order < b->order; });
    for (const IniKey* key : keys) text += key->name + "=\"" + key->value + "\"\r\n";
  }
  if (m_dirty && m_hasName) {
    if (LoadSave_WriteSaveFile(m_name.c_str(), text.data(), static_cast<int32_t>(text.size()))) {
      m_dirty = false;
    } else {
      g_ReleaseConsole->Output("Error! Unable to write ini file '%s'\n", m_name.c_str());
    }
  }
  // The text is returned whether or not a write took place; the extra byte carries the terminator.
  char* out = MemoryManager_Required(static_cast<char*>(VL_ALLOC_RAW(text.size() + 1)));
  memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

IniSection* IniFile::FindSection(const char* section) {
  if (section == nullptr) return nullptr;
  auto it = m_sections.find(section);
  return it != m_sections.end() ? &it->second : nullptr;
}

// The result points into the map and is valid until that key or its section is deleted.
IniKey* IniFile::ReadString(const char* section, const char* key) {
  IniSection* found = FindSection(section);
  if (found == nullptr || key == nullptr) return nullptr;
  auto it = found->keys.find(key);
  return it != found->keys.end() ? &it->second : nullptr;
}

bool IniFile::WriteString(const char* section, const char* key, const char* value) {
  // Set before the command check because Save writes only when dirty; a flush therefore writes the
  // file even if nothing changed.
  m_dirty = true;
  if (section != nullptr && strcmp(section, kIniSystemSection) == 0) {
    if (key != nullptr && value != nullptr && strcmp(key, kIniFlushKey) == 0 && strcmp(value, kIniFlushValue) == 0)
      MemoryManager_Free(Save(true));
    return true;
  }
  if (section == nullptr || key == nullptr) return false;
  IniKey* existing = ReadString(section, key);
  if (existing != nullptr) {
    // Only the value changes, so the key keeps its place in the saved file.
    existing->value = value != nullptr ? value : "";
    return true;
  }
  IniSection* target = FindSection(section);
  if (target == nullptr) target = AddSection(section);
  IniKey& added = target->keys[key];
  added.name = key;
  added.value = value != nullptr ? value : "";
  added.order = target->nextKey++;
  return true;
}

// Deleting the last key keeps the empty section, and Save still writes its header.
bool IniFile::DeleteKey(const char* section, const char* key) {
  IniSection* found = FindSection(section);
  if (found == nullptr || key == nullptr || found->keys.erase(key) == 0) return false;
  m_dirty = true;
  return true;
}

// A section created again under this name gets a new number and is saved after the existing ones.
bool IniFile::DeleteSection(const char* section) {
  if (section == nullptr || m_sections.erase(section) == 0) return false;
  m_dirty = true;
  return true;
}
