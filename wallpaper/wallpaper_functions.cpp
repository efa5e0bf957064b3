// wallpaper_functions: live-wallpaper settings, subscriptions and the host link (see the header).
//
// Errors of the game's own calls (definition, subscriptions) are script errors and go through
// Error_Show. Everything that arrives from the host is outside input: its faults are printed on the
// debug console and never end the game, and its frames are bounded before they are read.
#include "wallpaper/wallpaper_functions.h"

#include "Win32/Wallpaper_Window.h"

#include <json-c/json.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/GC.h"
#include "Files/Code/ObjectTable.h"
#include "Files/Code/QnObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Struct.h"
#include "Files/Networking/Network_Table.h"
#include "Files/Networking/qnSocket.h"
#include "Files/Object/Event.h"
#include "Files/Run/CommandLine.h"
#include "Files/Support/Support_Json.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/Timing.h"

// ---- Constants ------------------------------------------------------------------------------------

namespace {

// Keeps a game's wallpaper settings and subscriptions as script structs and exchanges them with a
// host over TCP, as JSON texts with a length in front. The two built-in functions build the
// structs and keep them, with their message texts, in g_Wallpaper. The runner hooks drive the
// NetworkManager, whose received bytes pass through TakeFrames to Wallpaper_HandlePacket; that
// replaces values and raises events, or answers with the current texts. Structs kept between calls
// are collector roots, and the main ones under construction are held by scopes until they are
// stored.
constexpr char kPingText[] = "{\"type\": \"ping\"}";
constexpr int32_t kPingLength = 16;
// sizeof counts the closing zero, which is not sent.
static_assert(sizeof kPingText - 1 == kPingLength, "the ping frame carries exactly 16 bytes of text");
constexpr int32_t kFrameHeaderBytes = 4;
constexpr int32_t kWallpaperSocketSizeLimit = 2147483647;
constexpr uint32_t kMemberFlags = kPropEnumerable | kPropConfigurable | kPropWritable;

// ---- State ------------------------------------------------------------------------------------------

struct WallpaperState {
  // A complete message, kept ready so that it can be sent again whenever the host reports
  // "connected".
  std::string definitionText;       // empty until a definition was set
  // Just the values, not a message: Wallpaper_ResetConfig parses this back into a fresh struct.
  std::string initialValuesText;
  std::string subscriptionsText;
  bool hasDefinition = false;
  bool hasSubscriptions = false;
  QnObjectBase* config = nullptr;            // {"type": "config", "value": values}; a collector root
  QnObjectBase* subscriptionData = nullptr;  // {"type": "subscription_data", "value": {}}; a root
  bool desktopMouseHook = false;
  // Kept apart from the manager, so a port set before the manager exists is picked up by its
  // constructor.
  int32_t port = kWallpaperDefaultPort;
  // Owned here: made by NetworkManager_Start, deleted by Wallpaper_Reset.
  NetworkManager* manager = nullptr;
};
WallpaperState g_Wallpaper;

// ---- Helpers ---------------------------------------------------------------------------------------

QnObjectBase* Wallpaper_NewStruct() {
  QnObjectBase* object = QnObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN);
  Struct_InitPlain(object);
  return object;
}

// A value of this file's own, freed on every way out.
struct WallpaperValue {
  RValue v;
  // Starting as unset lets the destructor run even when nothing was ever stored, as after a failed
  // parse.
  WallpaperValue() { RValue_InitUnset(&v); }
  // A copy would free the same value a second time.
  WallpaperValue(const WallpaperValue&) = delete;
  WallpaperValue& operator=(const WallpaperValue&) = delete;
  ~WallpaperValue() { RValue_Free(&v); }
};

void Wallpaper_AddString(QnObjectBase* object, const char* name, const char* text) {
  WallpaperValue value;
  RValue_InitStringCopy(&value.v, text);
  object->AddRValueByName(name, &value.v, kMemberFlags);
}

void Wallpaper_AddObject(QnObjectBase* object, const char* name, QnObjectBase* member) {
  RValue value;
  RValue_InitObject(&value, member);
  object->AddRValueByName(name, &value, kMemberFlags);
  RValue_Free(&value);
}

