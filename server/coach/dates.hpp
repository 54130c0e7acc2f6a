#pragma once
// Date phrases in plain requests ("by Friday", "in 3 days", "March 6th"),
// resolved against the user's local today.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace perlune::coach {

using Date = std::chrono::year_month_day;

struct DateMention {
  Date date;
  std::size_t begin = 0;  // byte span in the text, connector word ("by") included
  std::size_t end = 0;
};

// Finds the first date phrase in the text. Weekdays always mean the next such
// day (tomorrow at the earliest), month-day forms without a year the next
// such date that is not in the past.
std::optional<DateMention> find_date(std::string_view text, Date today);

// "2026-03-06"
std::string iso_date(Date d);
// Parses "2026-03-06" or the date part of an ISO 8601 timestamp.
std::optional<Date> parse_iso_date(std::string_view text);
// "Fri, Mar 6", with ", 2027" when the year differs from today's.
std::string short_date(Date d, Date today);

}  // namespace perlune::coach
