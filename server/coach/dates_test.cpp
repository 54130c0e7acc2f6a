#include "server/coach/dates.hpp"

#include <gtest/gtest.h>

namespace perlune::coach {
namespace {

using namespace std::chrono;

constexpr Date kTuesday{year{2026}, March, day{3}};

struct DateCase {
  const char* text;
  Date today;
  const char* expected;  // nullptr: no date found
};

class FindDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(FindDate, ResolvesAgainstToday) {
  const auto& c = GetParam();
  auto found = find_date(c.text, c.today);
  if (c.expected == nullptr) {
    EXPECT_FALSE(found.has_value()) << c.text << " gave " << iso_date(found->date);
  } else {
    ASSERT_TRUE(found.has_value()) << c.text;
    EXPECT_EQ(iso_date(found->date), c.expected) << c.text;
  }
}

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
        DateCase{"in January", kTuesday, "2027-01-31"},
        // Across the year's end.
        DateCase{"in 3 days", Date{year{2026}, December, day{30}}, "2027-01-02"},
        DateCase{"jan 5", Date{year{2026}, December, day{30}}, "2027-01-05"},
        DateCase{"by friday", Date{year{2026}, December, day{30}}, "2027-01-01"},
        // Weekend: the week ends on Sunday.
        DateCase{"end of the week", Date{year{2026}, March, day{7}}, "2026-03-08"},
        // Not dates.
        DateCase{"feb 30", kTuesday, nullptr}, DateCase{"call Sam", kTuesday, nullptr},
        DateCase{"I sat in the sun on mon", kTuesday, nullptr},
        DateCase{"may I add something", kTuesday, nullptr},
        DateCase{"in 3 hours", kTuesday, "2026-03-03"}, DateCase{"13/45", kTuesday, nullptr},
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
  Now late{kTuesday, std::chrono::minutes{22 * 60 + 30}, "UTC"};
  EXPECT_EQ(iso_date(find_date("in 2 hours", late)->date), "2026-03-04");
  EXPECT_EQ(iso_date(find_date("in 90 minutes", late)->date), "2026-03-04");
  EXPECT_EQ(iso_date(find_date("in an hour", late)->date), "2026-03-03");
}

TEST(FindDate, WeekdaysAreAlwaysAheadWithinAWeek) {
  const char* names[] = {"sunday",   "monday", "tuesday", "wednesday",
                         "thursday", "friday", "saturday"};
  for (int d = 0; d < 7; ++d) {
    Date today{sys_days{kTuesday} + days{d}};
    for (int wd = 0; wd < 7; ++wd) {
      auto found = find_date(std::string("by ") + names[wd], today);
      ASSERT_TRUE(found) << names[wd];
      auto ahead = (sys_days{found->date} - sys_days{today}).count();
      EXPECT_GE(ahead, 1) << names[wd] << " from " << iso_date(today);
      EXPECT_LE(ahead, 7) << names[wd] << " from " << iso_date(today);
      EXPECT_EQ(weekday{sys_days{found->date}}.c_encoding(), static_cast<unsigned>(wd));
    }
  }
}

TEST(FindDate, SpanCoversTheConnectorWord) {
  std::string text = "send the invoice by Friday please";
  auto found = find_date(text, kTuesday);
  ASSERT_TRUE(found);
  EXPECT_EQ(text.substr(found->begin, found->end - found->begin), "by Friday");
}

TEST(ShortDate, AddsTheYearOnlyWhenItDiffers) {
  EXPECT_EQ(short_date(Date{year{2026}, March, day{6}}, kTuesday), "Fri, Mar 6");
  EXPECT_EQ(short_date(Date{year{2027}, January, day{1}}, kTuesday), "Fri, Jan 1, 2027");
}

TEST(IsoDate, ReadsDatesAndTimestampsAndRejectsNonsense) {
  EXPECT_EQ(iso_date(*parse_iso_date("2026-03-06")), "2026-03-06");
  EXPECT_EQ(iso_date(*parse_iso_date("2026-03-06T10:00:00Z")), "2026-03-06");
  EXPECT_FALSE(parse_iso_date("2026-02-30"));
  EXPECT_FALSE(parse_iso_date("2026/03/06"));
  EXPECT_FALSE(parse_iso_date("20"));
}

}  // namespace
}  // namespace perlune::coach
