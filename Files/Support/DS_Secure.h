// DS_Secure: map files and buffers in the machine-bound form: an 80-character key derived from the
// machine identifier, then the base64 of the map's JSON text with its zero byte. A file loads only
// on the machine that wrote it (another key gives no map).
//
// This is obfuscation, not protection: the content is only encoded, never enciphered, and anyone
// on the machine can rebuild the key from the identifier and the mixing constants below.
// Owns: the key's mixing setting. The key itself is never stored; it is rebuilt for every use.
// Threads: main thread (the JSON steps take "DsMutex").
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t kDsSecureKeyChars = 80;

// The two one-byte constants mixed into the machine identifier (the first at even positions,
// the second at odd ones). A build that changes them cannot read files of one that did not.
struct DsSecureSettings {
  uint8_t evenMix = 0x5A;
  uint8_t oddMix = 0xC3;
};
extern DsSecureSettings g_DsSecureSettings;

// The machine identifier text the key is built from ("NOT SUPPORTED" when it cannot be read).
std::string GetMachineGuid();
// The 80 lower-case hexadecimal characters of this machine's key.
std::string DsSecureKey();
// Whether the 80 stored characters are this machine's key.
bool DsSecureKey_Matches(const char* stored);

// The key and the base64 text of the map's JSON ("{ }" for an index that names no map).
std::string DsSecure_Encode(int32_t mapIndex);
// The map made from the stored bytes (key then base64 text); -1 when the key differs or the
// text is not a JSON object.
int32_t DsSecure_Decode(const uint8_t* bytes, int32_t length);

// The bodies of the built-ins: save always answers 0; loads answer a map index or -1; the
// buffer save answers the buffer write's status.
void DsSecure_Save(int32_t mapIndex, const char* name);
int32_t DsSecure_Load(const char* name);
int32_t DsSecure_SaveBuffer(int32_t mapIndex, int32_t buffer);
int32_t DsSecure_LoadBuffer(int32_t buffer);
