// IniFile: an ini file held as sections of keys with text values. It is parsed once when opened,
// changed in memory and written back whole (into the save folder) when it is saved and something
// was written. The parser is lenient and line-oriented; the writer produces one canonical form
// (comments dropped, every value in double quotes, CR LF line ends, sections and keys in the order
// in which they were first read or created).
//
// Owns: the name, the raw text while parsing, the sections and their keys.
// Does not: keep the script side's current ini (the ini built-ins do) or resolve paths itself
// (LoadSave does).
// Threads: main thread only.
//
// Invariant: the dirty flag is clear only when the file on disk holds what Save would write, or
// nothing was ever written; a write that fails leaves it set, so the change is written again on
// the next save instead of being lost.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct IniKey {
  std::string name;
  std::string value;
  int32_t order = 0;      // from the section's next key number
};

struct IniSection {
  std::string name;
  int32_t number = 0;     // creation number
  int32_t nextKey = 0;
  std::map<std::string, IniKey> keys;   // byte order; names are case-sensitive
};

class IniFile {
 public:
  IniFile();
  // With readNow the text is read first: from the bundle folder when bundleOnly, else from the
  // save folder when the file is there, else from the bundle folder. Then the text is parsed.
  IniFile(const char* name, bool readNow, bool bundleOnly);
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  bool LoadFromString(const char* text);
  // Parses the text; without text yet reads the file first (save folder, else bundle folder).
  // False when there is nothing to read.
  bool Load();
  // Builds the file text (caller frees with MemoryManager_Free); when dirty and named, writes it
  // to the save folder. Sections and keys always come in creation order.
  char* Save(bool creationOrder = true);

  IniSection* FindSection(const char* section);
  IniKey* ReadString(const char* section, const char* key);
  bool WriteString(const char* section, const char* key, const char* value);
  bool DeleteKey(const char* section, const char* key);
  bool DeleteSection(const char* section);

  const char* Name() const { return m_hasName ? m_name.c_str() : nullptr; }
  const std::map<std::string, IniSection>& Sections() const { return m_sections; }
  bool Dirty() const { return m_dirty; }
  int32_t Lines() const { return m_line; }

 private:
  enum class KeyRead : uint8_t { kNone, kKey, kDropped, kEnd };

  bool ReadFile(bool bundleOnly);
  bool SkipSpace();
  bool ReadSectionHeader(std::string* name);
  KeyRead ReadKey(std::string* name, std::string* value);
  void Parse();
  IniSection* AddSection(const std::string& name);

  std::string m_name;
  bool m_hasName = false;
  std::string m_text;
  bool m_hasText = false;
  int32_t m_size = 0;
  int32_t m_position = 0;
  int32_t m_line = 0;
  std::map<std::string, IniSection> m_sections;
  int32_t m_nextSection = 0;
  bool m_dirty = false;
};