// The JSON text of a value, as json_stringify makes it without filters.
std::string Wallpaper_Stringify(const RValue* value) {
  // The converter works on shared state; it gets a fresh one here and the former one comes back on
  // return, so a conversion already under way is not disturbed.
  const ScopedRestore<JsonConvertState> saved(g_JsonState, JsonConvertState{});
  // The JSON tree is released by json_object_put once its text has been made, also when printing
  // throws.
  const std::unique_ptr<json_object, int (*)(json_object*)> node(ValueToJson(nullptr, value), json_object_put);
  return Json_Print(node.get(), kJsonStylePlain);
}

std::string Wallpaper_StringifyObject(QnObjectBase* object) {
  RValue value;
  RValue_InitObject(&value, object);
  std::string text = Wallpaper_Stringify(&value);
  RValue_Free(&value);
  return text;
}

bool Wallpaper_Parse(RValue* out, const std::string& text) {
  const ScopedRestore<JsonConvertState> saved(g_JsonState, JsonConvertState{});
  return JsonParseToValue(out, text.c_str());
}

// Replaces a held root struct; the old one is left to the collector. The new one is rooted before
// the old one goes: a refused root leaves the slot holding the old one, still rooted.
void Wallpaper_Hold(QnObjectBase** slot, QnObjectBase* object) {
  if (object != nullptr) GC_AddRoot(object);
  // Without the second test, holding the same struct again would take away its root. A null object
  // just empties the slot.
  if (*slot != nullptr && *slot != object) GC_RemoveRoot(*slot);
  *slot = object;
}

// Accepts a null struct, so callers can ask a holder that has not been made yet and get null, the
// same answer as for a missing member.
RValue* Wallpaper_Member(QnObjectBase* object, const char* name) {
  return object != nullptr ? Struct_TryGetMember(object, name, nullptr) : nullptr;
}

bool Wallpaper_IsKind(const RValue* v, uint32_t kind) { return v != nullptr && RValue_Kind(v) == kind; }

void Wallpaper_SendText(const std::string& text) {
  // With no link to send on, the text is dropped silently. The "connected" packet later brings the
  // current definition, config and subscriptions to the host.
  if (!g_CommandLine.wallpaper || g_Wallpaper.manager == nullptr) return;
  g_Wallpaper.manager->Send(text.data(), static_cast<int32_t>(text.size()));
}

// ---- Definition parsing -------------------------------------------------------------------------

bool Wallpaper_ParseConfigDefinition(QnObjectBase* into, const RValue* array);

// Adds one definition entry to the struct. Sections recurse through
// Wallpaper_ParseConfigDefinition, so a section "look" whose children hold "speed" with value 2
// becomes look: {speed: 2}. False means the whole definition is refused.
bool Wallpaper_ParseElement(QnObjectBase* into, const RValue* element) {
  if (RValue_Kind(element) != VALUE_OBJECT || element->pObj == nullptr) {
    Error_Show("Error in LiveWallpaper config definition. Array members should be objects.");
    return false;
  }
  QnObjectBase* object = element->pObj;
  const RValue* type = Wallpaper_Member(object, "type");
  const RValue* nameValue = Wallpaper_Member(object, "name");
  const RValue* value = Wallpaper_Member(object, "value");
  const RValue* children = Wallpaper_Member(object, "children");
  // A name that is not a string counts as no name.
  const char* name = Wallpaper_IsKind(nameValue, VALUE_STRING) ? RValue_StringOrEmpty(nameValue) : nullptr;
  const bool section = Wallpaper_IsKind(type, VALUE_STRING) && strcmp(RValue_StringOrEmpty(type), "section") == 0;
  // A section without a children member falls through and is treated as an ordinary setting.
  if (section && children != nullptr) {
    if (RValue_Kind(children) != VALUE_ARRAY) {
      Error_Show("Error in LiveWallpaper config definition. Expected array in children property in section.");
      return false;
    }
    QnObjectBase* nested = Wallpaper_NewStruct();
    // Nothing else refers to the nested struct until its children have been parsed, so it needs a
    // root of its own for that time.
    const GCRootScope holdNested(nested);
    const bool ok = Wallpaper_ParseConfigDefinition(nested, children);
    // A section without a name has no member to go under: its settings are checked, then dropped.
    if (ok && name != nullptr) Wallpaper_AddObject(into, name, nested);
    return ok;
  }
  // An entry lacking a name or a value is valid but has nothing to store.
  if (name == nullptr || value == nullptr) return true;
  WallpaperValue stored;
  switch (RValue_Kind(value)) {
    case VALUE_REAL: RValue_InitReal(&stored.v, value->val); break;
    // Booleans become the numbers 1 and 0, so the stored config holds numbers, strings and nested
    // sections.
    case VALUE_BOOL: RValue_InitReal(&stored.v, RValue_TruthOf(value) ? 1.0 : 0.0); break;
    case VALUE_STRING: RValue_InitStringCopy(&stored.v, RValue_StringOrEmpty(value)); break;
    case VALUE_INT32:
    case VALUE_INT64: RValue_CopyConstruct(&stored.v, value); break;
    default:
      Error_Show("Error in LiveWallpaper config definition. Unsupported value of property '%s' of kind '%i'.", name,
                 static_cast<int>(RValue_Kind(value)));
      return false;
  }
  into->AddRValueByName(name, &stored.v, kMemberFlags);
  return true;
}

