/*
 * Reads dates and timestamps by fixed character positions, checking that digits are there before
 * turning them into numbers. The timestamp parser passes its first ten characters to the date
 * parser, then moves an index over the optional fraction and the required offset. That index has
 * to land exactly on the end of the text, so trailing characters are refused.
 */
#include "common/iso_time.hpp"

namespace perlune::common {

namespace {

// Also false when the range runs past the end, so callers can probe a position without checking
// the length first.
bool digits_at(std::string_view s, std::size_t from, std::size_t count) {
  if (from + count > s.size()) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Call only after digits_at accepted the same range. Ranges here are four digits at most, so the
// int cannot overflow.
int number_at(std::string_view s, std::size_t from, std::size_t count) {
  int v = 0;
  for (char c : s.substr(from, count)) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

std::optional<std::chrono::year_month_day> parse_iso_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!digits_at(s, 0, 4) || !digits_at(s, 5, 2) || !digits_at(s, 8, 2)) return std::nullopt;
  std::chrono::year_month_day d{std::chrono::year{number_at(s, 0, 4)},
                                std::chrono::month{static_cast<unsigned>(number_at(s, 5, 2))},
                                std::chrono::day{static_cast<unsigned>(number_at(s, 8, 2))}};
  // chrono counts year 0 as valid, so it is refused separately; ok() catches days like 2026-02-29.
  if (number_at(s, 0, 4) < 1 || !d.ok()) return std::nullopt;
  return d;
}

std::optional<std::chrono::system_clock::time_point> parse_iso_timestamp(std::string_view s) {
  using namespace std::chrono;
  // 19 characters of date and time plus at least a 'Z'. This also keeps the fixed indexes below
  // within the text.
  if (s.size() < 20) return std::nullopt;
  auto date = parse_iso_date(s.substr(0, 10));
  if (!date) return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits_at(s, 11, 2) || s[13] != ':' || !digits_at(s, 14, 2) || s[16] != ':' ||
      !digits_at(s, 17, 2)) {
    return std::nullopt;
  }
  const int hh = number_at(s, 11, 2), mi = number_at(s, 14, 2), ss = number_at(s, 17, 2);
  if (hh > 23 || mi > 59 || ss > 60) return std::nullopt;
  std::size_t i = 19;
  int millis = 0;
  if (i < s.size() && s[i] == '.') {
    const std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
    // Reads three places whatever was written, with zeros for missing digits: ".5" gives 500,
    // ".2509" gives 250.
    for (std::size_t k = 0; k < 3; ++k) {
      millis = millis * 10 + (start + k < i ? s[start + k] - '0' : 0);
    }
  }
  int offset_minutes = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    // The length test has to come before s[i + 3] is read.
    if (!digits_at(s, i + 1, 2) || i + 6 > s.size() || s[i + 3] != ':' || !digits_at(s, i + 4, 2)) {
      return std::nullopt;
    }
    const int off_h = number_at(s, i + 1, 2), off_m = number_at(s, i + 4, 2);
    if (off_h > 23 || off_m > 59) return std::nullopt;
    offset_minutes = (s[i] == '+' ? 1 : -1) * (off_h * 60 + off_m);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 12:00 at +02:00 is 10:00Z, and 04:30 at -05:30 is
  // 10:00Z too.
  return system_clock::time_point{sys_days{*date}} + hours{hh} + minutes{mi} +
         seconds{ss > 59 ? 59 : ss} + milliseconds{millis} - minutes{offset_minutes};
}

}  // namespace perlune::common
