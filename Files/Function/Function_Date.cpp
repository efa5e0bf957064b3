// Function_Date: the date built-ins and the calendar clock (see the header).
#include "Files/Function/Function_Date.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cwchar>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"

// Script built-ins that make, read, shift, compare and print dates held as a double counting days,
// with the time of day as the fraction. The calendar built-ins turn that number into whole seconds
// since 1970 and then into a tm; those that change a field send the tm back through Date_Compose
// and Date_FromSeconds. Spans and two of the comparisons work on the raw numbers and skip the
// calendar. This flag is shared by both directions, true for local time and false for UTC, so it
// must not change between a breakdown and the compose that follows it. A date that cannot be
// broken down gives each built-in's own fallback value.
bool g_DateLocalTime = true;

namespace {

// The one signature shared by the built-ins below.
#define DATE_BODY(name) void name(RValue& result, QnObjectBase* self, QnObjectBase* other, int argc, RValue* args)
// A comma expression with no semicolon, so a body can append further unused parameters to it.
#define DATE_UNUSED (void)self, (void)other

constexpr int32_t kDateBaseYear = 1900;
constexpr int32_t kDateEpochYear = 1970;
constexpr int32_t kDateStringChars = 1024;
constexpr int32_t kSecondsPerHour = 3600;
constexpr int32_t kSecondsPerMinute = 60;
constexpr int32_t kDaysPerWeek = 7;
constexpr int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Spans use an average year of 365.25 days, not the calendar: 730.5 days give 2 years, and 365
// days give slightly less than 1.
constexpr double kYearSpanFactor = 1.0 / 365.25;
constexpr double kMonthSpanFactor = 12.0 / 365.25;
constexpr const char* kDateInvalidText = "invalid time";

// 2000 is a leap year through the 400 rule; 1900 is not.
bool Date_IsLeap(int32_t year) { return year % 4 == 0 && (year % 400 == 0 || year % 100 != 0); }

// The month is zero-based. One outside 0 to 11 has length 0, so no day can be valid in it and it
// adds nothing to a sum of days.
int32_t Date_MonthLength(int32_t year, int32_t month0) {
  if (month0 < 0 || month0 > 11) return 0;
  return kMonthDays[month0] + (month0 == 1 && Date_IsLeap(year) ? 1 : 0);
}

// A missing argument reads as 0 instead of being an error, here and in Date_Int.
double Date_Arg(int argc, RValue* args, int n) { return argc > n ? QnGetReal(args, n) : 0.0; }
int32_t Date_Int(int argc, RValue* args, int n) { return argc > n ? QnGetInt32(args, n) : 0; }

void Date_SetReal(RValue& result, double d) { RValue_SetReal(&result, d); }

// Shifts one calendar field of the date by n and composes it again; -1 when the breakdown fails.
double Date_Increment(int argc, RValue* args, int tm::*field, int32_t factor) {
  struct tm t {};
  if (!Date_Breakdown(Date_Arg(argc, args, 0), &t)) return -1.0;
  // Script amounts can be any int32: the sum is formed wide and kept within the field's type.
  const int64_t shifted = int64_t{t.*field} + int64_t{Date_Int(argc, args, 1)} * factor;
  // The field may now be out of range; Date_Compose carries the excess over. 31 January 2023 plus
  // one month becomes 31 February, which composes to 3 March.
  t.*field = static_cast<int>(std::clamp<int64_t>(shifted, INT_MIN, INT_MAX));
  return Date_FromSeconds(Date_Compose(&t));
}

// A field of the breakdown, or the failure value.
template <typename Fn>
void Date_Field(RValue& result, int argc, RValue* args, double failed, Fn field) {
  struct tm t {};
  Date_SetReal(result, Date_Breakdown(Date_Arg(argc, args, 0), &t) ? field(t) : failed);
}

// dayShift moves the day before counting. With 1, 1 January already holds one full day of seconds,
// which makes the day of the year start at 1.
int32_t Date_SecondsOfYear(const struct tm& t, int32_t dayShift) {
  return Date_SecondsIntoYear(t.tm_year + kDateBaseYear, t.tm_mon + 1, t.tm_mday + dayShift, t.tm_hour, t.tm_min,
                              t.tm_sec);
}

// The absolute difference makes argument order irrelevant and keeps the fraction. The half second
// added by Date_FromSeconds cancels out when both dates carry it.
void Date_Span(RValue& result, int argc, RValue* args, double factor) {
  Date_SetReal(result, std::fabs(Date_Arg(argc, args, 0) - Date_Arg(argc, args, 1)) * factor);
}

// A NaN on either side fails both tests and gives -1.
int32_t Date_Order(double a, double b) { return a == b ? 0 : (a > b ? 1 : -1); }

bool Date_IsNumber(const RValue* v) {
  const uint32_t kind = RValue_Kind(v);
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

int32_t Date_TimeOfDay(double date) {
  struct tm t {};
  // A date that cannot be taken apart counts as midnight.
  if (!Date_Breakdown(date, &t)) return 0;
  // Runs from 0 at midnight to 86399 at 23:59:59.
  return t.tm_hour * kSecondsPerHour + t.tm_min * kSecondsPerMinute + t.tm_sec;
}

// The breakdown printed with a wide format and turned into multibyte text.
void Date_WideString(RValue& result, int argc, RValue* args, const wchar_t* format) {
  struct tm t {};
  wchar_t wide[kDateStringChars];
  // Room for every wide character, terminator included, to grow to the longest multibyte form.
  char narrow[kDateStringChars * MB_LEN_MAX];
  // Each step runs only if the one before it succeeded. wcsftime gives 0 when the text does not
  // fit, and wcstombs gives -1 for a character the current locale cannot express.
  if (!Date_Breakdown(Date_Arg(argc, args, 0), &t) || wcsftime(wide, kDateStringChars, format, &t) == 0 ||
      wcstombs(narrow, wide, sizeof narrow) == static_cast<size_t>(-1)) {
    RValue_SetStringCopy(&result, kDateInvalidText);
    return;
  }
  RValue_SetStringCopy(&result, narrow);
}

}  // namespace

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

int64_t Date_ToSeconds(double date) {
  // The date is a UTC day count; the time zone enters only in Date_Breakdown and Date_Compose.
  const double seconds = (date - kDateEpochDays) * kDateSecondsPerDay;
  // Far outside any representable time: saturate rather than overflow the conversion.
  if (!(std::fabs(seconds) < 9.0e18)) return seconds > 0 ? INT64_MAX : INT64_MIN;
  // Drops the fraction toward zero, which relies on the half second that Date_FromSeconds adds.
  return static_cast<int64_t>(seconds);
}

double Date_FromSeconds(int64_t seconds) {
  return (static_cast<double>(seconds) + 0.5) / kDateSecondsPerDay + kDateEpochDays;
}

// Fails for dates before 1970 or past kDateMaxSeconds, leaving out untouched. NaN fails too,
// because Date_ToSeconds maps it to INT64_MIN.
bool Date_Breakdown(double date, struct tm* out) {
  const int64_t seconds = Date_ToSeconds(date);
  if (seconds < 0 || seconds > kDateMaxSeconds) return false;
  const time_t t = static_cast<time_t>(seconds);
  return (g_DateLocalTime ? localtime_r(&t, out) : gmtime_r(&t, out)) != nullptr;
}

int64_t Date_Compose(struct tm* fields) {
  // Makes mktime work out daylight saving for the new date; the value left by a breakdown may
  // belong to another season.
  fields->tm_isdst = -1;
  const time_t t = g_DateLocalTime ? mktime(fields) : timegm(fields);
  // Every time before 1970 collapses to -1, the same value as a failed conversion. Either call
  // also rewrites the fields in normal form.
  return t < 0 ? -1 : static_cast<int64_t>(t);
}

// Month and day are one-based. For 1 March 2024 at midnight, days is 0 + 31 + 29 = 60, giving
// 5184000 seconds. A negative year gives 0.
int32_t Date_SecondsIntoYear(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
  if (year < 0) return 0;
  int64_t days = day - 1;
  for (int32_t m = 0; m < month - 1 && m < 12; ++m) days += Date_MonthLength(year, m);
  // Summed in 64 bits so that large day or hour values do not overflow on the way.
  const int64_t total = days * static_cast<int64_t>(kDateSecondsPerDay) + int64_t{hour} * kSecondsPerHour +
                        int64_t{minute} * kSecondsPerMinute + second;
  return static_cast<int32_t>(total);
}

DATE_BODY(F_DateCurrentDatetime) {
  DATE_UNUSED, (void)argc, (void)args;
  const time_t now = time(nullptr);
  // The same number comes out under either zone setting, since time() counts in UTC.
  Date_SetReal(result, Date_FromSeconds(now > kDateMaxSeconds ? -1 : static_cast<int64_t>(now)));
}

DATE_BODY(F_DateCreateDatetime) {
  DATE_UNUSED;
  struct tm t {};
  const int32_t year = Date_Int(argc, args, 0);
  // Years before 1900 count as 1900. Comparing first also keeps the subtraction from overflowing
  // on very low years.
  t.tm_year = year < kDateBaseYear ? 0 : year - kDateBaseYear;
  // Months past a year carry into it when the date is composed. The lowest int32 month has no
  // zero-based form, so it lends a year first.
  const int64_t month0 = int64_t{Date_Int(argc, args, 1)} - 1;
  const bool lend = month0 < INT_MIN;
  t.tm_year -= lend ? 1 : 0;
  t.tm_mon = static_cast<int>(lend ? month0 + 12 : month0);
  t.tm_mday = Date_Int(argc, args, 2);
  t.tm_hour = Date_Int(argc, args, 3);
  t.tm_min = Date_Int(argc, args, 4);
  t.tm_sec = Date_Int(argc, args, 5);
  const int64_t seconds = Date_Compose(&t);
  if (seconds == -1) {
    Error_Show("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
    Date_SetReal(result, 0.0);
    return;
  }
  Date_SetReal(result, Date_FromSeconds(seconds));
}

DATE_BODY(F_DateValidDatetime) {
  DATE_UNUSED;
  const int32_t year = Date_Int(argc, args, 0);
  const int32_t month = Date_Int(argc, args, 1);
  const int32_t day = Date_Int(argc, args, 2);
  const int32_t hour = Date_Int(argc, args, 3);
  const int32_t minute = Date_Int(argc, args, 4);
  const int32_t second = Date_Int(argc, args, 5);
  // Checks the fields alone and composes nothing, so overflow is rejected, not carried: 29
  // February passes for 2024 and fails for 2023. A 60th second is refused.
  const bool valid = year >= kDateEpochYear && month >= 1 && month <= 12 && day >= 1 &&
                     day <= Date_MonthLength(year, month - 1) && hour >= 0 && hour <= 23 && minute >= 0 &&
                     minute <= 59 && second >= 0 && second <= 59;
  Date_SetReal(result, valid ? 1.0 : 0.0);
}

DATE_BODY(F_DateIncYear) { DATE_UNUSED; Date_SetReal(result, Date_Increment(argc, args, &tm::tm_year, 1)); }
DATE_BODY(F_DateIncMonth) { DATE_UNUSED; Date_SetReal(result, Date_Increment(argc, args, &tm::tm_mon, 1)); }
DATE_BODY(F_DateIncWeek) { DATE_UNUSED; Date_SetReal(result, Date_Increment(argc, args, &tm::tm_mday, kDaysPerWeek)); }
DATE_BODY(F_DateIncDay) { DATE_UNUSED; Date_SetReal(result, Date_Increment(argc, args, &tm::tm_mday, 1)); }
DATE_BODY(F_DateIncHour) { DATE_UNUSED; Date_SetReal(result, Date_Increment(argc, args, &tm::tm_hour, 1)); }
DATE_BODY(F_DateIncMinute) { DATE_UNUSED; Date_SetReal(result, Date_Increment(argc, args, &tm::tm_min, 1)); }
DATE_BODY(F_DateIncSecond) { DATE_UNUSED; Date_SetReal(result, Date_Increment(argc, args, &tm::tm_sec, 1)); }

DATE_BODY(F_DateGetYear) { DATE_UNUSED; Date_Field(result, argc, args, -1, [](const tm& t) { return t.tm_year + kDateBaseYear; }); }
DATE_BODY(F_DateGetMonth) { DATE_UNUSED; Date_Field(result, argc, args, -1, [](const tm& t) { return t.tm_mon + 1; }); }
// Counts completed blocks of seven days from 1 January, so 1 to 6 January are week 0 and 7 January
// starts week 1.
DATE_BODY(F_DateGetWeek) { DATE_UNUSED; Date_Field(result, argc, args, -1, [](const tm& t) { return (t.tm_yday + 1) / kDaysPerWeek; }); }
DATE_BODY(F_DateGetDay) { DATE_UNUSED; Date_Field(result, argc, args, -1, [](const tm& t) { return t.tm_mday; }); }
DATE_BODY(F_DateGetHour) { DATE_UNUSED; Date_Field(result, argc, args, -1, [](const tm& t) { return t.tm_hour; }); }
DATE_BODY(F_DateGetMinute) { DATE_UNUSED; Date_Field(result, argc, args, -1, [](const tm& t) { return t.tm_min; }); }
DATE_BODY(F_DateGetSecond) { DATE_UNUSED; Date_Field(result, argc, args, -1, [](const tm& t) { return t.tm_sec; }); }
// Sunday is 0 and Saturday is 6.
DATE_BODY(F_DateGetWeekday) { DATE_UNUSED; Date_Field(result, argc, args, -1, [](const tm& t) { return t.tm_wday; }); }
DATE_BODY(F_DateGetDayOfYear) {
  DATE_UNUSED;
  Date_Field(result, argc, args, 0, [](const tm& t) { return Date_SecondsOfYear(t, 1) / static_cast<int32_t>(kDateSecondsPerDay); });
}
DATE_BODY(F_DateGetHourOfYear) {
  DATE_UNUSED;
  Date_Field(result, argc, args, 0, [](const tm& t) { return Date_SecondsOfYear(t, 0) / kSecondsPerHour; });
}
DATE_BODY(F_DateGetMinuteOfYear) {
  DATE_UNUSED;
  Date_Field(result, argc, args, 0, [](const tm& t) { return Date_SecondsOfYear(t, 0) / kSecondsPerMinute; });
}
DATE_BODY(F_DateGetSecondOfYear) {
  DATE_UNUSED;
  Date_Field(result, argc, args, 0, [](const tm& t) { return Date_SecondsOfYear(t, 0); });
}

DATE_BODY(F_DateYearSpan) { DATE_UNUSED; Date_Span(result, argc, args, kYearSpanFactor); }
DATE_BODY(F_DateMonthSpan) { DATE_UNUSED; Date_Span(result, argc, args, kMonthSpanFactor); }
DATE_BODY(F_DateWeekSpan) { DATE_UNUSED; Date_Span(result, argc, args, 1.0 / kDaysPerWeek); }
DATE_BODY(F_DateDaySpan) { DATE_UNUSED; Date_Span(result, argc, args, 1.0); }
DATE_BODY(F_DateHourSpan) { DATE_UNUSED; Date_Span(result, argc, args, 24.0); }
DATE_BODY(F_DateMinuteSpan) { DATE_UNUSED; Date_Span(result, argc, args, 1440.0); }
DATE_BODY(F_DateSecondSpan) { DATE_UNUSED; Date_Span(result, argc, args, kDateSecondsPerDay); }

DATE_BODY(F_DateCompareDatetime) {
  DATE_UNUSED;
  // A missing or non-numeric argument gives -1, the same answer as when the first date is earlier.
  if (argc < 2 || !Date_IsNumber(&args[0]) || !Date_IsNumber(&args[1])) return Date_SetReal(result, -1);
  Date_SetReal(result, Date_Order(QnGetReal(args, 0), QnGetReal(args, 1)));
}

DATE_BODY(F_DateCompareDate) {
  DATE_UNUSED;
  // Compares whole day counts without a breakdown, so the zone setting has no effect here.
  Date_SetReal(result, Date_Order(std::trunc(Date_Arg(argc, args, 0)), std::trunc(Date_Arg(argc, args, 1))));
}

DATE_BODY(F_DateCompareTime) {
  DATE_UNUSED;
  // Unlike the date comparison, this goes through the calendar and follows the zone setting.
  Date_SetReal(result, Date_Order(Date_TimeOfDay(Date_Arg(argc, args, 0)), Date_TimeOfDay(Date_Arg(argc, args, 1))));
}

DATE_BODY(F_DateDateOf) {
  DATE_UNUSED;
  struct tm t {};
  if (!Date_Breakdown(Date_Arg(argc, args, 0), &t)) return Date_SetReal(result, -1);
  t.tm_hour = t.tm_min = t.tm_sec = 0;
  // Midnight gets its own daylight saving offset, as Date_Compose works it out afresh. The result
  // still carries the half second, so it is not an exact day boundary.
  Date_SetReal(result, Date_FromSeconds(Date_Compose(&t)));
}

DATE_BODY(F_DateTimeOf) {
  DATE_UNUSED;
  struct tm t {};
  if (!Date_Breakdown(Date_Arg(argc, args, 0), &t)) return Date_SetReal(result, -1);
  // Moving every time to the same day, 1 January 1970, leaves only the time of day to tell results
  // apart.
  t.tm_year = kDateEpochYear - kDateBaseYear;
  t.tm_mon = 0;
  t.tm_mday = 1;
  Date_SetReal(result, Date_FromSeconds(Date_Compose(&t)));
}

DATE_BODY(F_DateDatetimeString) { DATE_UNUSED; Date_WideString(result, argc, args, L"%c"); }
DATE_BODY(F_DateTimeString) { DATE_UNUSED; Date_WideString(result, argc, args, L"%X"); }
DATE_BODY(F_DateDateString) {
  DATE_UNUSED;
  struct tm t {};
  char text[kDateStringChars];
  if (!Date_Breakdown(Date_Arg(argc, args, 0), &t) || strftime(text, sizeof text, "%x", &t) == 0) {
    RValue_SetStringCopy(&result, kDateInvalidText);
    return;
  }
  RValue_SetStringCopy(&result, text);
}

DATE_BODY(F_DateDaysInMonth) {
  DATE_UNUSED;
  Date_Field(result, argc, args, 0, [](const tm& t) { return Date_MonthLength(t.tm_year + kDateBaseYear, t.tm_mon); });
}
DATE_BODY(F_DateDaysInYear) {
  DATE_UNUSED;
  // An unreadable date counts as an ordinary year of 365 days.
  Date_Field(result, argc, args, 365, [](const tm& t) { return Date_IsLeap(t.tm_year + kDateBaseYear) ? 366 : 365; });
}
DATE_BODY(F_DateLeapYear) {
  DATE_UNUSED;
  Date_Field(result, argc, args, 0, [](const tm& t) { return Date_IsLeap(t.tm_year + kDateBaseYear) ? 1 : 0; });
}

DATE_BODY(F_DateIsToday) {
  DATE_UNUSED;
  struct tm t {};
  if (!Date_Breakdown(Date_Arg(argc, args, 0), &t)) return Date_SetReal(result, 0);
  const struct tm now = Date_GetNowTm();
  // Both sides are broken down under the same zone setting, so today begins at midnight in that
  // zone. Year and day of year settle the match.
  Date_SetReal(result, t.tm_year == now.tm_year && t.tm_mon == now.tm_mon && t.tm_yday == now.tm_yday ? 1 : 0);
}

DATE_BODY(F_DateSetTimezone) {
  DATE_UNUSED, (void)result;
  // 0 or no argument selects local time, any other number UTC. Existing date values stay as they
  // are but break down differently from here on. The result is left unwritten.
  g_DateLocalTime = Date_Int(argc, args, 0) == 0;
}

DATE_BODY(F_DateGetTimezone) {
  DATE_UNUSED, (void)argc, (void)args;
  Date_SetReal(result, g_DateLocalTime ? 0 : 1);
}
