/*
 * Checks how date phrases are found and resolved, and how tokens, short dates and ISO dates are
 * written and read. Most tests are tables that pair a phrase with its expected result against a
 * fixed local clock, so no result depends on the machine's time. FindDate rows compare the date
 * alone, while the TimeGrammar tables first turn a mention into a string, so that a time, a doubt
 * or no mention can be told apart. Other tests compare the matched span with the text, and run
 * random and very long input to check bounds. The expected values are worked out from the fixed
 * clocks, so moving one means working its tables out again.
 */
#include "server/coach/dates.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace perlune::coach {
namespace {

using namespace std::chrono;

// The weekday matters as much as the date: because this is a Tuesday, "tuesday" must give March 10
// and "next week" Monday, March 9.
constexpr Date kTuesday{year{2026}, March, day{3}};

// One phrase with its own today, so that rows about a year's end, a month's end or a leap day can
// sit in the same table as the rest.
struct DateCase {
  const char* text;
  Date today;
  const char* expected;  // nullptr: no date found
};

// Holds no state of its own; it exists to hand one DateCase at a time to the parameterised test.
class FindDate : public ::testing::TestWithParam<DateCase> {};

// Goes through the overload that takes only a date and compares nothing but the resulting day. A
// row such as "tonight" therefore pins March 3 and says nothing about the hour; the TimeGrammar
// tables do that.
TEST_P(FindDate, ResolvesAgainstToday) {
  const auto& c = GetParam();
  auto found = find_date(c.text, c.today);
  if (c.expected == nullptr) {
    // The streamed text is evaluated only when the expectation fails, which is exactly when found
    // holds a value, so reading found->date here never touches an empty optional.
    EXPECT_FALSE(found.has_value()) << c.text << " gave " << iso_date(found->date);
  } else {
    // Must be an ASSERT: it leaves the test when nothing was found, before the next line
    // dereferences the result.
    ASSERT_TRUE(found.has_value()) << c.text;
    EXPECT_EQ(iso_date(found->date), c.expected) << c.text;
  }
}

// Each row runs as a test of its own. The month-end rows fix two different rules: "on the 30th"
// said on January 31, 2027 skips February, which has no such day, and gives March 30, while "in a
// month" from January 31, 2026 shortens to February 28 instead of skipping on.
INSTANTIATE_TEST_SUITE_P(
    Phrases, FindDate,
    ::testing::Values(
        DateCase{"send the invoice by Friday", kTuesday, "2026-03-06"},
        DateCase{"call Sam on tuesday", kTuesday, "2026-03-10"},  // never today
        DateCase{"call Sam monday", kTuesday, "2026-03-09"},
        DateCase{"next friday", kTuesday, "2026-03-06"},
        DateCase{"by thurs", kTuesday, "2026-03-05"}, DateCase{"today", kTuesday, "2026-03-03"},
        DateCase{"tonight", kTuesday, "2026-03-03"},
        DateCase{"tomorrow morning", kTuesday, "2026-03-04"},
        DateCase{"the day after tomorrow", kTuesday, "2026-03-05"},
        DateCase{"next week", kTuesday, "2026-03-09"},
        DateCase{"in 3 days", kTuesday, "2026-03-06"}, DateCase{"in a day", kTuesday, "2026-03-04"},
        DateCase{"in two weeks", kTuesday, "2026-03-17"},
        DateCase{"by the end of the week", kTuesday, "2026-03-06"},
        DateCase{"end of the month", kTuesday, "2026-03-31"},
        DateCase{"on March 6", kTuesday, "2026-03-06"},
        DateCase{"by march 2nd", kTuesday, "2027-03-02"},  // already past this year
        DateCase{"the 6th of March", kTuesday, "2026-03-06"},
        DateCase{"1 april", kTuesday, "2026-04-01"},
        DateCase{"Dec 25, 2027", kTuesday, "2027-12-25"},
        DateCase{"feb 29", kTuesday, "2028-02-29"}, DateCase{"3/10", kTuesday, "2026-03-10"},
        DateCase{"due 2026-12-01", kTuesday, "2026-12-01"},
        DateCase{"by April", kTuesday, "2026-04-01"},
        DateCase{"by March", kTuesday, "2026-03-31"},  // this month: its end
        DateCase{"in January", kTuesday, "2027-01-01"},
        DateCase{"until April", kTuesday, "2026-04-30"},
        // Across the year's end.
        DateCase{"in 3 days", Date{year{2026}, December, day{30}}, "2027-01-02"},
        DateCase{"jan 5", Date{year{2026}, December, day{30}}, "2027-01-05"},
        DateCase{"by friday", Date{year{2026}, December, day{30}}, "2027-01-01"},
        // Weekend: the week ends on Sunday.
        DateCase{"end of the week", Date{year{2026}, March, day{7}}, "2026-03-08"},
        // Not dates.
        DateCase{"call Sam", kTuesday, nullptr},
        DateCase{"I sat in the sun on mon", kTuesday, nullptr},
        DateCase{"may I add something", kTuesday, nullptr},
        DateCase{"in 3 hours", kTuesday, "2026-03-03"},
        // Forms people use that need more than a keyword.
        DateCase{"by the end of next week", kTuesday, "2026-03-13"},
        DateCase{"this weekend", kTuesday, "2026-03-07"},
        DateCase{"next weekend", kTuesday, "2026-03-14"},
        DateCase{"in a fortnight", kTuesday, "2026-03-17"},
        DateCase{"on the 15th", kTuesday, "2026-03-15"},
        DateCase{"the 1st", kTuesday, "2026-04-01"},
        DateCase{"on the third", kTuesday, "2026-03-03"},  // today still counts
        DateCase{"the first one", kTuesday, nullptr},      // a choice, not a date
        DateCase{"early April", kTuesday, "2026-04-05"},
        DateCase{"mid-april", kTuesday, "2026-04-15"},
        DateCase{"late February", kTuesday, "2027-02-25"},
        DateCase{"14.3.", kTuesday, "2026-03-14"}, DateCase{"14.3.2027", kTuesday, "2027-03-14"},
        DateCase{"march fourteenth", kTuesday, "2026-03-14"},
        DateCase{"by march thirty first", kTuesday, "2026-03-31"},
        DateCase{"to the twenty first", kTuesday, "2026-03-21"},
        DateCase{"in two weeks", kTuesday, "2026-03-17"},
        DateCase{"3 days from now", kTuesday, "2026-03-06"},
        // Month ends and leap days.
        DateCase{"on the 31st", Date{year{2026}, April, day{2}}, "2026-05-31"},  // April has 30
        DateCase{"on the 30th", Date{year{2027}, January, day{31}}, "2027-03-30"},
        DateCase{"on the 29th", Date{year{2028}, February, day{1}}, "2028-02-29"},
        DateCase{"in a month", Date{year{2026}, January, day{31}}, "2026-02-28"},
        DateCase{"end of the month", Date{year{2028}, February, day{3}}, "2028-02-29"},
        DateCase{"29.2.", kTuesday, "2028-02-29"}));

// "in N hours" lands on the day the time reaches, with the clock taken into account.
TEST(FindDate, HoursCountFromTheLocalTime) {
  // From 22:30, two hours reach 00:30 and 90 minutes reach exactly 00:00, both on March 4, while
  // one hour reaches 23:30 and stays on March 3. The 90-minute case pins that midnight belongs to
  // the new day.
  Now late{kTuesday, std::chrono::minutes{22 * 60 + 30}, "UTC"};
  EXPECT_EQ(iso_date(find_date("in 2 hours", late)->date), "2026-03-04");
  EXPECT_EQ(iso_date(find_date("in 90 minutes", late)->date), "2026-03-04");
  EXPECT_EQ(iso_date(find_date("in an hour", late)->date), "2026-03-03");
}

// Tries all 49 pairs of today and named weekday, so a slip that shows only from one day of the
// week, such as Sunday, can't hide.
TEST(FindDate, WeekdaysAreAlwaysAheadWithinAWeek) {
  // Sunday comes first so that each index equals the C encoding of the weekday, which the last
  // check in the loop compares with.
  const char* names[] = {"sunday",   "monday", "tuesday", "wednesday",
                         "thursday", "friday", "saturday"};
  for (int d = 0; d < 7; ++d) {
    // A year_month_day has no day arithmetic, so the sum is made in sys_days and converted back.
    // Offsets 0 to 6 from a Tuesday give each weekday once as today.
    Date today{sys_days{kTuesday} + days{d}};
    for (int wd = 0; wd < 7; ++wd) {
      auto found = find_date(std::string("by ") + names[wd], today);
      ASSERT_TRUE(found) << names[wd];
      auto ahead = (sys_days{found->date} - sys_days{today}).count();
      // The lower bound is 1, not 0: a weekday named on that same weekday means the one 7 days on,
      // which is also why the upper bound is 7.
      EXPECT_GE(ahead, 1) << names[wd] << " from " << iso_date(today);
      EXPECT_LE(ahead, 7) << names[wd] << " from " << iso_date(today);
      EXPECT_EQ(weekday{sys_days{found->date}}.c_encoding(), static_cast<unsigned>(wd));
    }
  }
}

// The end is exclusive, so end minus begin is the length. The span has to take in "by" and stop
// before the space ahead of "please", or cutting it out would leave a stray connector.
TEST(FindDate, SpanCoversTheConnectorWord) {
  std::string text = "send the invoice by Friday please";
  auto found = find_date(text, kTuesday);
  ASSERT_TRUE(found);
  EXPECT_EQ(text.substr(found->begin, found->end - found->begin), "by Friday");
}

// ---- the time-expression grammar, against Tuesday 3 March 2026, 10:00 ----------

const Now kAtTen{kTuesday, minutes{10 * 60}, "UTC"};

// "2026-03-06", "2026-03-06 15:00", "ask" for a doubt, "none" for no mention.
std::string reading(const std::optional<DateMention>& m) {
  if (!m) return "none";
  // Looked at before the date, because the date of a mention with a doubt is not an answer and
  // must not be printed as one.
  if (m->doubt) return "ask";
  std::string out = iso_date(m->date);
  // A day alone prints without a time, so a row like "fri" also proves that no time was made up.
  // Minutes since midnight split into hours and minutes: 930 gives 15 and 30, printed as " 15:30".
  if (m->time) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " %02d:%02d", static_cast<int>(m->time->count() / 60),
                  static_cast<int>(m->time->count() % 60));
    out += buf;
  }
  return out;
}

