// The debugging tool's side of a game's announcement: a free port, and a UDP listener on
// 127.0.0.1 there that takes the datagrams the game sends until a tool connects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/net/HostNet.h"

namespace toolannouncement {

// A port that nobody listens on by TCP just now.
inline int32_t FreePort() {
  const HostSocketHandle probe = HostNet_Socket(true);
  HostNet_SetV6Only(probe, false);
  HostNet_Bind(probe, HostNet_AnyAddress(0));
  HostAddress local;
  HostNet_LocalName(probe, &local);
  const int32_t port = HostNet_Port(local);
  HostNet_Close(probe);
  return port;
}

class Listener {
 public:
  explicit Listener(int32_t port) : handle_(HostNet_Socket(false)) {
    HostNet_SetV6Only(handle_, false);
    HostAddress local;
    bound_ = HostNet_ResolveAddress("127.0.0.1", &local, nullptr);
    HostNet_SetPort(&local, static_cast<uint16_t>(port));
    bound_ = bound_ && HostNet_Bind(handle_, local) == 0;
  }
  ~Listener() { HostNet_Close(handle_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool Bound() const { return bound_; }

  // The next datagram waiting into `buffer`; its length, or -1 when none is waiting.
  int64_t Take(uint8_t* buffer, size_t size) {
    HostPollEntry e{handle_, kHostPollRead, 0};
    if (HostNet_Poll(&e, 1, 0) <= 0) return -1;
    return HostNet_Recv(handle_, buffer, size, 0);
  }

  // Whether the next datagram waiting is an announcement.
  bool Pinged() {
    uint8_t datagram[64] = {};
    const int64_t got = Take(datagram, sizeof datagram);
    return got == 20 && std::string(reinterpret_cast<char*>(datagram) + 12, 8) == "VLQ:Ping";
  }

  // Drops what is waiting, so that the next announcement seen is a new one.
  void Drain() {
    uint8_t datagram[64];
    while (Take(datagram, sizeof datagram) >= 0) {
    }
  }

 private:
  HostSocketHandle handle_;
  bool bound_ = false;
};

}  // namespace toolannouncement
