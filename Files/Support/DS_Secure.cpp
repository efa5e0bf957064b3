// DS_Secure: machine-bound map files (see the header).
#include "Files/Support/DS_Secure.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/RValue.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/Win32/LoadSave.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_Digest.h"
#include "Files/Support/Support_Json.h"
#include "host/system/HostSystem.h"

// Writes a map as one text, the key rebuilt from the machine identifier followed by the base64 of
// the map's JSON, and reads it back. Both saves go through DsSecure_Encode and both loads end in
// DsSecure_Decode, so files and buffers share one layout. The key also depends on
// g_DsSecureSettings, so the settings must be the same at save and load. Loading compares the key
// before it decodes anything, and a mismatch gives -1.
DsSecureSettings g_DsSecureSettings;

namespace {

constexpr const char* kNoMachineId = "NOT SUPPORTED";
constexpr const char* kEmptyMapJson = "{ }";
constexpr int32_t kBufferTextNoTerminator = 13;
constexpr int kSha1Words = 5;

// SHA-1 of the text and its terminating zero byte.
void Secure_Digest(const std::string& text, SHA1Context* context) {
  SHA1Init(context);
  SHA1Update(context, reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
  SHA1Final(context);
}

}  // namespace

std::string GetMachineGuid() {
  std::string id;
  // When the lookup fails, the fixed text stands in, so machines without an identifier build the
  // same key under the same settings. DsSecureKey divides by the length, so it needs a text that
  // is not empty.
  return HostSystem_MachineId(&id) ? id : std::string(kNoMachineId);
}

std::string DsSecureKey() {
  const std::string id = GetMachineGuid();
  const size_t n = id.size();
  // The position depends only on the identifier, so every save and load on one machine agrees.
  const size_t p = (n * 31u + static_cast<uint8_t>(id[n / 2])) % n;
  // With the text "NOT SUPPORTED", n is 13 and the middle character is P (80), so p = (403 + 80) %
  // 13 = 2. That is even, so T (84) is mixed with 0x5A to give 14, and the hashed text becomes
  // "NO14T SUPPORTED".
  const uint8_t mix = (p % 2 == 1) ? g_DsSecureSettings.oddMix : g_DsSecureSettings.evenMix;
  char inserted[4];
  snprintf(inserted, sizeof inserted, "%u", static_cast<unsigned>(static_cast<uint8_t>(id[p]) ^ mix));
  std::string mixed = id;
  mixed.insert(p, inserted);
  char position[16];
  snprintf(position, sizeof position, "%06u", static_cast<unsigned>(p));
  SHA1Context first, second;
  Secure_Digest(mixed, &first);
  Secure_Digest(position, &second);
  std::string key;
  for (int k = 0; k < kSha1Words; ++k) {
    char words[17];
    // The two digests are interleaved word by word: each round adds 8 digits from either one, and
    // five rounds make the 80 characters.
    snprintf(words, sizeof words, "%08x%08x", first.state[k], second.state[k]);
    key += words;
  }
  return key;
}

bool DsSecureKey_Matches(const char* stored) {
  const std::string key = DsSecureKey();
  // Exactly 80 bytes are read with no length test here, so each caller makes sure beforehand that
  // it has that many.
  return stored != nullptr && memcmp(stored, key.data(), kDsSecureKeyChars) == 0;
}

std::string DsSecure_Encode(int32_t mapIndex) {
  std::string json = kEmptyMapJson;
  MapToJsonText(mapIndex, &json);
  const size_t source = json.size() + 1;  // the zero byte goes in too
  // Room for the padded base64 and its end: "{ }" with its zero byte is 4 bytes, which need 8
  // characters, and the vector gets 10.
  std::vector<char> encoded((source * 4 + 4) / 3 + 4, 0);
  Base64Encode(reinterpret_cast<const uint8_t*>(json.c_str()), source, encoded.data(), encoded.size());
  return DsSecureKey() + encoded.data();
}

int32_t DsSecure_Decode(const uint8_t* bytes, int32_t length) {
  if (bytes == nullptr || length < kDsSecureKeyChars) return -1;
  if (!DsSecureKey_Matches(reinterpret_cast<const char*>(bytes))) return -1;
  // Zero-terminated copies: the stored text carries no terminator of its own.
  const std::string text(reinterpret_cast<const char*>(bytes) + kDsSecureKeyChars,
                         static_cast<size_t>(length - kDsSecureKeyChars));
  // The decoder is told one byte less than the vector holds, so the last byte stays zero and ends
  // the JSON text.
  std::vector<uint8_t> decoded(text.size() * 3 / 4 + 4, 0);
  Base64Decode(text.c_str(), decoded.data(), decoded.size() - 1, true);
  return JsonTextToMap(reinterpret_cast<const char*>(decoded.data()), -1);
}

void DsSecure_Save(int32_t mapIndex, const char* name) {
  const std::string stored = DsSecure_Encode(mapIndex);
  LoadSave_WriteSaveFile(name, stored.data(), static_cast<int32_t>(stored.size()));
}

int32_t DsSecure_Load(const char* name) {
  const std::string path = LoadSave_SavePathOf(name);
  if (path.empty()) return -1;
  LoadSaveFile* file = LoadSave_fopen(path.c_str(), "rb");
  if (file == nullptr) return -1;
  // Decoding reads the file's own bytes, so it has to finish before the close.
  const int32_t index = DsSecure_Decode(file->bytes.data(), static_cast<int32_t>(file->bytes.size()));
  LoadSave_fclose(file);
  return index;
}

int32_t DsSecure_SaveBuffer(int32_t mapIndex, int32_t buffer) {
  const std::string stored = DsSecure_Encode(mapIndex);
  RValue text;
  RValue_InitStringCopy(&text, stored.c_str());
  const int32_t status = BufferWrite(buffer, kBufferTextNoTerminator, &text);
  RValue_Free(&text);
  return status;
}

int32_t DsSecure_LoadBuffer(int32_t buffer) {
  IBuffer* source = GetBuffer(buffer);
  if (source == nullptr) return -1;
  char key[kDsSecureKeyChars + 1] = {};
  if (source->ReadData(key, kDsSecureKeyChars, 1) != kDsSecureKeyChars || !DsSecureKey_Matches(key)) return -1;
  const int32_t rest = source->size - (kDsSecureKeyChars - 1);
  if (rest <= 0) return -1;
  std::vector<uint8_t> stored(static_cast<size_t>(kDsSecureKeyChars + rest) + 1, 0);
  // DsSecure_Decode expects the key in front, so it is put back and compared a second time there.
  memcpy(stored.data(), key, kDsSecureKeyChars);
  const int32_t got = source->ReadData(stored.data() + kDsSecureKeyChars, rest, 1);
  // The text ends at its own zero byte when the read ran on past it.
  const size_t textLength = strnlen(reinterpret_cast<const char*>(stored.data()) + kDsSecureKeyChars,
                                    static_cast<size_t>(got > 0 ? got : 0));
  return DsSecure_Decode(stored.data(), kDsSecureKeyChars + static_cast<int32_t>(textLength));
}