// In most tables meant is the string that reading() returns. The span test reuses the type with
// meant as the exact piece of text the mention should cover.
struct Reading {
  const char* said;
  const char* meant;
};

// Uses EXPECT, so one wrong row doesn't hide the ones after it, and streams the phrase so a
// failure names its row.
void expect_readings(const std::vector<Reading>& cases, const Now& now = kAtTen) {
  for (const auto& c : cases) EXPECT_EQ(reading(find_date(c.said, now)), c.meant) << c.said;
}

// Counts start at the next such day, which is never today: "3 fridays from now" runs March 6, 13,
// 20, and "two weeks from monday" is March 9 plus 14 days. A misspelt weekday is accepted only
// after a leading word, so "on wensday" is a date and "firday" alone is not.
TEST(TimeGrammar, Weekdays) {
  expect_readings({
      {"fri", "2026-03-06"},
      {"Fri.", "2026-03-06"},
      {"by tues", "2026-03-10"},
      {"next Thurs.", "2026-03-05"},
      {"sat", "2026-03-07"},  // alone it can only be the day
      {"by sat.", "2026-03-07"},
      {"next friday", "2026-03-06"},  // the same as "friday"
      {"this coming monday", "2026-03-09"},
      {"the friday after next", "2026-03-13"},
      {"tuesday after next", "2026-03-17"},
      {"a week from friday", "2026-03-13"},
      {"a week from tomorrow", "2026-03-11"},
      {"two weeks from monday", "2026-03-23"},
      {"3 fridays from now", "2026-03-20"},
      {"two tuesdays from now", "2026-03-17"},
      {"friday next week", "2026-03-13"},
      {"next week on wednesday", "2026-03-11"},
      {"the weekend after next", "2026-03-21"},
      // Misspelt after a word that leads to a day.
      {"on wensday", "2026-03-04"},
      {"by thrusday", "2026-03-05"},
      {"next satruday", "2026-03-07"},
      {"firday", "none"},
  });
}

