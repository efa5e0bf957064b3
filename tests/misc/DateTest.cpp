// Date built-ins through the call path by name, in UTC and in a local zone east of UTC (a POSIX
// TZ string, so no zone database is needed); the fixture restores TZ.
#include <cmath>

#include "MiscTestKit.h"

namespace misc_test {
namespace {

// Calls the date built-ins by registered name and checks the day numbers, fields and reports they
// answer. Create turns calendar fields into a date, a count of days that has 25569 at 1 January
// 1970, and One and Two pass such dates on, so that the result of one built-in can feed the next.
// The fixture goes back to local time before each test, so a test that relies on fixed day numbers
// calls UseUtc before its first Create.
class Dates : public MiscTest {
 protected:
  void UseUtc() {
    BuiltinCall c;
    c.Real(1);
    Call(c, "date_set_timezone");
  }
  double Create(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    BuiltinCall c;
    c.Real(y).Real(mo).Real(d).Real(h).Real(mi).Real(s);
    return Real(Call(c, "date_create_datetime"));
  }
  double One(const char* name, double date) {
    BuiltinCall c;
    c.Real(date);
    return Real(Call(c, name));
  }
  double Two(const char* name, double a, double b) {
    BuiltinCall c;
    c.Real(a).Real(b);
    return Real(Call(c, name));
  }
};

TEST_F(Dates, CreationCarriesTheHalfSecondAndRefusesTimesBeforeTheEpoch) {
  BuiltinCall zone;
  EXPECT_EQ(Real(Call(zone, "date_get_timezone")), 0);
  UseUtc();
  // A date made from whole seconds lies half a second later: 0.5 / 86400 of a day on top of day
  // 25569.
  EXPECT_DOUBLE_EQ(Create(1970, 1, 1), 25569 + 0.5 / 86400);
  EXPECT_EQ(LastReport(), "");
  BuiltinCall local;
  local.Real(0);
  Call(local, "date_set_timezone");
  // POSIX counts the offset westward, so JST-9 is nine hours ahead of UTC. Local midnight on 1
  // January 1970 is then 15:00 UTC on the day before, and Create answers 0 with a report.
  SetZone("JST-9");
  EXPECT_EQ(Create(1970, 1, 1), 0);
  EXPECT_NE(LastReport().find("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect"),
            std::string::npos);
  BuiltinCall seven;
  // A nonzero argument other than 1 still selects UTC and reads back as 1.
  seven.Real(7);
  Call(seven, "date_set_timezone");
  EXPECT_EQ(Real(Call(zone, "date_get_timezone")), 1);
}

// Fields outside their range carry into the next one, so a month far below 1 lands before the epoch,
// reported, even at the lowest int32.
TEST_F(Dates, CreationCarriesMonthsOutsideTheYear) {
  UseUtc();
  struct Case {
    int32_t month;
    double want;
  };
  // Month 13 of 2000 is January 2001 and month 0 is December 1999, while month -1000 falls in
  // 1916. The wanted dates come from Create too, before the loop starts.
  for (const Case& c : {Case{13, Create(2001, 1, 1)}, Case{0, Create(1999, 12, 1)}, Case{-1000, 0},
                        Case{INT32_MIN, 0}}) {
    // Drops the report of the case before, since a report must show up exactly when the answer is
    // 0.
    Error_ClearLast();
    EXPECT_EQ(Create(2000, c.month, 1), c.want) << c.month;
    EXPECT_EQ(LastReport().find("invalid date conversion") != std::string::npos, c.want == 0) << c.month;
  }
}

TEST_F(Dates, ValidityFollowsTheCalendar) {
  struct Case {
    int y, mo, d, h, mi, s;
    double valid;
  };
  // 2000 is a leap year although it divides by 100, 2023 is not, and hour 24 is out of range. Real
  // calendar dates before 1970 count as invalid too.
  const Case cases[] = {
      {2024, 2, 29, 0, 0, 0, 1}, {2000, 2, 29, 0, 0, 0, 1}, {2023, 2, 29, 0, 0, 0, 0},
      {1969, 12, 31, 23, 59, 59, 0}, {1900, 1, 1, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0},
      {2024, 1, 1, 24, 0, 0, 0}, {2024, 1, 1, 23, 59, 59, 1},
  };
  for (const Case& k : cases) {
    BuiltinCall c;
    c.Real(k.y).Real(k.mo).Real(k.d).Real(k.h).Real(k.mi).Real(k.s);
    EXPECT_EQ(Real(Call(c, "date_valid_datetime")), k.valid) << k.y << "-" << k.mo << "-" << k.d;
  }
}

TEST_F(Dates, FieldsIncrementsAndWeeksInUtc) {
  UseUtc();
  const double jan31 = Create(2023, 1, 31);
  // 31 January plus one month is 31 February, which runs past the 28 days of February 2023 to 3
  // March.
  const double march = Two("date_inc_month", jan31, 1);
  EXPECT_EQ(One("date_get_month", march), 3);
  EXPECT_EQ(One("date_get_day", march), 3);
  EXPECT_EQ(One("date_get_year", march), 2023);
  // Weeks are whole sevens of the day of the year: day 7 gives 1, day 6 still gives 0.
  EXPECT_EQ(One("date_get_week", Create(2023, 1, 7)), 1);
  EXPECT_EQ(One("date_get_week", Create(2023, 1, 6)), 0);
  EXPECT_EQ(One("date_get_day_of_year", Create(2023, 1, 1)), 1);
  EXPECT_EQ(One("date_get_hour_of_year", Create(2023, 1, 1, 5)), 5);
  EXPECT_EQ(One("date_get_weekday", Create(2023, 1, 1)), 0);  // a Sunday
  EXPECT_EQ(One("date_days_in_month", Create(2024, 2, 10)), 29);
  EXPECT_EQ(One("date_days_in_year", Create(2023, 6, 1)), 365);
  EXPECT_EQ(One("date_leap_year", Create(2000, 6, 1)), 1);
  const double noon = Create(2023, 5, 5, 12);
  EXPECT_EQ(One("date_get_hour", Two("date_inc_hour", noon, 13)), 1);
  EXPECT_EQ(One("date_get_day", Two("date_inc_week", noon, 1)), 12);
  EXPECT_EQ(One("date_get_hour", One("date_date_of", noon)), 0);
  // The time of day is kept on the epoch day: 25569, 0.5 for noon, and the half second.
  EXPECT_DOUBLE_EQ(One("date_time_of", noon), 25569 + 0.5 + 0.5 / 86400);
}

TEST_F(Dates, FailedBreakdownsAnswerTheirTableValues) {
  UseUtc();
  const double beforeEpoch = 100;  // 1900
  // The answer for a date that cannot be broken down differs by built-in (-1, 0 or 365), so there
  // is no common failure value to test for.
  EXPECT_EQ(One("date_get_year", beforeEpoch), -1);
  EXPECT_EQ(One("date_get_day_of_year", beforeEpoch), 0);
  EXPECT_EQ(One("date_days_in_year", beforeEpoch), 365);
  EXPECT_EQ(Two("date_inc_day", beforeEpoch, 1), -1);
  EXPECT_EQ(One("date_get_year", 1e300), -1);
  EXPECT_EQ(One("date_get_year", std::nan("")), -1);
  // An amount far past any representable time gives a date that no breakdown accepts.
  EXPECT_EQ(One("date_get_year", Two("date_inc_week", Create(2023, 1, 1), 2147483647)), -1);
  BuiltinCall text;
  text.Real(beforeEpoch);
  EXPECT_EQ(ResultText(Call(text, "date_datetime_string")), "invalid time");
}

TEST_F(Dates, SpansAndComparisons) {
  UseUtc();
  // A month is 365.25 / 12 = 30.4375 days. The hour span below is positive although its first date
  // is the later one.
  EXPECT_DOUBLE_EQ(Two("date_month_span", 40000, 40000 + 365.25), 12);
  EXPECT_DOUBLE_EQ(Two("date_hour_span", 40001, 40000), 24);
  const double noon = Create(2023, 5, 5, 12);
  const double late = Create(2023, 5, 5, 23, 59);
  // Both dates share the day, so only the time part tells them apart. The sign follows the first
  // argument: -1 when it is the earlier.
  EXPECT_EQ(Two("date_compare_date", noon, late), 0);
  EXPECT_EQ(Two("date_compare_time", noon, late), -1);
  EXPECT_EQ(Two("date_compare_datetime", late, noon), 1);
  BuiltinCall notNumber;
  notNumber.Text("x").Real(1);
  EXPECT_EQ(Real(Call(notNumber, "date_compare_datetime")), -1);
  BuiltinCall now;
  const double today = Real(Call(now, "date_current_datetime"));
  EXPECT_EQ(One("date_is_today", today), 1);
  EXPECT_EQ(One("date_is_today", noon), 0);
}

}  // namespace
}  // namespace misc_test
