#include "server/coach/dates.hpp"

#include <array>
#include <cctype>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace perlune::coach {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kWeekdayNames = {
    "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
constexpr std::array<std::string_view, 7> kWeekdayShort = {"Sun", "Mon", "Tue", "Wed",
                                                           "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonthShort = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Connector words that belong to the date phrase and leave the title with it.
const std::string kLead = R"((?:\b(?:by|on|before|until|till|due|for|this|from)\s+)*)";
const std::string kMonth =
    "(january|february|march|april|may|june|july|august|september|october|november|december|"
    "jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec)";
const std::string kWeekday =
    "(monday|tuesday|wednesday|thursday|friday|saturday|sunday|tues|tue|wed|thurs|thu|fri)";
const std::string kCount =
    "(\\d{1,3}|a|an|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|fourteen|"
    "a couple of|a few|couple of|few)";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int month_number(const std::string& word) {
  static const std::array<std::string_view, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                         "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int i = 0; i < 12; ++i) {
    if (word.compare(0, 3, names[static_cast<std::size_t>(i)]) == 0) return i + 1;
  }
  return 0;
}

int weekday_number(const std::string& word) {
  for (int i = 0; i < 7; ++i) {
    if (word.compare(0, 3, kWeekdayNames[static_cast<std::size_t>(i)].substr(0, 3)) == 0) return i;
  }
  return -1;
}

int count_number(const std::string& word) {
  static const std::array<std::pair<std::string_view, int>, 19> words = {{
      {"a couple of", 2}, {"couple of", 2}, {"a few", 3},   {"few", 3},       {"a", 1},
      {"an", 1},          {"one", 1},       {"two", 2},     {"three", 3},     {"four", 4},
      {"five", 5},        {"six", 6},       {"seven", 7},   {"eight", 8},     {"nine", 9},
      {"ten", 10},        {"eleven", 11},   {"twelve", 12}, {"fourteen", 14},
  }};
  for (const auto& [w, n] : words) {
    if (word == w) return n;
  }
  if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) return std::stoi(word);
  return -1;
}

Date add_days(Date d, int n) { return Date{sys_days{d} + days{n}}; }

// The next given weekday strictly after today (1 to 7 days ahead).
Date next_weekday(Date today, int wd) {
  int now = static_cast<int>(weekday{sys_days{today}}.c_encoding());
  int ahead = (wd - now + 7) % 7;
  if (ahead == 0) ahead = 7;
  return add_days(today, ahead);
}

Date end_of_week(Date today) {
  int now = static_cast<int>(weekday{sys_days{today}}.c_encoding());
  if (now == 6) return add_days(today, 1);  // Saturday: the week ends tomorrow
  if (now == 0) return today;
  return add_days(today, 5 - now);  // Friday of this week (today when Friday)
}

Date end_of_month(Date today) {
  return Date{year_month_day_last{today.year(), month_day_last{today.month()}}};
}