// Stops at the first bad entry. Entries added before it stay in the struct, which callers then
// discard. An array without storage counts as empty.
bool Wallpaper_ParseConfigDefinition(QnObjectBase* into, const RValue* array) {
  const RefArray* items = array->pRefArray;
  const int32_t count = items != nullptr ? items->length : 0;
  for (int32_t i = 0; i < count; ++i)
    if (!Wallpaper_ParseElement(into, &items->items[i])) return false;
  return true;
}

// Replaces the "value" member of a held struct with the received struct and raises the event.
void Wallpaper_ApplyTo(QnObjectBase* holder, const RValue* value, int32_t subtype) {
  // An update that arrives before the game has defined anything is ignored, with no message and no
  // event.
  if (holder == nullptr) return;
  if (!Wallpaper_IsKind(value, VALUE_OBJECT) || value->pObj == nullptr) {
    g_DebugConsole->Output("Error in LiveWallpaper config update. Expected object as argument.\n");
    return;
  }
  // Replaces a value struct only where one already stands; both built-ins create their holder with
  // one.
  if (!Wallpaper_IsKind(Wallpaper_Member(holder, "value"), VALUE_OBJECT)) return;
  {
    const GCRootScope holdHolder(holder);
    // The received struct takes the place of the old one as a whole, with no merging: with {a: 1,
    // b: 2} held, an update of {a: 5} leaves no b.
    holder->AddRValueByName("value", value, kMemberFlags);
  }
  // Comes last, after the new value is in place. Event code may call a built-in that replaces the
  // held struct, so the holder must not be used after this.
  PerformEventAll(kEventOther, subtype);
}

// ---- Built-ins --------------------------------------------------------------------------------------

void F_WallpaperSetConfig(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  // Set first, so that the early returns below also leave a defined result.
  RValue_SetUndefined(&result);
  if (argc < 1 || args[0].kind != VALUE_ARRAY) {
    Error_Show("Error in LiveWallpaper config definition. Expected array.");
    return;
  }
  // Everything is made before any of it is kept: a refused allocation leaves the definition, the
  // values and their texts as they were.
  QnObjectBase* values = Wallpaper_NewStruct();
  const GCRootScope holdValues(values);
  if (!Wallpaper_ParseConfigDefinition(values, &args[0])) {
    Error_Show("Error parsing LiveWallpaper initial config.");
    return;
  }
  // The host receives the array as the game wrote it, with its types and sections, while the
  // config struct keeps names and values alone.
  QnObjectBase* message = Wallpaper_NewStruct();
  const GCRootScope holdMessage(message);
  Wallpaper_AddString(message, "type", "config_definition");
  message->AddRValueByName("value", &args[0], kMemberFlags);
  std::string definitionText = Wallpaper_StringifyObject(message);

  QnObjectBase* config = Wallpaper_NewStruct();
  const GCRootScope holdConfig(config);
  Wallpaper_AddString(config, "type", "config");
  Wallpaper_AddObject(config, "value", values);
  // Taken as text now, so later updates of the live values cannot change what a reset goes back
  // to.
  std::string initialValuesText = Wallpaper_StringifyObject(values);
  // From here on the new state is kept. Rooting comes first because it can be refused; the string
  // moves after it cannot fail.
  Wallpaper_Hold(&g_Wallpaper.config, config);
  g_Wallpaper.definitionText = std::move(definitionText);
  g_Wallpaper.initialValuesText = std::move(initialValuesText);
  g_Wallpaper.hasDefinition = true;

  // Raised outside wallpaper mode too, so a game started normally also receives its initial
  // settings through the event.
  PerformEventAll(kEventOther, kOtherWallpaperConfig);
  if (g_CommandLine.wallpaper) {
    Wallpaper_SendDefinition();
    // The text is made at this point, after the event, so it reflects whatever config is held once
    // the event code has run.
    Wallpaper_SendConfig();
  }
}

