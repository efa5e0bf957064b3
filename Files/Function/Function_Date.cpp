// Function_Date: least form of the calendar time (see the header).
#include "Files/Function/Function_Date.h"

bool g_DateLocalTime = true;

struct tm Date_GetNowTm() {
  const time_t now = time(nullptr);
  struct tm broken {};
  // The reentrant forms: the C library's shared buffer would be overwritten by any other caller.
  if (g_DateLocalTime) {
    localtime_r(&now, &broken);
  } else {
    gmtime_r(&now, &broken);
  }
  return broken;
}