// Month and day without a year: this year's, or next year's once it has passed.
std::optional<Date> upcoming(Date today, int m, int d, int explicit_year) {
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  if (explicit_year > 0) {
    if (explicit_year < 100) explicit_year += 2000;
    Date r{year{explicit_year}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    if (!r.ok()) return std::nullopt;
    return r;
  }
  for (int add = 0; add <= 4; ++add) {  // Feb 29 may be four years away
    Date r{today.year() + years{add}, month{static_cast<unsigned>(m)},
           day{static_cast<unsigned>(d)}};
    if (r.ok() && sys_days{r} >= sys_days{today}) return r;
  }
  return std::nullopt;
}

struct Pattern {
  std::regex re;
  std::optional<Date> (*resolve)(const std::smatch&, Date);
};

std::optional<Date> resolve_iso(const std::smatch& m, Date) {
  Date r{year{std::stoi(m[1].str())}, month{static_cast<unsigned>(std::stoi(m[2].str()))},
         day{static_cast<unsigned>(std::stoi(m[3].str()))}};
  if (!r.ok()) return std::nullopt;
  return r;
}

const std::vector<Pattern>& patterns() {
  static const std::vector<Pattern> list = [] {
    std::vector<Pattern> p;
    auto add = [&](const std::string& body, std::optional<Date> (*fn)(const std::smatch&, Date)) {
      p.push_back(Pattern{std::regex(kLead + body, std::regex::ECMAScript), fn});
    };
    add(R"(\b(\d{4})-(\d{2})-(\d{2})\b)", resolve_iso);
    add(R"(\b(?:the\s+)?day after tomorrow\b)",
        [](const std::smatch&, Date t) -> std::optional<Date> { return add_days(t, 2); });
    add(R"(\b(?:today|tonight|this (?:morning|afternoon|evening))\b)",
        [](const std::smatch&, Date t) -> std::optional<Date> { return t; });
    add(R"(\b(?:tomorrow|tmrw|tomorow|tommorow)(?:\s+(?:morning|afternoon|evening|night))?\b)",
        [](const std::smatch&, Date t) -> std::optional<Date> { return add_days(t, 1); });
    add(R"(\b(?:the\s+)?end of (?:the |this )?week\b)",
        [](const std::smatch&, Date t) -> std::optional<Date> { return end_of_week(t); });
    add(R"(\b(?:the\s+)?end of (?:the |this )?month\b)",
        [](const std::smatch&, Date t) -> std::optional<Date> { return end_of_month(t); });
    add(R"(\bnext week\b)",
        [](const std::smatch&, Date t) -> std::optional<Date> { return next_weekday(t, 1); });
    add(R"(\bnext month\b)", [](const std::smatch&, Date t) -> std::optional<Date> {
      auto ym = year_month{t.year(), t.month()} + months{1};
      return Date{ym.year(), ym.month(), day{1}};
    });
    add(R"(\bin )" + kCount + R"( (day|days|week|weeks)\b)",
        [](const std::smatch& m, Date t) -> std::optional<Date> {
          int n = count_number(m[1].str());
          if (n < 0 || n > 366) return std::nullopt;
          return add_days(t, m[2].str().rfind("week", 0) == 0 ? n * 7 : n);
        });
    // "the 6th of March", "6 March 2027"
    add(R"(\b(?:the\s+)?(\d{1,2})(?:st|nd|rd|th)?\s+(?:of\s+)?)" + kMonth +
            R"(\b(?:,?\s+(\d{4}))?)",
        [](const std::smatch& m, Date t) {
          return upcoming(t, month_number(m[2].str()), std::stoi(m[1].str()),
                          m[3].matched ? std::stoi(m[3].str()) : 0);
        });
    // "March 6", "Mar 6th, 2027", "march the 6th"
    add(R"(\b)" + kMonth + R"(\.?\s+(?:the\s+)?(\d{1,2})(?:st|nd|rd|th)?\b(?:,?\s+(\d{4}))?)",
        [](const std::smatch& m, Date t) {
          return upcoming(t, month_number(m[1].str()), std::stoi(m[2].str()),
                          m[3].matched ? std::stoi(m[3].str()) : 0);
        });
    // "3/6" and "3/6/2027", month first
    add(R"(\b(\d{1,2})/(\d{1,2})(?:/(\d{2}|\d{4}))?\b)", [](const std::smatch& m, Date t) {
      return upcoming(t, std::stoi(m[1].str()), std::stoi(m[2].str()),
                      m[3].matched ? std::stoi(m[3].str()) : 0);
    });
    add(R"(\b(?:next |coming |upcoming )?)" + kWeekday + R"(\b)",
        [](const std::smatch& m, Date t) -> std::optional<Date> {
          int wd = weekday_number(m[1].str());
          if (wd < 0) return std::nullopt;
          return next_weekday(t, wd);
        });
    // A month alone needs a connector: "by March" (its first day), "in March" (its last).
    p.push_back(Pattern{
        std::regex(R"(\b(by|before|in|until|during)\s+)" + kMonth + R"(\b(?:\s+(\d{4}))?)"),
        [](const std::smatch& m, Date t) -> std::optional<Date> {
          int mon = month_number(m[2].str());
          if (mon == 0) return std::nullopt;
          int yr =
              m[3].matched
                  ? std::stoi(m[3].str())
                  : static_cast<int>(t.year()) +
                        (static_cast<unsigned>(t.month()) > static_cast<unsigned>(mon) ? 1 : 0);
          year_month ym{year{yr}, month{static_cast<unsigned>(mon)}};
          Date first{ym.year(), ym.month(), day{1}};
          Date last{year_month_day_last{ym.year(), month_day_last{ym.month()}}};
          bool by = m[1].str() == "by" || m[1].str() == "before";
          // "by March" while it is already March means the end of it.
          if (by && sys_days{first} >= sys_days{t}) return first;
          return last;
        }});
    return p;
  }();
  return list;
}

}  // namespace

std::optional<DateMention> find_date(std::string_view text, Date today) {
  // Only the start of very long texts is searched; requests are short.
  std::string low = lower(text.substr(0, 600));
  std::optional<DateMention> best;
  for (const auto& pattern : patterns()) {
    for (auto it = std::sregex_iterator(low.begin(), low.end(), pattern.re);
         it != std::sregex_iterator(); ++it) {
      const std::smatch& m = *it;
      auto date = pattern.resolve(m, today);
      if (!date) continue;
      auto begin = static_cast<std::size_t>(m.position(0));
      // Earliest mention wins; at the same place the first pattern (more specific) wins.
      if (!best || begin < best->begin) {
        best = DateMention{*date, begin, begin + static_cast<std::size_t>(m.length(0))};
      }
      break;
    }
  }
  return best;
}

std::string iso_date(Date d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

std::optional<Date> parse_iso_date(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  }
  if (text[4] != '-' || text[7] != '-') return std::nullopt;
  auto num = [&](std::size_t pos, std::size_t len) {
    return std::stoi(std::string(text.substr(pos, len)));
  };
  Date d{year{num(0, 4)}, month{static_cast<unsigned>(num(5, 2))},
         day{static_cast<unsigned>(num(8, 2))}};
  if (!d.ok()) return std::nullopt;
  return d;
}

std::string short_date(Date d, Date today) {
  std::string out(kWeekdayShort[weekday{sys_days{d}}.c_encoding()]);
  out += ", ";
  out += kMonthShort[static_cast<unsigned>(d.month()) - 1];
  out += " " + std::to_string(static_cast<unsigned>(d.day()));
  if (d.year() != today.year()) out += ", " + std::to_string(static_cast<int>(d.year()));
  return out;
}

}  // namespace perlune::coach