// Early, mid and late stand for the 5th, 15th and 25th. A phrase whose day this year has gone
// moves to the next year and is worked out afresh there: the first Monday of March 2026 was the
// 2nd, so the answer is March 1, 2027, not March 2.
TEST(TimeGrammar, DaysOfAMonth) {
  expect_readings({
      {"the first tuesday of october", "2026-10-06"},
      {"the last friday of the month", "2026-03-27"},
      {"the 2nd wednesday in june", "2026-06-10"},
      {"the last monday of next month", "2026-04-27"},
      {"the first monday of march", "2027-03-01"},  // this year's is past
      {"the 20th of next month", "2026-04-20"},
      {"next month on the 5th", "2026-04-05"},
      {"the last day of the month", "2026-03-31"},
      {"the first day of next month", "2026-04-01"},
      {"the 20th", "2026-03-20"},
      {"the 2nd", "2026-04-02"},
      {"end of next month", "2026-04-30"},
      {"end of the quarter", "2026-03-31"},
      {"end of next quarter", "2026-06-30"},
      {"end of q3", "2026-09-30"},
      {"by the end of the year", "2026-12-31"},
      {"by june", "2026-06-01"},
      {"by the end of june", "2026-06-30"},
      {"early april", "2026-04-05"},
      {"in late october", "2026-10-25"},
      {"mid-feb", "2027-02-15"},
      {"the middle of next month", "2026-04-15"},
      {"beginning of next week", "2026-03-09"},
  });
}