void F_WallpaperSetSubscriptions(RValue& result, QnObjectBase*, QnObjectBase*, int argc, RValue* args) {
  RValue_SetUndefined(&result);
  // Outside wallpaper mode, or without an array, the call does nothing and reports nothing.
  if (!g_CommandLine.wallpaper || argc < 1 || RValue_Kind(&args[0]) != VALUE_ARRAY) return;
  const RefArray* items = args[0].pRefArray;
  const int32_t count = items != nullptr ? items->length : 0;
  // Made whole before any of it is kept or the mouse hook changes, as the definition is.
  WallpaperValue names;
  // The array value is put together by hand; from here the destructor of names releases it on each
  // way out.
  names.v.kind = VALUE_ARRAY;
  names.v.flags = 0;
  names.v.pRefArray = Array_Create();
  bool mouse = false;
  for (int32_t i = 0; i < count; ++i) {
    const RValue* element = &items->items[i];
    // One wrong element refuses the whole call, and the earlier subscriptions and mouse hook stay
    // in force.
    if (RValue_Kind(element) != VALUE_STRING) {
      Error_Show("Error in LiveWallpaper subscriptions definition. Array members should be strings.");
      return;
    }
    // This name alone has a local effect. Other names are passed to the host without a check.
    if (strcmp(RValue_StringOrEmpty(element), "desktop_mouse") == 0) mouse = true;
    Array_SetElement(&names.v, element, nullptr, i);
  }

  QnObjectBase* inner = Wallpaper_NewStruct();
  const GCRootScope holdInner(inner);
  Wallpaper_AddString(inner, "subscriber", "win_runner");
  inner->AddRValueByName("subscriptions", &names.v, kMemberFlags);
  QnObjectBase* message = Wallpaper_NewStruct();
  const GCRootScope holdMessage(message);
  Wallpaper_AddString(message, "type", "subscriptions");
  Wallpaper_AddObject(message, "value", inner);
  std::string subscriptionsText = Wallpaper_StringifyObject(message);

  QnObjectBase* data = Wallpaper_NewStruct();
  const GCRootScope holdData(data);
  Wallpaper_AddString(data, "type", "subscription_data");
  // Wallpaper_ApplyTo accepts data only if "value" is already a struct, so an empty one has to be
  // there from the start. Data received under earlier subscriptions is dropped with the old
  // holder.
  QnObjectBase* empty = Wallpaper_NewStruct();
  Wallpaper_AddObject(data, "value", empty);
  Wallpaper_Hold(&g_Wallpaper.subscriptionData, data);
  g_Wallpaper.subscriptionsText = std::move(subscriptionsText);
  g_Wallpaper.hasSubscriptions = true;
  g_Wallpaper.desktopMouseHook = mouse;
  // Set on each successful call, so a later list without "desktop_mouse" turns the hook off again.
  Wallpaper_SetMouseHook(mouse);
  Wallpaper_SendSubscriptions();
}

