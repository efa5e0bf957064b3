// HostShell: the desktop services of the shell (see the header).
#include "host/shell/HostShell.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// Answers four independent desktop queries straight from the system, keeping no state between
// calls: it starts xdg-open, walks the interface list, parses the kernel release and splits a
// locale variable. Failures come back as return values, except in the locale query, which falls
// back to defaults.
extern char** environ;

namespace {

constexpr int32_t kVersionShift = 16;

// Cuts text that does not fit and still ends it with a NUL: "en" into 2 bytes gives "e". A null
// buffer or a size below 1 is left untouched.
void HostShell_CopyText(char* out, int32_t size, const std::string& text) {
  if (out == nullptr || size <= 0) return;
  std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
}

}  // namespace

int32_t HostShell_OpenAddress(const char* address) {
  if (address == nullptr || address[0] == '\0') return 1;
  char program[] = "xdg-open";
  // argv takes mutable char pointers, so the address is copied into a string that lives until the
  // spawn returns.
  std::string argument = address;
  char* argv[] = {program, argument.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0) return 1;
  // The opener hands the address to the browser and ends; reaping it keeps no zombie behind.
  std::thread([child] {
    // Waits for this one pid, so other children of the process keep their exit status; a wait
    // interrupted by a signal is repeated.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

bool HostShell_NetworkConnected() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool connected = false;
  for (const ifaddrs* entry = list; entry != nullptr && !connected; entry = entry->ifa_next) {
    // getifaddrs lists an interface once per address, and an entry may carry none. Only IPv4 and
    // IPv6 entries count, so an interface that is up without an IP address is not a connection.
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const unsigned flags = entry->ifa_flags;
    connected = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0 && (flags & IFF_LOOPBACK) == 0;
  }
  freeifaddrs(list);
  return connected;
}

int32_t HostShell_OsVersion() {
  utsname name{};
  if (uname(&name) != 0) return -1;
  int major = 0;
  int minor = 0;
  // Trailing text is ignored: "6.8.0-45-generic" gives 6 and 8, so 6 * 65536 + 8 = 393224. The
  // limits keep the minor number out of the major's bits and the largest result, 0x7FFFFFFF,
  // within int32_t.
  if (std::sscanf(name.release, "%d.%d", &major, &minor) != 2 || major < 0 || minor < 0 || major > 0x7FFF ||
      minor > 0xFFFF)
    return -1;
  return (major << kVersionShift) + minor;
}

void HostShell_Locale(char* language, int32_t languageSize, char* country, int32_t countrySize) {
  const char* value = nullptr;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(variable);
    // An empty variable counts as unset. The first non-empty one decides even when it is "C":
    // LC_ALL=C with LANG=de_DE gives "en" and "US".
    if (v != nullptr && v[0] != '\0') {
      value = v;
      break;
    }
  }
  std::string lang = "en";
  std::string region = "US";
  if (value != nullptr && std::strcmp(value, "C") != 0 && std::strcmp(value, "POSIX") != 0 &&
      std::strncmp(value, "C.", 2) != 0) {
    // language[_COUNTRY][.codeset][@modifier]
    const std::string text = value;
    // "de_AT.UTF-8@euro" is cut to "de_AT", then split into "de" and "AT". Without an underscore
    // the country becomes empty, not "US": "fr.UTF-8" gives "fr" and "".
    const size_t end = text.find_first_of(".@");
    const std::string head = text.substr(0, end);
    const size_t cut = head.find('_');
    lang = head.substr(0, cut);
    region = cut == std::string::npos ? std::string() : head.substr(cut + 1);
  }
  HostShell_CopyText(language, languageSize, lang);
  HostShell_CopyText(country, countrySize, region);
}