// Half a week counts as 3 days, so "a week and a half" is 10 days and gives March 13; half a month
// counts as 15, so April 3 becomes April 18. Five working days from Tuesday run 4, 5, 6, 9, 10
// March. Only amounts in hours carry a time here; days and weeks leave it unset.
TEST(TimeGrammar, AmountsAhead) {
  expect_readings({
      {"in three weeks", "2026-03-24"},
      {"in a couple of days", "2026-03-05"},
      {"in a week and a half", "2026-03-13"},
      {"in two and a half weeks", "2026-03-20"},
      {"in a fortnight", "2026-03-17"},
      {"in a month and a half", "2026-04-18"},
      {"in two weeks' time", "2026-03-17"},
      {"within 10 days", "2026-03-13"},
      {"in 3 business days", "2026-03-06"},  // over no weekend yet
      {"in 5 working days", "2026-03-10"},   // Saturday and Sunday skipped
      {"2 weeks from today", "2026-03-17"},
      {"a fortnight today", "2026-03-17"},
      {"a week on friday", "2026-03-13"},
      {"in half an hour", "2026-03-03 10:30"},
      {"in an hour and a half", "2026-03-03 11:30"},
      {"in 1.5 hours", "2026-03-03 11:30"},
      {"in 15 hours", "2026-03-04 01:00"},
      {"3 hours from now", "2026-03-03 13:00"},
  });
  // Amounts too large for any plan are no dates, and never overflow.
  expect_readings({{"in 99999999 years", "none"}, {"in 9999 days", "2053-07-18"}});
}

// The separator decides the order: with slashes the month comes first, so "4/1/2027" is April 1,
// and with dots the day does, so "30.3." is March 30. A two-digit year is taken in this century. A
// weekday in front is accepted when it agrees with the date.
TEST(TimeGrammar, CalendarDatesInTheUsualOrders) {
  expect_readings({
      {"Fri, Jul 17", "2026-07-17"},
      {"July 17th 2027", "2027-07-17"},
      {"17 July", "2026-07-17"},
      {"the 17th of July", "2026-07-17"},
      {"Mar. 30", "2026-03-30"},
      {"Sep. 15", "2026-09-15"},
      {"Fri., Dec. 25", "2026-12-25"},
      {"monday, march 30, 2026", "2026-03-30"},
      {"3/30", "2026-03-30"},
      {"4/1/2027", "2027-04-01"},
      {"1/1/27", "2027-01-01"},
      {"30.3.", "2026-03-30"},
      {"2026-03-30", "2026-03-30"},
      {"march 2", "2027-03-02"},  // past this year
      {"febuary 3", "2027-02-03"},
      {"septmber 30", "2026-09-30"},
  });
}

// A time without a day falls on today if it is still ahead of 10:00 and on tomorrow otherwise, so
// "10:15" stays on March 3 and "07:45" moves to March 4. Midnight closes the day named, so "friday
// at midnight" is stored as 00:00 on Saturday, March 7, while "quarter to midnight" is still
// today.
TEST(TimeGrammar, TimesOfDay) {
  expect_readings({
      {"3pm", "2026-03-03 15:00"},
      {"3 p.m.", "2026-03-03 15:00"},
      {"at 3:15pm", "2026-03-03 15:15"},
      {"15:30", "2026-03-03 15:30"},
      {"10:15", "2026-03-03 10:15"},
      {"07:45", "2026-03-04 07:45"},  // already past today
      {"7:45 a.m.", "2026-03-04 07:45"},
      {"12am", "2026-03-04 00:00"},
      {"half past three", "2026-03-03 15:30"},
      {"quarter to five", "2026-03-03 16:45"},
      {"quarter past 9", "2026-03-04 09:15"},
      {"ten to six", "2026-03-03 17:50"},
      {"noon", "2026-03-03 12:00"},
      {"12 noon", "2026-03-03 12:00"},
      {"midnight", "2026-03-04 00:00"},  // the start of the next day
      {"quarter to midnight", "2026-03-03 23:45"},
      {"friday at midnight", "2026-03-07 00:00"},
      // A bare hour: 1 to 7 afternoon, 8 to 11 morning, 12 noon.
      {"at 3", "2026-03-03 15:00"},
      {"at 7", "2026-03-03 19:00"},
      {"at 8", "2026-03-04 08:00"},
      {"at 11", "2026-03-03 11:00"},
      {"at 12", "2026-03-03 12:00"},
      {"at three", "2026-03-03 15:00"},
      {"at 18", "2026-03-03 18:00"},
      {"at 3 o'clock", "2026-03-03 15:00"},
      {"at 9.30", "2026-03-04 09:30"},
      {"at 0930", "2026-03-04 09:30"},
      {"2-3pm tomorrow", "2026-03-04 14:00"},  // a span, from its start
  });
}

