// Function_Date: the calendar time of scripts.
//
// LEAST FORM. Only the date time-zone setting (local time or UTC) and Date_GetNowTm, the broken-
// down current time that the clock variables (current_year, current_hour, ...) read. The date
// built-ins (date_set_timezone, date_current_datetime and the rest) extend this file.
// Threads: main thread only.
#pragma once

#include <ctime>

// True while dates are in local time (the start), false after date_set_timezone selected UTC.
extern bool g_DateLocalTime;

// The current calendar time broken down (seconds, minutes, hours, day of month, month 0 to 11,
// years since 1900, weekday with Sunday 0), in local time or UTC by the setting above.
struct tm Date_GetNowTm();
