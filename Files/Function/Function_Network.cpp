// Function_Network: the network_* built-ins (see the header).
#include "Files/Function/Function_Network.h"

#include <memory>
#include <string>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Convert.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/Rely.h"
#include "Files/Networking/qnServer.h"
#include "Files/Networking/qnSocket.h"
#include "Files/Run/CommandLine.h"
#include "Platform/Mutex.h"

namespace {

// Bits of the options argument of network_send_raw. They exclude each other: 1 and 2 are valid
// alone, and 3, which is both, is reported.
constexpr int32_t kSendBinary = 1;
constexpr int32_t kSendText = 2;

// Holds the socket mutex for a scope, so each early return, and a throw out of an error report,
// still unlocks. Copying is deleted because a copy would unlock a second time.
// network_create_socket_ext takes it twice on one thread, so SocketMutex must allow re-entry.
struct NetLock {
  NetLock() { SocketMutex().Lock(); }
  ~NetLock() { SocketMutex().Unlock(); }
  NetLock(const NetLock&) = delete;
  NetLock& operator=(const NetLock&) = delete;
};

// Only reports; it returns nothing for the caller to test. The built-in carries on whenever
// Error_Show comes back.
void Net_WallpaperCheck(const char* name) {
  if (g_CommandLine.wallpaper) Error_Show("Error :: %s invalid in a Live Wallpaper\n", name);
}

// The buffer named by argument n, or null (reported by the reference getter for a wrong kind).
IBuffer* Net_BufferArg(RValue* args, int n) {
  // Three steps: the argument becomes a buffer reference, the reference an index, and the index a
  // buffer. Callers still have to test for null.
  return GetBuffer(RefValue_IndexOf(QnGetRefValue(args, n, kRefTypeBuffer, false)));
}

// A send size must name bytes of the buffer: 0 up to its size.
bool Net_SizeFits(const IBuffer* buffer, int32_t size) { return size >= 0 && size <= buffer->size; }

// Builds what a taken slot will hold, outside the table: a throw part-way (a refusal) frees what
// was built, with the builder's owners, and gives the slot back, so that the table lists only
// whole sockets and servers.
template <typename Build>
void Net_BuildForSlot(int32_t id, Build build) {
  // AllocSocketSlot has already marked the slot as taken, so a throw must put an empty SocketSlot
  // back or the number would stay used up. The exception then goes on to the caller, whose
  // unique_ptr frees the half-built object.
  try {
    build();
  } catch (...) {
    g_Network.slots[id] = SocketSlot{};
    throw;
  }
}

// The slot's own socket, or for a server its listener.
qnSocket* Net_SlotSocket(SocketSlot* slot) {
  // Lets a built-in act on a server as if it were a socket. The result is null for a slot that
  // holds neither, so callers test it.
  if (slot->socket != nullptr) return slot->socket;
  return slot->server != nullptr ? slot->server->listener : nullptr;
}

void F_NetworkCreateSocket(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  // Failure is written first, so each early return below hands -1 to the script without setting it
  // again.
  RValue_SetReal(&result, -1.0);
  Net_WallpaperCheck("network_create_socket");
  const int32_t kind = QnGetInt32(args, 0);
  Network_EnsureStarted();
  NetLock lock;
  if (kind == eSocketType_bluetooth) {
    Error_Show("Error: Bluetooth not yet implemented");
    return;
  }
  // Logged to the console instead of raised as an error: the script goes on and sees -1.
  if (SocketKind_IsWebSocket(static_cast<uint32_t>(kind)) && !IsWindows8OrNewer()) {
    g_DebugConsole->Output("WebSocket is only available on Windows 8 and newer");
    return;
  }
  const int32_t id = AllocSocketSlot();
  if (id < 0) {
    Error_Show("Cannot allocate any more sockets");
    return;
  }
  // Declared outside the builder so that it still owns the socket after the lambda ends, and frees
  // it if the lambda throws.
  std::unique_ptr<qnSocket> socket;
  Net_BuildForSlot(id, [&] {
    socket = std::make_unique<qnSocket>(static_cast<uint32_t>(kind), kSocketSizeLimitScript);
    socket->id = static_cast<uint32_t>(id);
    socket->AllocReceiveBuffer(kSocketReceiveBufferScript);
    // Datagram kinds get their system socket at once, since they can send without connecting
    // first. Other kinds leave here without one.
    if (SocketKind_IsDatagram(socket->kind)) socket->Create();
  });
  // Ownership passes to the table only now, when nothing further can fail in the build.
  g_Network.slots[id].socket = socket.release();
  RValue_SetReal(&result, id);
}

void F_NetworkCreateSocketExt(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 2, &pad);
  RValue_SetReal(&result, -1.0);
  const int32_t port = QnGetInt32(args, 1);
  // Taken before the nested create and held to the end, so no other thread can free or reuse the
  // slot between its creation and the bind.
  NetLock lock;
  // Passes an argument count of 1, so the inner body sees only the kind; the port is this body's
  // own.
  F_NetworkCreateSocket(result, self, other, 1, args);
  // The new id is read back from the result. If the create failed it is -1, which names no slot,
  // and the return below leaves that -1 in place.
  const int32_t id = static_cast<int32_t>(RValue_ToReal(&result));
  SocketSlot* slot = Network_Slot(id);
  if (slot == nullptr || slot->socket == nullptr) return;
  qnSocket* socket = slot->socket;
  socket->Create();
  // Kind 3 is not bound: it keeps its slot, and its id stays as the result.
  if (socket->kind == 3) return;
  // The handle is tested first, so Bind is not tried on a socket that could not be created. On
  // either failure the slot is freed and the result goes from the id back to -1; otherwise the
  // script would hold the number of a freed slot.
  if (socket->handle == kHostInvalidSocket || socket->Bind(HostNet_AnyAddress(static_cast<uint16_t>(port))) != 0) {
    FreeSocket(id);
    RValue_SetReal(&result, -1.0);
  }
}