// A part of the day supplies a default hour, such as 9:00 for morning and 20:00 for tonight. When
// an hour is said too, that hour wins and the part only picks its half of the day: "tonight at 8"
// is 20:00, although a bare "at 8" means the morning.
TEST(TimeGrammar, PartsOfTheDay) {
  expect_readings({
      {"this morning", "2026-03-03 09:00"},
      {"in the morning", "2026-03-04 09:00"},  // 9:00 has passed
      {"at lunchtime", "2026-03-03 12:00"},
      {"this afternoon", "2026-03-03 14:00"},
      {"in the evening", "2026-03-03 18:00"},
      {"tonight", "2026-03-03 20:00"},
      {"at night", "2026-03-03 20:00"},
      {"end of the day", "2026-03-03 17:00"},
      {"eod", "2026-03-03 17:00"},
      {"tomorrow morning", "2026-03-04 09:00"},
      {"friday night", "2026-03-06 20:00"},
      // The part of the day settles a bare hour.
      {"tonight at 8", "2026-03-03 20:00"},
      {"tomorrow morning at 8", "2026-03-04 08:00"},
      {"tomorrow evening at 6", "2026-03-04 18:00"},
      {"at 8 in the evening", "2026-03-03 20:00"},
      {"9 at night", "2026-03-03 21:00"},
      {"7 in the morning", "2026-03-04 07:00"},
      {"tonight at midnight", "2026-03-04 00:00"},
  });
}

// Day and time are joined whichever comes first, and the rule for bare hours still applies after a
// day: "on the 12th at 4" is 16:00. When a day is named the time no longer chooses it, so "9am on
// the 20th" stays on the 20th.
TEST(TimeGrammar, DayAndTimeInEitherOrder) {
  expect_readings({
      {"tomorrow at 3pm", "2026-03-04 15:00"},
      {"at 3pm tomorrow", "2026-03-04 15:00"},
      {"next friday at noon", "2026-03-06 12:00"},
      {"8pm tonight", "2026-03-03 20:00"},
      {"9am on the 20th", "2026-03-20 09:00"},
      {"on the 12th at 4", "2026-03-12 16:00"},
      {"fri 3pm", "2026-03-06 15:00"},
      {"friday, 15:00", "2026-03-06 15:00"},
      {"3/30 at 3pm", "2026-03-30 15:00"},
      {"by the end of the day on friday", "2026-03-06 17:00"},
      {"a week from friday at 3pm", "2026-03-13 15:00"},
      {"tues at half past two", "2026-03-10 14:30"},
      {"christmas eve at 6pm", "2026-12-24 18:00"},
  });
}

TEST(TimeGrammar, TimesCountFromTheClock) {
  // At 22:30, 11pm is still ahead and stays today, while 10pm is half an hour gone and moves to
  // tomorrow. "tonight" names its day itself, so it keeps March 3 even though 20:00 has passed.
  const Now late{kTuesday, minutes{22 * 60 + 30}, "UTC"};
  expect_readings(
      {
          {"in 2 hours", "2026-03-04 00:30"},
          {"at 11pm", "2026-03-03 23:00"},
          {"at 10pm", "2026-03-04 22:00"},
          {"at 3", "2026-03-04 15:00"},
          {"tonight", "2026-03-03 20:00"},  // said, though past
      },
      late);
}

