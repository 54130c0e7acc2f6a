#pragma once
// Date phrases in plain requests ("by Friday", "in 3 days", "on the 15th",
// "end of next week", "14.3."), resolved against the user's local clock.
// Phrases lean to the future: a weekday is the next such day, a day of the
// month or a month-day without a year the next one that is not past.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/coach/tokens.hpp"
#include "server/coach/zone.hpp"

namespace perlune::coach {

using Date = std::chrono::year_month_day;

// The user's local clock when the message arrived.
struct Now {
  Date today;
  std::chrono::minutes time_of_day{12 * 60};  // since local midnight
  std::string zone = "UTC";                   // as configured ("UTC", "+05:30")
};

// The user's clock at an instant: the local date and time in the zone, and
// the offset then in force as the coach reads it ("UTC", "+05:30").
Now now_at(Seconds at, const TimeZone& zone);

// Words that cannot be read as one day and time without asking: parts that
// disagree ("Fri, Jul 18" when Jul 18 is a Saturday) or a day or time that
// does not exist ("February 30", "at 25:00").
struct DateDoubt {
  std::string question;        // "Did you mean Friday, Jul 17 or Saturday, Jul 18?"
  std::vector<Date> readings;  // the days it may mean, earliest first; empty when none fits
};

struct DateMention {
  Date date;  // not to be set when doubt is
  // Minutes since local midnight, when a time of day was said ("at 3pm",
  // "tonight", "in 2 hours"); a day alone ("on Friday") has none.
  std::optional<std::chrono::minutes> time;
  std::optional<DateDoubt> doubt;  // ask with doubt->question instead of setting anything
  std::size_t first = 0;           // token range, connector words ("by", "on") included
  std::size_t last = 0;            // exclusive
  std::size_t begin = 0;           // the same as a byte span in the text
  std::size_t end = 0;
};

// The first date phrase among tokens [from, to).
std::optional<DateMention> find_date(const Tokens& tokens, std::size_t from, std::size_t to,
                                     const Now& now);

// The first date phrase in a text.
std::optional<DateMention> find_date(std::string_view text, const Now& now);
std::optional<DateMention> find_date(std::string_view text, Date today);

// "2026-03-06"
std::string iso_date(Date d);
// Parses "2026-03-06" or the date part of an ISO 8601 timestamp.
std::optional<Date> parse_iso_date(std::string_view text);
// "Fri, Mar 6", with ", 2027" when the year differs from today's.
std::string short_date(Date d, Date today);

}  // namespace perlune::coach