void Net_CreateServer(RValue& result, int argc, RValue* args, bool raw) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  RValue_SetReal(&result, -1.0);
  Net_WallpaperCheck(raw ? "network_create_server_raw" : "network_create_server");
  const int32_t kind = QnGetInt32(args, 0);
  const int32_t port = QnGetInt32(args, 1);
  const int32_t limit = QnGetInt32(args, 2);
  Network_EnsureStarted();
  NetLock lock;
  // A limit from 1 to kMaxServerClients, both included, passes. These tests, and those of the
  // kind, come before a slot is taken, so a refusal has nothing to undo.
  if (limit > kMaxServerClients) {
    Error_Show("Maximum number of clients for server must be less than %d on this platform", kMaxServerClients);
    return;
  }
  if (limit < 1) {
    Error_Show("Maximum number of clients for server cannot be less than 1");
    return;
  }
  if (kind == eSocketType_bluetooth) {
    Error_Show("Error: Bluetooth not yet implemented");
    return;
  }
  if (kind == eSocketType_wss) {
    Error_Show("Error: WSS not yet implemented");
    return;
  }
  const int32_t id = AllocSocketSlot();
  if (id < 0) {
    Error_Show("Cannot allocate anymore sockets");
    return;
  }
  std::unique_ptr<qnServer> server;
  // Start can fail in two ways. A throw is handled by Net_BuildForSlot; a nonzero return only
  // leaves this false, so the slot is given back by hand below, and the unique_ptr destroys the
  // server on return.
  bool started = false;
  Net_BuildForSlot(id, [&] {
    server = std::make_unique<qnServer>(raw);
    started = server->Start(static_cast<uint32_t>(kind), port, limit, false) == 0;
  });
  if (!started) {
    g_Network.slots[id] = SocketSlot{};
    return;
  }
  // The server learns its number before the table lists it, so an entry found there already
  // carries its id.
  server->SetId(id);
  g_Network.slots[id].server = server.release();
  RValue_SetReal(&result, id);
}