// Covers holidays on a fixed date, on a counted weekday (Thanksgiving, the fourth Thursday of
// November, is the 26th in 2026) and at a distance from Easter (Good Friday is April 5 minus 2
// days). Without a year the next one not past is meant; a stated year is kept even when it is long
// gone. The Easter years include 2038, which has the latest date Easter can take, April 25.
TEST(TimeGrammar, Holidays) {
  expect_readings({
      {"new year's day", "2027-01-01"},
      {"new years eve", "2026-12-31"},
      {"valentine's day", "2027-02-14"},
      {"St. Patrick's Day", "2026-03-17"},
      {"good friday", "2026-04-03"},
      {"easter", "2026-04-05"},
      {"easter monday", "2026-04-06"},
      {"mother's day", "2026-05-10"},
      {"memorial day", "2026-05-25"},
      {"juneteenth", "2026-06-19"},
      {"canada day", "2026-07-01"},
      {"the fourth of july", "2026-07-04"},
      {"independence day", "2026-07-04"},
      {"labor day", "2026-09-07"},
      {"halloween", "2026-10-31"},
      {"veterans day", "2026-11-11"},
      {"remembrance day", "2026-11-11"},
      {"thanksgiving", "2026-11-26"},
      {"christmas eve", "2026-12-24"},
      {"christmas", "2026-12-25"},
      {"boxing day", "2026-12-26"},
      {"the early may bank holiday", "2026-05-04"},
      {"spring bank holiday", "2026-05-25"},
      {"the summer bank holiday", "2026-08-31"},
      {"mlk day", "2027-01-18"},
      {"presidents' day", "2027-02-15"},
      {"by easter", "2026-04-05"},
      {"next christmas", "2026-12-25"},
      {"by new year's", "2027-01-01"},
  });
  // Easter moves with the moon; a year said is taken as said.
  expect_readings({
      {"easter 2008", "2008-03-23"},
      {"easter 2011", "2011-04-24"},
      {"easter 2019", "2019-04-21"},
      {"easter 2024", "2024-03-31"},
      {"easter 2025", "2025-04-20"},
      {"easter 2038", "2038-04-25"},
      {"good friday 2027", "2027-03-26"},
      {"thanksgiving 2027", "2027-11-25"},
  });
  // The holiday itself counts as not past.
  const Now christmas{Date{year{2026}, December, day{25}}, minutes{10 * 60}, "UTC"};
  // One day later the same word must roll over to 2027; together the two clocks pin the exact day
  // of the change.
  const Now boxing_day{Date{year{2026}, December, day{26}}, minutes{10 * 60}, "UTC"};
  EXPECT_EQ(reading(find_date("christmas", christmas)), "2026-12-25");
  EXPECT_EQ(reading(find_date("christmas", boxing_day)), "2027-12-25");
}

// Words that disagree or name no real day or time ask; they never set a guess.
TEST(TimeGrammar, DoubtsInsteadOfGuesses) {
  // A stated year can create the conflict: March 8 is a Sunday in 2026 but a Monday in 2027, so
  // "sun, march 8 2027" asks. "tomorrow friday" asks because tomorrow is Wednesday. Days that
  // don't exist are not clamped to the month's end, unlike the sum behind "in a month".
  expect_readings({
      {"Fri, Jul 18", "ask"},
      {"monday april 7", "ask"},
      {"thursday the 10th of march", "ask"},
      {"sun, march 8 2027", "ask"},
      {"tomorrow friday", "ask"},
      {"February 30", "ask"},
      {"june 31st", "ask"},
      {"the 31st of september", "ask"},
      {"the 31st of next month", "ask"},  // April has 30 days
      {"next month on the 31st", "ask"},
      {"the 32nd", "ask"},
      {"the fifth monday of february", "ask"},
      {"feb 30", "ask"},
      {"2/30", "ask"},
      {"13/45", "ask"},
      {"31.4.", "ask"},
      {"2026-02-30", "ask"},
      {"at 25:00", "ask"},
      {"24:30", "ask"},
      {"at 13pm", "ask"},
      {"tomorrow at 3:75", "ask"},
  });
  // July 18, 2026 is a Saturday. One reading trusts the weekday and takes the Friday next to it,
  // the other trusts the date, and both are offered in calendar order.
  auto conflict = find_date("Fri, Jul 18", kAtTen);
  ASSERT_TRUE(conflict && conflict->doubt);
  EXPECT_EQ(conflict->doubt->question, "Did you mean Friday, Jul 17 or Saturday, Jul 18?");
  // An ASSERT, since the two lines below index into the vector.
  ASSERT_EQ(conflict->doubt->readings.size(), 2u);
  EXPECT_EQ(iso_date(conflict->doubt->readings[0]), "2026-07-17");
  EXPECT_EQ(iso_date(conflict->doubt->readings[1]), "2026-07-18");

  auto impossible = find_date("February 30", kAtTen);
  ASSERT_TRUE(impossible && impossible->doubt);
  // Only the quoted day is checked, which leaves the wording of the question free to change. No
  // real day fits, so there are no readings to offer.
  EXPECT_NE(impossible->doubt->question.find("February 30"), std::string::npos);
  EXPECT_TRUE(impossible->doubt->readings.empty());
  EXPECT_FALSE(impossible->time);

  // March 6, 2027 is a Saturday, so the Friday offered is March 5. Both days in the question carry
  // their year because it differs from the clock's 2026.
  auto late_year = find_date("friday march 6 2027", kAtTen);
  ASSERT_TRUE(late_year && late_year->doubt);
  EXPECT_EQ(late_year->doubt->question,
            "Did you mean Friday, Mar 5, 2027 or Saturday, Mar 6, 2027?");
}

