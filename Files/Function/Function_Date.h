// Function_Date: the calendar time of scripts: the date built-ins and the clock of the time
// variables (current_year, current_hour, ...).
//
// A date is a plain number: days since midnight of 30 December 1899 on the UTC time line (the Unix
// epoch is 25569), the fraction being the time of day. The process-wide time-zone setting decides
// whether dates are taken apart into, and put together from, local time or UTC.
// Owns: that setting (it lasts for the process; a game restart keeps it).
// Does not: register its built-ins (Function_Misc does, in the family's order).
// Limits: a breakdown fails before the epoch and after kDateMaxSeconds; a composition that lands
// before the epoch answers -1.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <ctime>

#include "Files/Code/RValue.h"

class QnObjectBase;

constexpr double kDateEpochDays = 25569.0;
constexpr double kDateSecondsPerDay = 86400.0;
constexpr int64_t kDateMaxSeconds = 32536799999LL;

// True while dates are in local time (the start), false after date_set_timezone selected UTC.
extern bool g_DateLocalTime;

// The current calendar time broken down (seconds, minutes, hours, day of month, month 0 to 11,
// years since 1900, weekday with Sunday 0), in local time or UTC by the setting above.
struct tm Date_GetNowTm();

// Seconds since the epoch of a date, truncated toward zero; and the date of such seconds (every
// composed date carries the conversion's half second).
int64_t Date_ToSeconds(double date);
double Date_FromSeconds(int64_t seconds);
// The calendar fields of a date in the setting's zone; false when the breakdown fails.
bool Date_Breakdown(double date, struct tm* out);
// Seconds of calendar fields in the setting's zone (out-of-range fields normalised); -1 on failure.
int64_t Date_Compose(struct tm* fields);
// Seconds from the start of the year (month 1 to 12) to the moment; 0 for a negative year.
int32_t Date_SecondsIntoYear(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);

#define DATE_BUILTIN(name) void name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)
DATE_BUILTIN(F_DateCurrentDatetime);
DATE_BUILTIN(F_DateCreateDatetime);
DATE_BUILTIN(F_DateValidDatetime);
DATE_BUILTIN(F_DateIncYear);
DATE_BUILTIN(F_DateIncMonth);
DATE_BUILTIN(F_DateIncWeek);
DATE_BUILTIN(F_DateIncDay);
DATE_BUILTIN(F_DateIncHour);
DATE_BUILTIN(F_DateIncMinute);
DATE_BUILTIN(F_DateIncSecond);
DATE_BUILTIN(F_DateGetYear);
DATE_BUILTIN(F_DateGetMonth);
DATE_BUILTIN(F_DateGetWeek);
DATE_BUILTIN(F_DateGetDay);
DATE_BUILTIN(F_DateGetHour);
DATE_BUILTIN(F_DateGetMinute);
DATE_BUILTIN(F_DateGetSecond);
DATE_BUILTIN(F_DateGetWeekday);
DATE_BUILTIN(F_DateGetDayOfYear);
DATE_BUILTIN(F_DateGetHourOfYear);
DATE_BUILTIN(F_DateGetMinuteOfYear);
DATE_BUILTIN(F_DateGetSecondOfYear);
DATE_BUILTIN(F_DateYearSpan);
DATE_BUILTIN(F_DateMonthSpan);
DATE_BUILTIN(F_DateWeekSpan);
DATE_BUILTIN(F_DateDaySpan);
DATE_BUILTIN(F_DateHourSpan);
DATE_BUILTIN(F_DateMinuteSpan);
DATE_BUILTIN(F_DateSecondSpan);
DATE_BUILTIN(F_DateCompareDatetime);
DATE_BUILTIN(F_DateCompareDate);
DATE_BUILTIN(F_DateCompareTime);
DATE_BUILTIN(F_DateDateOf);
DATE_BUILTIN(F_DateTimeOf);
DATE_BUILTIN(F_DateDatetimeString);
DATE_BUILTIN(F_DateDateString);
DATE_BUILTIN(F_DateTimeString);
DATE_BUILTIN(F_DateDaysInMonth);
DATE_BUILTIN(F_DateDaysInYear);
DATE_BUILTIN(F_DateLeapYear);
DATE_BUILTIN(F_DateIsToday);
DATE_BUILTIN(F_DateSetTimezone);
DATE_BUILTIN(F_DateGetTimezone);
#undef DATE_BUILTIN