// The "value" member of a held struct; unset before there is one.
bool Wallpaper_GetHeldValue(QnObjectBase* holder, RValue* out) {
  const RValue* value = Wallpaper_Member(holder, "value");
  if (value == nullptr) {
    // The output may still hold an earlier value, which is released before it is overwritten.
    // Reading the variable too early thus succeeds with an unset value instead of failing.
    RValue_Free(out);
    RValue_InitUnset(out);
    return true;
  }
  RValue_Assign(out, value);
  return true;
}

bool Wallpaper_GetConfig(QnObjectBase*, int32_t, RValue* out) { return Wallpaper_GetHeldValue(g_Wallpaper.config, out); }
bool Wallpaper_GetSubscriptionData(QnObjectBase*, int32_t, RValue* out) {
  return Wallpaper_GetHeldValue(g_Wallpaper.subscriptionData, out);
}

}  // namespace

// ---- NetworkManager -----------------------------------------------------------------------------

NetworkManager::NetworkManager() : port(g_Wallpaper.port) {}

NetworkManager::~NetworkManager() { Disconnect(); }

// Can be called with no socket. The carry must go too: half a frame from the old connection would
// be taken for the first header of the next one.
void NetworkManager::Disconnect() {
  delete socket;
  socket = nullptr;
  carry.clear();
}

void NetworkManager::Connect() {
  // An existing socket is left alone, even if its connection is still being made, so Process can
  // call this at each ping.
  if (socket != nullptr) return;
  socket = new qnSocket(eSocketType_tcp, kWallpaperSocketSizeLimit);
  qnSocket::Startup();
  socket->AllocReceiveBuffer(readSize);
  socket->Create();
  g_DebugConsole->Output("Connecting to %s:%i...\n", host.c_str(), port);
  // The flag is shared with the rest of the networking code. It is forced on for this one connect,
  // so that the game does not wait for the host, and then put back.
  const bool wasAsync = g_Network.asyncConnect;
  g_Network.asyncConnect = true;
  const int32_t r = socket->Connect(host.c_str(), port);
  g_Network.asyncConnect = wasAsync;
  if (r < 0) {
    g_DebugConsole->Output("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", host.c_str(), port, r,
                           errno);
    // Dropping the socket is what lets the next ping interval try again.
    Disconnect();
  }
}

// Puts the header and text in one buffer and writes them with one call. The length goes low byte
// first whatever the machine's own order: the 16-byte ping becomes 10 00 00 00 plus its text, 20
// bytes in all, and a length of 300 starts 2C 01 00 00. Returns a negative number on failure, also
// when there is no socket.
int64_t NetworkManager::Send(const char* text, int32_t length) {
  if (socket == nullptr || length < 0) return -1;
  std::vector<uint8_t> frame(static_cast<size_t>(length) + kFrameHeaderBytes);
  const uint32_t n = static_cast<uint32_t>(length);
  frame[0] = static_cast<uint8_t>(n);
  frame[1] = static_cast<uint8_t>(n >> 8);
  frame[2] = static_cast<uint8_t>(n >> 16);
  frame[3] = static_cast<uint8_t>(n >> 24);
  if (length > 0) memcpy(frame.data() + kFrameHeaderBytes, text, static_cast<size_t>(length));
  const int64_t r = socket->Write(frame.data(), static_cast<int32_t>(frame.size()));
  if (r < 0) g_DebugConsole->Output("Error sending packet. Error code: %i!\n", static_cast<int>(r));
  return r;
}