void F_NetworkCreateServer(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  Net_CreateServer(result, argc, args, false);
}

void F_NetworkCreateServerRaw(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  Net_CreateServer(result, argc, args, true);
}

// The socket for a connect built-in, or null after reporting an id that names none.
qnSocket* Net_ConnectSocket(int32_t id) {
  SocketSlot* slot = Network_Slot(id);
  // A slot with an owner is refused as well as an empty one or a server: only a free-standing
  // socket may be connected by a script.
  if (slot == nullptr || slot->socket == nullptr || slot->owner != nullptr) {
    Error_Show("Illegal socket index");
    return nullptr;
  }
  return slot->socket;
}

void Net_Connect(RValue& result, int argc, RValue* args, const char* name, bool raw, bool async) {
  ArgPad pad;
  // The padded list gets its own name because argc is still compared with the script's real count
  // below.
  RValue* a = Function_ArgsAtLeast(args, argc, 3, &pad);
  Net_WallpaperCheck(name);
  // The two non-raw forms insist on exactly three arguments; the raw forms skip this test. The
  // failure value follows the form: -1 for async, 0 for the other.
  if (!raw && argc != 3) {
    Error_Show("Illegal argument count");
    RValue_SetReal(&result, async ? -1.0 : 0.0);
    return;
  }
  RValue_SetReal(&result, -1.0);
  const int32_t id = QnGetInt32(a, 0);
  const char* address = QnGetString(a, 1);
  const int32_t port = QnGetInt32(a, 2);
  Network_EnsureStarted();
  NetLock lock;
  qnSocket* socket = Net_ConnectSocket(id);
  if (socket == nullptr) return;
  // asyncConnect is shared state that network_set_config also sets, so it is saved, raised for
  // this one connect and restored. A non-async call does not clear it: with option 1 switched on,
  // network_connect runs with the flag set too.
  const bool previous = g_Network.asyncConnect;
  if (async) g_Network.asyncConnect = true;
  // Set before connecting, and kept: network_send_packet and network_send_raw compare against it
  // later to warn about mixed use.
  socket->raw = raw;
  int32_t r;
  // Only a raw, non-async, non-WebSocket connect goes straight to Connect. The rest go through
  // ConnectWrap, whose last argument is true just for the non-raw forms.
  if (raw && !async && !SocketKind_IsWebSocket(socket->kind)) r = socket->Connect(address, port);
  else r = socket->ConnectWrap(address, port, !raw);
  g_Network.asyncConnect = previous;
  // The async form answers with the socket's id, the other with the connect's own code. For socket
  // 5 and r = 0, the async form gives 5 and the other gives 0; a negative r gives -1 and r.
  if (async) RValue_SetReal(&result, r >= 0 ? id : -1);
  else RValue_SetReal(&result, r);
}

void F_NetworkConnect(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  Net_Connect(result, argc, args, "network_connect", false, false);
}
void F_NetworkConnectRaw(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  Net_Connect(result, argc, args, "network_connect_raw", true, false);
}
void F_NetworkConnectAsync(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  Net_Connect(result, argc, args, "network_connect_async", false, true);
}
void F_NetworkConnectRawAsync(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  Net_Connect(result, argc, args, "network_connect_raw_async", true, true);
}

// The slot's socket for network_send_packet and network_send_raw, or null after the message.
qnSocket* Net_StreamSendSocket(int32_t id, const char* name) {
  SocketSlot* slot = Network_Slot(id);
  // An id that names no slot fails silently; only a wrong kind of slot is explained on the
  // console.
  if (slot == nullptr) return nullptr;
  if (slot->socket == nullptr) {
    g_DebugConsole->Output("%s() - can only be used on TCP sockets (not servers)\n", name);
    return nullptr;
  }
  if (SocketKind_IsDatagram(slot->socket->kind)) {
    g_DebugConsole->Output("%s() - can only be used on TCP sockets\n", name);
    return nullptr;
  }
  return slot->socket;
}