// Words that look like parts of a date but name none.
TEST(TimeGrammar, LeavesOtherWordsAlone) {
  // Near misses for rules tested above: a holiday name that describes the next word, a number with
  // a slash or dots that is no date, "at one" that goes on to "point", an ordinal that counts
  // something else. Loosening a rule so that more phrases match is likely to break a row here.
  expect_readings({
      {"buy christmas presents", "none"},
      {"plan the easter egg hunt", "none"},
      {"write the new year plan", "none"},
      {"prepare the thanksgiving menu", "none"},
      {"I sat in the sun on mon", "none"},
      {"at one point we should talk", "none"},
      {"24/7 support", "none"},
      {"split it 50/50", "none"},
      {"upgrade to version 1.2.3", "none"},
      {"plan the 40th anniversary", "none"},
      {"call 3 people", "none"},
      {"pay 10.50 for lunch", "none"},
      {"in a meeting", "none"},
      {"a quarter of the budget", "none"},
      {"the first one", "none"},
      {"morning run", "none"},
      {"put the milk in the fridge", "none"},
      {"call the junior team", "none"},
      {"sometime", "none"},
  });
}

// The span covers every date and time word, so none is left in a title.
TEST(TimeGrammar, SpanCoversAllTheWords) {
  // The span also covers dots and commas between the parts, as in "on Fri., Dec. 25 at noon". The
  // row with "fri, jul 18" is a doubt, and its span must be just as complete as that of a settled
  // date.
  const std::vector<Reading> cases = {
      {"call the plumber tomorrow at 3:15pm please", "tomorrow at 3:15pm"},
      {"call mom at 3pm on friday about the trip", "at 3pm on friday"},
      {"pay rent by the end of the day on friday", "by the end of the day on friday"},
      {"email Ann 3 p.m. tomorrow", "3 p.m. tomorrow"},
      {"book flights a week from friday", "a week from friday"},
      {"renew it in a week and a half", "in a week and a half"},
      {"plan the party for St. Patrick's Day", "for St. Patrick's Day"},
      {"send it on Fri., Dec. 25 at noon", "on Fri., Dec. 25 at noon"},
      {"ask Sam on fri, jul 18 at 3pm please", "on fri, jul 18 at 3pm"},
      {"finish the report in late october", "in late october"},
      {"wait until April for it", "until April"},
  };
  for (const auto& c : cases) {
    std::string text = c.said;
    auto found = find_date(text, kAtTen);
    ASSERT_TRUE(found) << c.said;
    EXPECT_EQ(text.substr(found->begin, found->end - found->begin), c.meant) << c.said;
  }
}

// Short forms keep their dot, so "Fri." or "p.m." ends no sentence; a full
// stop before a new sentence stays one.
TEST(Tokenise, ShortFormsKeepTheirDot) {
  // Joins the tokens with single spaces, so a token boundary shows up as a space: "fri. ," is two
  // tokens, while "fri.," would be one.
  auto words = [](const std::string& text) {
    std::string out;
    for (const auto& t : tokenise(text)) out += (out.empty() ? "" : " ") + t.w;
    return out;
  };
  EXPECT_EQ(words("Fri., Dec. 25 at 3 p.m."), "fri. , dec. 25 at 3 p.m.");
  // "Wed." is written out as "wednesday", unlike "Fri.", which stays as it was said. With a small
  // letter after "a.m." no sentence ends there, so no separate stop appears.
  EXPECT_EQ(words("on Wed. at 9 a.m. call Bob"), "on wednesday at 9 a.m. call bob");
  // The capital in "Then" starts a new sentence, so the dot serves twice: it stays in "p.m." and
  // also yields a full stop of its own.
  EXPECT_EQ(words("at 3 p.m. Then email Ann"), "at 3 p.m. . then email ann");
  EXPECT_EQ(words("lie in the sun. Call Mom"), "lie in the sun . call mom");
  EXPECT_EQ(words("St. Patrick's Day"), "st. patrick's day");
  EXPECT_EQ(words("30.3. at 10:00"), "30.3. at 10:00");
}

