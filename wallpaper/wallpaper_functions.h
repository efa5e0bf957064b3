// wallpaper_functions: the live-wallpaper settings a game declares, the data a host sends it, and
// the one TCP link to that host on this machine (4-byte little-endian length, then JSON text).
//
// Owns: the definition, initial-values and subscriptions texts, the configuration and
// subscription-data structs (collector roots while they are current), the desktop-mouse switch
// and the NetworkManager with its carried partial frame.
// Does not: parent the window or drive frames (the runner's wallpaper mode), nor ever talk to an
// address other than the loopback one.
// Threads: main thread only; nothing here blocks (the connect is started non-blocking and reads
// happen only when bytes wait).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class qnSocket;
class QnObjectBase;
struct RValue;

constexpr int32_t kWallpaperDefaultPort = 38183;
constexpr int32_t kWallpaperReadSize = 65536;
constexpr int64_t kWallpaperPingIntervalUs = 10000000;
// A host never needs more than this in one step or one frame; a longer frame means the stream is
// not ours (or is hostile), so the link is closed and made again at the next ping.
constexpr int32_t kWallpaperMaxStepBytes = 1 << 20;
constexpr uint32_t kWallpaperMaxFrameBytes = 1u << 20;

class NetworkManager {
 public:
  NetworkManager();
  ~NetworkManager();
  NetworkManager(const NetworkManager&) = delete;
  NetworkManager& operator=(const NetworkManager&) = delete;

  void Connect();
  void Process();
  // The write result, -1 without a socket.
  int64_t Send(const char* text, int32_t length);
  void Disconnect();

  qnSocket* socket = nullptr;
  int32_t readSize = kWallpaperReadSize;
  int64_t lastPing = 0;
  std::string host = "localhost";  // the host link is loopback-only
  int32_t port = kWallpaperDefaultPort;
  int64_t pingInterval = kWallpaperPingIntervalUs;
  // Bytes of a frame not yet complete, kept for the next step so the stream stays in step.
  std::vector<uint8_t> carry;

 private:
  void TakeFrames();
};

// ---- Runner hooks -----------------------------------------------------------------------------

// Makes the manager once and starts connecting (wallpaper mode only).
void NetworkManager_Start();
// Once per step in wallpaper mode.
void NetworkManager_Process();
// The manager, or null outside wallpaper mode.
NetworkManager* NetworkManager_Get();
// The port of the host link: the default unless a caller (a test's fake host) chose another.
void Wallpaper_SetHostPort(int32_t port);

// ---- Packets and state ---------------------------------------------------------------------------

void Wallpaper_HandlePacket(const char* text, int32_t length);
void Wallpaper_ApplyConfigUpdate(const RValue* value);
void Wallpaper_ResetConfig();
void Wallpaper_ApplySubscriptionData(const RValue* value);
void Wallpaper_SendConfig();
void Wallpaper_SendDefinition();
void Wallpaper_SendSubscriptions();
// Whether the last subscriptions asked for the desktop mouse.
bool Wallpaper_DesktopMouseHook();
// Frees every text and struct and the manager (end of run, and between tests).
void Wallpaper_Reset();

// ---- Registration ------------------------------------------------------------------------------

void Wallpaper_RegisterFunctions();
void Wallpaper_RegisterVariables();