// Handles every complete frame at the front of the carry and keeps the rest for the next read.
void NetworkManager::TakeFrames() {
  size_t at = 0;
  // The read position never passes the end of the carry, so this unsigned subtraction cannot wrap.
  while (carry.size() - at >= kFrameHeaderBytes) {
    const uint8_t* p = carry.data() + at;
    // The cast matters for a top byte of 128 or more, which would not fit a signed int after the
    // shift.
    const uint32_t n = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    // Checked before waiting for the body, as a huge length would otherwise make the carry grow
    // while the rest was awaited. The stream cannot be realigned after such a header, so the link
    // is closed.
    if (n > kWallpaperMaxFrameBytes) {
      g_DebugConsole->Output("NetworkManager::Process, frame of %u bytes is too long; closing the link.\n", n);
      Disconnect();
      return;
    }
    // The loop condition guarantees the four header bytes, so this does not wrap either. With 30
    // bytes held and two frames of 16 bytes of text, the first uses 20; of the 10 left, 6 are
    // text, so the second waits.
    if (carry.size() - at - kFrameHeaderBytes < n) break;
    // A copy, because handling the message may clear the carry that p points into.
    const std::string text(reinterpret_cast<const char*>(p + kFrameHeaderBytes), n);
    at += kFrameHeaderBytes + n;
    g_DebugConsole->Output("NetworkManager::Process, processing message of %i bytes: %.*s.\n", static_cast<int>(n),
                           static_cast<int>(n), text.data());
    Wallpaper_HandlePacket(text.data(), static_cast<int32_t>(n));
    // A handler may have closed the link (a failed answer); the carry went with it.
    if (socket == nullptr) return;
  }
  // Handled frames are removed together at the end, so the remainder is moved once and not after
  // each frame.
  carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(at));
}

void NetworkManager::Process() {
  const int64_t now = Timing_Time();
  if (now - lastPing >= pingInterval) {
    // Set before the attempt, so a refused connection also waits a full interval before the next
    // try.
    lastPing = now;
    // The ping timer doubles as the reconnect timer; with a socket present this does nothing.
    Connect();
    if (socket == nullptr) return;
    // A failed ping marks the link as dead. It is dropped here and made anew at a later interval.
    if (Send(kPingText, kPingLength) < 0) {
      Disconnect();
      return;
    }
  }
  if (socket == nullptr || socket->BytesAvailable() <= 0) return;
  std::vector<uint8_t> buffer(static_cast<size_t>(readSize));
  // Limits how much one step takes in, so a busy host cannot hold up the game; the rest waits in
  // the socket. With a budget of 100 and a read size of 40, full reads take 40, 40 and 20 bytes.
  int32_t budget = kWallpaperMaxStepBytes;
  int64_t got = 0;
  do {
    const int32_t want = budget < readSize ? budget : readSize;
    got = socket->Read(buffer.data(), want, 0);
    g_DebugConsole->Output("NetworkManager::Process, read %i bytes.\n", static_cast<int>(got));
    if (got <= 0) break;
    budget -= static_cast<int32_t>(got);
    carry.insert(carry.end(), buffer.begin(), buffer.begin() + got);
    // Frames are taken after each read, so the carry never holds more than one unfinished frame
    // plus one read. This may also close the link, hence the socket test in the loop condition.
    TakeFrames();
  } while (socket != nullptr && budget > 0);
}

// ---- Runner hooks ---------------------------------------------------------------------------------

void NetworkManager_Start() {
  // A second start keeps the manager already running.
  if (!g_CommandLine.wallpaper || g_Wallpaper.manager != nullptr) return;
  g_Wallpaper.manager = new NetworkManager();
  g_Wallpaper.manager->Connect();
}

void NetworkManager_Process() {
  if (g_CommandLine.wallpaper && g_Wallpaper.manager != nullptr) g_Wallpaper.manager->Process();
}

NetworkManager* NetworkManager_Get() { return g_Wallpaper.manager; }

void Wallpaper_SetHostPort(int32_t port) {
  g_Wallpaper.port = port;
  // A connection already open stays on its old port; the new one is used by the next Connect.
  if (g_Wallpaper.manager != nullptr) g_Wallpaper.manager->port = port;
}

// ---- Packets ------------------------------------------------------------------------------------