// Whatever comes in, the finder returns, and what it returns is in bounds.
TEST(TimeGrammar, SurvivesArbitraryInput) {
  // The seed is fixed so that a failing input comes back on the next run with the same standard
  // library.
  std::mt19937 rng(2026);
  // Mostly pieces of real phrases, since random bytes would seldom get far into the grammar. Mixed
  // in are impossible times, a byte that is not valid UTF-8 and a dash of several bytes.
  const std::vector<std::string> words = {
      "friday", "fri.", "next", "after",     "the",          "first", "of",      "march",
      "30",     "3/30", "at",   "3pm",       "half",         "past",  "quarter", "to",
      "in",     "a",    "week", "and",       "from",         "now",   "tonight", "midnight",
      ",",      "end",  "day",  "christmas", "eve",          "2027",  "25:00",   "13pm",
      "p.m.",   "mon",  "sun",  "\xff",      "\xE2\x80\x94", "31st",  "last",    "month"};
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    // One round in four feeds raw bytes, zero bytes included; the others string together up to 20
    // of the words. Both lengths can be 0, so empty text is tried as well.
    if (i % 4 == 0) {
      std::uniform_int_distribution<int> len(0, 80), byte(0, 255);
      for (int n = len(rng); n > 0; --n) text.push_back(static_cast<char>(byte(rng)));
    } else {
      std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
      std::uniform_int_distribution<int> len(0, 20);
      for (int n = len(rng); n > 0; --n) text += words[pick(rng)] + " ";
    }
    auto found = find_date(text, kAtTen);
    if (!found) continue;
    // Applies to mentions with a doubt too, so the date must hold a real calendar day even when it
    // is not meant to be used.
    EXPECT_TRUE(found->date.ok()) << text;
    EXPECT_LT(found->first, found->last) << text;
    EXPECT_LE(found->end, text.size()) << text;
    if (found->time) {
      EXPECT_GE(found->time->count(), 0) << text;
      // 24:00 itself is out of range: midnight has to be stored as minute 0 of the following day,
      // never as minute 1440.
      EXPECT_LT(found->time->count(), 24 * 60) << text;
    }
  }
  // Long runs of date words, commas and "and"s.
  std::string run;
  // Makes about 95,000 characters in which each part could be joined to the next. Any mention will
  // do; the point is that the search ends without exhausting the stack or stalling.
  for (int i = 0; i < 5000; ++i) run += "friday at 3pm, and ";
  EXPECT_TRUE(find_date(run, kAtTen));
  // Goes through the token overload with the only date word behind 20,000 commas, so the search
  // has to pass all of them and still resolve it.
  Tokens many = tokenise(std::string(20000, ',') + " tomorrow");
  auto far = find_date(many, 0, many.size(), kAtTen);
  ASSERT_TRUE(far);
  EXPECT_EQ(iso_date(far->date), "2026-03-04");
  // Words that start a phrase, over and over, read in one pass.
  std::string leads;
  // Makes 120,000 words that could each open a phrase, though none is ever completed. Reading on
  // to the end from each of them would take about 7 billion steps, so the finder must not rescan
  // the run.
  for (int i = 0; i < 20000; ++i) leads += "the the next this in a ";
  EXPECT_FALSE(find_date(leads, kAtTen));
  Tokens lead_tokens = tokenise(leads);
  EXPECT_FALSE(find_date(lead_tokens, 0, lead_tokens.size(), kAtTen));
  std::string and_run;
  // The closing "in" has no amount after it, so a long chain of joining words must still come to
  // nothing.
  for (int i = 0; i < 20000; ++i) and_run += "and ";
  EXPECT_FALSE(find_date(and_run + "in", kAtTen));
}

// The year is measured against the today passed in: with a today in 2026, March 6, 2026 goes
// without it and January 1, 2027 shows it.
TEST(ShortDate, AddsTheYearOnlyWhenItDiffers) {
  EXPECT_EQ(short_date(Date{year{2026}, March, day{6}}, kTuesday), "Fri, Mar 6");
  EXPECT_EQ(short_date(Date{year{2027}, January, day{1}}, kTuesday), "Fri, Jan 1, 2027");
}

// Of a timestamp only the date part is kept, as written. The rejected inputs fail in different
// ways: right form but no such day, wrong separators, and text too short to hold a date.
TEST(IsoDate, ReadsDatesAndTimestampsAndRejectsNonsense) {
  EXPECT_EQ(iso_date(*parse_iso_date("2026-03-06")), "2026-03-06");
  EXPECT_EQ(iso_date(*parse_iso_date("2026-03-06T10:00:00Z")), "2026-03-06");
  EXPECT_FALSE(parse_iso_date("2026-02-30"));
  EXPECT_FALSE(parse_iso_date("2026/03/06"));
  EXPECT_FALSE(parse_iso_date("20"));
}

}  // namespace
}  // namespace perlune::coach
