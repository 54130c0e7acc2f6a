#pragma once
// ISO 8601 dates and timestamps as people and programs write them. One parser
// for the server's stored times, its request fields and the coach's dates.
#include <chrono>
#include <optional>
#include <string_view>

namespace perlune::common {

// "2026-03-06": a real calendar day from year 1 on; nothing before or after it.
std::optional<std::chrono::year_month_day> parse_iso_date(std::string_view text);

// "2026-03-06T10:00:00[.fff](Z|+hh:mm|-hh:mm)", 'T' also 't' or ' ': the instant
// it names. Fractions beyond milliseconds are cut; a leap second counts as :59.
std::optional<std::chrono::system_clock::time_point> parse_iso_timestamp(std::string_view text);

}  // namespace perlune::common