void F_NetworkSendPacket(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  RValue_SetReal(&result, -1.0);
  Net_WallpaperCheck("network_send_packet");
  const int32_t id = QnGetInt32(args, 0);
  NetLock lock;
  qnSocket* socket = Net_StreamSendSocket(id, "network_send_packet");
  if (socket == nullptr) return;
  // A warning only: the packet is still sent.
  if (socket->raw)
    g_DebugConsole->Output(
        "WARNING: network_send_packet() called on RAW socket - you appear to be mixing raw/non-raw APIs.\n");
  IBuffer* buffer = Net_BufferArg(args, 1);
  const int32_t size = QnGetInt32(args, 2);
  // The size comes from the script, so it is held to the buffer before the data pointer is used.
  // For a 64-byte buffer, 0 and 64 pass, while 65 and -1 leave the result at -1.
  if (buffer == nullptr || !Net_SizeFits(buffer, size)) return;
  if (SocketKind_IsWebSocket(socket->kind)) RValue_SetReal(&result, socket->SendWebSocket(buffer->data, size, true, false));
  else RValue_SetReal(&result, socket->SendPacket(buffer->data, size));
}

void F_NetworkSendRaw(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  RValue* a = Function_ArgsAtLeast(args, argc, 4, &pad);
  RValue_SetReal(&result, -1.0);
  Net_WallpaperCheck("network_send_raw");
  // The fourth argument is optional. The list is padded to four, but the real count decides, so a
  // missing one counts as 0 whatever the pad holds.
  const int32_t options = argc > 3 ? QnGetInt32(a, 3) : 0;
  if ((options & kSendBinary) != 0 && (options & kSendText) != 0)
    Error_Show("network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
  // A value of 3 passes this test and is caught by the one above; 4 is caught here.
  if (options > 3) Error_Show("network_send_raw() - Invalid 'options' parameter");
  const int32_t id = QnGetInt32(a, 0);
  NetLock lock;
  qnSocket* socket = Net_StreamSendSocket(id, "network_send_raw");
  if (socket == nullptr) return;
  if (!socket->raw)
    g_DebugConsole->Output(
        "WARNING: network_send_raw() called on NON-RAW socket - you appear to be mixing raw/non-raw APIs.\n");
  IBuffer* buffer = Net_BufferArg(a, 1);
  const int32_t size = QnGetInt32(a, 2);
  if (buffer == nullptr || !Net_SizeFits(buffer, size)) return;
  if (SocketKind_IsWebSocket(socket->kind)) {
    // Only the text bit changes what is sent: options 0 and 1 both go out as non-text. The third
    // argument is false here and true in network_send_packet.
    RValue_SetReal(&result, socket->SendWebSocket(buffer->data, size, false, (options & kSendText) != 0));
    return;
  }
  // The option bits mean something only for WebSockets. Elsewhere their use is reported, and the
  // write below still follows if the report returns.
  if ((options & kSendBinary) != 0)
    Error_Show("network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
  else if ((options & kSendText) != 0)
    Error_Show("network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
  RValue_SetReal(&result, static_cast<double>(socket->Write(buffer->data, size)));
}

void F_NetworkSendBroadcast(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 4, &pad);
  RValue_SetReal(&result, -1.0);
  Net_WallpaperCheck("network_send_broadcast");
  Network_EnsureStarted();
  const int32_t id = QnGetInt32(args, 0);
  const int32_t port = QnGetInt32(args, 1);
  IBuffer* buffer = Net_BufferArg(args, 2);
  const int32_t size = QnGetInt32(args, 3);
  if (buffer == nullptr) {
    Error_Show("Illegal Buffer ID");
    return;
  }
  NetLock lock;
  SocketSlot* slot = Network_Slot(id);
  if (slot == nullptr) {
    g_DebugConsole->Output("network_send_broadcast - invalid socket ID specified (%d)\n", id);
    return;
  }
  // A server's slot is accepted through its listener, so a UDP server can broadcast as well as a
  // UDP socket.
  qnSocket* socket = Net_SlotSocket(slot);
  if (socket == nullptr || SocketKind_IsStream(socket->kind)) {
    g_DebugConsole->Output("network_send_broadcast - can only send broadcast on UDP sockets\n");
    return;
  }
  if (!Net_SizeFits(buffer, size)) return;
  const int32_t r = socket->SendBroadcast(port, buffer->data, size);
  // Success is reported as the requested size, not as what SendBroadcast returned; a negative code
  // is passed on. A 20-byte send gives 20.
  RValue_SetReal(&result, r < 0 ? r : size);
}

void Net_SendUDP(RValue& result, int argc, RValue* args, bool framed, const char* name) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 5, &pad);
  RValue_SetReal(&result, -1.0);
  Net_WallpaperCheck(name);
  const int32_t id = QnGetInt32(args, 0);
  const char* address = QnGetString(args, 1);
  const int32_t port = QnGetInt32(args, 2);
  IBuffer* buffer = Net_BufferArg(args, 3);
  const int32_t size = QnGetInt32(args, 4);
  NetLock lock;
  SocketSlot* slot = Network_Slot(id);
  // All three failures are silent and leave -1, unlike the broadcast built-in, which names each of
  // its bad ids.
  if (slot == nullptr || buffer == nullptr || !Net_SizeFits(buffer, size)) return;
  qnSocket* socket = Net_SlotSocket(slot);
  if (socket == nullptr) return;
  if (SocketKind_IsStream(socket->kind)) {
    g_DebugConsole->Output("%s() - can only send UDP on UDP sockets\n", name);
    return;
  }
  // Reliable delivery needs the framed form and the slot's own socket. A server's listener, or the
  // raw form, goes to the plain SendTo even when the peer uses reliable UDP.
  if (framed && slot->socket != nullptr && slot->socket->reliable) {
    RValue_SetReal(&result, Rely_Send(id, address, port, buffer->data, size));
    return;
  }
  RValue_SetReal(&result, socket->SendTo(address, port, buffer->data, size, framed));
}