void Wallpaper_HandlePacket(const char* text, int32_t length) {
  WallpaperValue held;
  RValue& packet = held.v;
  if (!Wallpaper_Parse(&packet, std::string(text, static_cast<size_t>(length)))) {
    g_DebugConsole->Output("JSON parse error of packet.\n");
    return;
  }
  if (RValue_Kind(&packet) != VALUE_OBJECT || packet.pObj == nullptr) {
    g_DebugConsole->Output("Unsupported structure of packet.\n");
    return;
  }
  // The type and value pointers lead into the packet, and handling it can run game code through
  // events, so the packet stays rooted until the end.
  const GCRootScope holdPacket(packet.pObj);
  const RValue* type = Wallpaper_Member(packet.pObj, "type");
  const RValue* value = Wallpaper_Member(packet.pObj, "value");
  // A missing type or one that is not a string becomes empty, matches no branch and is ignored, as
  // unknown types are.
  const std::string kind = Wallpaper_IsKind(type, VALUE_STRING) ? RValue_StringOrEmpty(type) : "";
  if (kind == "config_update") {
    Wallpaper_ApplyConfigUpdate(value);
  } else if (kind == "config_reset") {
    Wallpaper_ResetConfig();
  } else if (kind == "connected") {
    // Values that come with the greeting are applied first, so the config sent back below already
    // contains them.
    if (value != nullptr) Wallpaper_ApplyConfigUpdate(value);
    Wallpaper_SendDefinition();
    Wallpaper_SendConfig();
    Wallpaper_SendSubscriptions();
  } else if (kind == "subscription_data") {
    Wallpaper_ApplySubscriptionData(value);
  }
}

void Wallpaper_ApplyConfigUpdate(const RValue* value) {
  Wallpaper_ApplyTo(g_Wallpaper.config, value, kOtherWallpaperConfig);
}

void Wallpaper_ResetConfig() {
  if (g_Wallpaper.config != nullptr) {
    RValue values;
    RValue_InitUnset(&values);
    // Parsing makes a new struct at each reset, so one reset's values are not shared with the
    // next. If it fails, the current values stay.
    if (!Wallpaper_Parse(&values, g_Wallpaper.initialValuesText)) {
      g_DebugConsole->Output("JSON parse error of LiveWallpaper config update.\n");
    } else {
      Wallpaper_ApplyConfigUpdate(&values);
    }
    RValue_Free(&values);
  }
  // Sent whether or not the values could be restored, so the host learns what is now in force.
  Wallpaper_SendConfig();
}

void Wallpaper_ApplySubscriptionData(const RValue* value) {
  Wallpaper_ApplyTo(g_Wallpaper.subscriptionData, value, kOtherWallpaperSubscription);
}

void Wallpaper_SendConfig() {
  if (!g_CommandLine.wallpaper || g_Wallpaper.config == nullptr) return;
  // The text is made at each call because the values change, unlike the stored definition and
  // subscription texts.
  Wallpaper_SendText(Wallpaper_StringifyObject(g_Wallpaper.config));
}

void Wallpaper_SendDefinition() {
  if (g_Wallpaper.hasDefinition) Wallpaper_SendText(g_Wallpaper.definitionText);
}

void Wallpaper_SendSubscriptions() {
  if (g_Wallpaper.hasSubscriptions) Wallpaper_SendText(g_Wallpaper.subscriptionsText);
}

bool Wallpaper_DesktopMouseHook() { return g_Wallpaper.desktopMouseHook; }

void Wallpaper_Reset() {
  // Deleting the manager closes the link through its destructor.
  delete g_Wallpaper.manager;
  g_Wallpaper.manager = nullptr;
  // Both roots are given up before the state is overwritten below; after that the pointers would
  // be lost while the collector still held the structs.
  Wallpaper_Hold(&g_Wallpaper.config, nullptr);
  Wallpaper_Hold(&g_Wallpaper.subscriptionData, nullptr);
  // The port is a setting of the host link and not of the game's definitions, so it outlives the
  // reset.
  const int32_t port = g_Wallpaper.port;
  g_Wallpaper = WallpaperState{};
  g_Wallpaper.port = port;
}

// ---- Registration ---------------------------------------------------------------------------------

void Wallpaper_RegisterFunctions() {
  Function_Add("wallpaper_set_config", F_WallpaperSetConfig, 1);
  Function_Add("wallpaper_set_subscriptions", F_WallpaperSetSubscriptions, 1);
}

void Wallpaper_RegisterVariables() {
  Variable_BuiltIn_Add("wallpaper_config", Wallpaper_GetConfig, nullptr);
  Variable_BuiltIn_Add("wallpaper_subscription_data", Wallpaper_GetSubscriptionData, nullptr);
}