void F_NetworkSendUdp(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  Net_SendUDP(result, argc, args, true, "network_send_udp");
}
void F_NetworkSendUdpRaw(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  Net_SendUDP(result, argc, args, false, "network_send_udp_raw");
}

void F_NetworkResolve(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  Net_WallpaperCheck("network_resolve");
  const char* name = QnGetString(args, 0);
  Network_EnsureStarted();
  const std::string text = ResolveToText(name);
  // The text is a local string, so the result gets its own copy; a borrowed pointer would dangle
  // after the return.
  RValue_SetStringCopy(&result, text.c_str());
}

void F_NetworkDestroy(RValue&, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 1, &pad);
  Net_WallpaperCheck("network_destroy");
  FreeSocket(QnGetInt32(args, 0));
}

void F_NetworkSetTimeout(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  RValue_SetReal(&result, 0.0);
  Net_WallpaperCheck("network_set_timeout");
  const int32_t id = QnGetInt32(args, 0);
  NetLock lock;
  SocketSlot* slot = Network_Slot(id);
  // An unknown id and an empty slot both end as null, and the script then gets the 0 set above.
  qnSocket* socket = slot != nullptr ? Net_SlotSocket(slot) : nullptr;
  if (socket == nullptr) return;
  RValue_SetReal(&result, socket->SetTimeouts(QnGetInt32(args, 1), QnGetInt32(args, 2)));
}

void F_NetworkSetConfig(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  ArgPad pad;
  args = Function_ArgsAtLeast(args, argc, 3, &pad);
  RValue_SetReal(&result, 0.0);
  Net_WallpaperCheck("network_set_config");
  const int32_t option = QnGetInt32(args, 0);
  NetLock lock;
  // Options 0 and 1 are settings for the whole network state: argument 1 is their value, not a
  // socket id. They must return before the slot lookup, which would read that value as an id.
  if (option == 0) {
    g_Network.connectTimeoutMs = QnGetInt32(args, 1);
    return;
  }
  if (option == 1) {
    g_Network.asyncConnect = QnGetBool(args, 1);
    return;
  }
  // With 0 and 1 gone, only 2 to 8 get past this test, so the default label of the switch below
  // stands for option 8 alone.
  if (option < 0 || option > 8) {
    Error_Show("network_set_config : unknown parameter");
    RValue_SetReal(&result, -1.0);
    return;
  }
  SocketSlot* slot = Network_Slot(QnGetInt32(args, 1));
  if (slot == nullptr) return;
  // Two views of one slot: own is null for a server, while socket falls back to its listener.
  // Reliable UDP and the WebSocket protocol need own; linger, multicast and the size limit also
  // work on a listener.
  qnSocket* own = slot->socket;
  qnSocket* socket = Net_SlotSocket(slot);
  switch (option) {
    case 2:
    case 3:
      if (own == nullptr) {
        Error_Show(option == 2 ? "unable to enable reliable UDP on a server it must be a socket"
                               : "unable to disable reliable UDP on a server it must be a socket");
        return;
      }
      // Both cases share this line: 2 stores true, 3 stores false.
      own->reliable = option == 2;
      return;
    case 4:
      if (socket != nullptr) RValue_SetReal(&result, socket->SetLinger());
      return;
    case 5:
      if (own == nullptr) {
        Error_Show("unable to set WS Protocol on a server it must be a socket");
        return;
      }
      delete own->protocol;
      own->protocol = new std::string(QnGetString(args, 2));
      return;
    case 6:
    case 7:
      if (socket != nullptr) socket->SetMulticast(option == 6);
      return;
    default:
      // Replaces the limit the socket was built with; for sockets made by a script that was
      // kSocketSizeLimitScript.
      if (socket != nullptr) socket->sizeLimit = QnGetInt32(args, 2);
      return;
  }
}

// The order here is the order of registration. The array's length is a constant declared
// elsewhere, so a new row needs that count raised too: too many rows do not compile, and too few
// leave empty rows at the end that would still be registered. An argument count of -1 marks
// network_set_config, whose number of arguments varies with the option.
constexpr NetworkFunctionRow kNetworkFunctionRows[kNetworkFunctionRowCount] = {
    {"network_create_socket", &F_NetworkCreateSocket, 1},
    {"network_create_socket_ext", &F_NetworkCreateSocketExt, 2},
    {"network_create_server", &F_NetworkCreateServer, 3},
    {"network_create_server_raw", &F_NetworkCreateServerRaw, 3},
    {"network_connect", &F_NetworkConnect, 3},
    {"network_connect_raw", &F_NetworkConnectRaw, 3},
    {"network_connect_async", &F_NetworkConnectAsync, 3},
    {"network_connect_raw_async", &F_NetworkConnectRawAsync, 3},
    {"network_send_packet", &F_NetworkSendPacket, 3},
    {"network_send_raw", &F_NetworkSendRaw, 3},
    {"network_send_broadcast", &F_NetworkSendBroadcast, 4},
    {"network_send_udp", &F_NetworkSendUdp, 5},
    {"network_send_udp_raw", &F_NetworkSendUdpRaw, 5},
    {"network_resolve", &F_NetworkResolve, 1},
    {"network_destroy", &F_NetworkDestroy, 1},
    {"network_set_timeout", &F_NetworkSetTimeout, 3},
    {"network_set_config", &F_NetworkSetConfig, -1},
};

}  // namespace

// Points at static storage, so callers do not free it; they step through it with
// kNetworkFunctionRowCount, as no length comes with the pointer.
const NetworkFunctionRow* Network_FunctionRows() { return kNetworkFunctionRows; }

void Network_RegisterFunctions() {
  for (const NetworkFunctionRow& row : kNetworkFunctionRows) Function_Add(row.name, row.function, row.argCount);
}
