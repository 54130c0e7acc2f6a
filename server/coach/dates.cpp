#include "server/coach/dates.hpp"

#include <array>
#include <cctype>
#include <cstdio>
#include <string>

#include "common/iso_time.hpp"
#include "server/coach/numbers.hpp"

namespace perlune::coach {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kWeekdayShort = {"Sun", "Mon", "Tue", "Wed",
                                                           "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonthShort = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A date phrase found at one place: its date and the token after it.
struct Found {
  Date date;
  std::size_t next;
};

Date add_days(Date d, int n) { return Date{sys_days{d} + days{n}}; }
int weekday_of(Date d) { return static_cast<int>(weekday{sys_days{d}}.c_encoding()); }

// The next given weekday strictly after today (1 to 7 days ahead).
Date next_weekday(Date today, int wd) {
  int ahead = (wd - weekday_of(today) + 7) % 7;
  return add_days(today, ahead == 0 ? 7 : ahead);
}

// The week's last working day: Friday, or the weekend's end once it has begun.
Date end_of_week(Date today) {
  int now = weekday_of(today);
  if (now == 6) return add_days(today, 1);
  if (now == 0) return today;
  return add_days(today, 5 - now);
}

// This weekend's Saturday (today on Saturday or Sunday).
Date this_weekend(Date today) {
  int now = weekday_of(today);
  if (now == 6 || now == 0) return today;
  return add_days(today, 6 - now);
}

Date last_of(year_month ym) {
  return Date{year_month_day_last{ym.year(), month_day_last{ym.month()}}};
}

Date add_months(Date d, int n) {
  year_month ym = year_month{d.year(), d.month()} + months{n};
  Date r{ym.year(), ym.month(), d.day()};
  return r.ok() ? r : last_of(ym);
}

int month_number(std::string_view w) {
  static constexpr std::array<std::string_view, 12> names = {
      "january", "february", "march",     "april",   "may",      "june",
      "july",    "august",   "september", "october", "november", "december"};
  for (int i = 0; i < 12; ++i) {
    std::string_view name = names[static_cast<std::size_t>(i)];
    if (w == name) return i + 1;
    // "jan", "sept"; "mar" and "may" need the full word or the short one as written.
    if (w.size() >= 3 && w.size() < name.size() && name.starts_with(w) && w != "mar" &&
        w != "jun" && w != "jul")
      return i + 1;
  }
  if (w == "mar" || w == "jun" || w == "jul") return w == "mar" ? 3 : w == "jun" ? 6 : 7;
  return 0;
}

// Full weekday names; the short forms only where nothing else reads the same.
int weekday_number(std::string_view w, bool after_connector) {
  static constexpr std::array<std::string_view, 7> names = {
      "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  for (int i = 0; i < 7; ++i) {
    if (w == names[static_cast<std::size_t>(i)]) return i;
  }
  if (w == "tue" || w == "tues") return 2;
  if (w == "thu" || w == "thur" || w == "thurs") return 4;
  if (w == "fri") return 5;
  if (after_connector) {
    if (w == "mon") return 1;
    if (w == "sat") return 6;
    if (w == "sun") return 0;
  }
  return -1;
}

// Month and day without a year: this year's, or the next year it exists once past.
std::optional<Date> upcoming(Date today, int m, int d, int explicit_year) {
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  if (explicit_year > 0) {
    if (explicit_year < 100) explicit_year += 2000;
    Date r{year{explicit_year}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    return r.ok() ? std::optional<Date>(r) : std::nullopt;
  }
  for (int add = 0; add <= 4; ++add) {  // Feb 29 may be four years away
    Date r{today.year() + years{add}, month{static_cast<unsigned>(m)},
           day{static_cast<unsigned>(d)}};
    if (r.ok() && sys_days{r} >= sys_days{today}) return r;
  }
  return std::nullopt;
}

// "the 15th": this month's when still ahead, else the next month that has it.
std::optional<Date> next_day_of_month(Date today, int d) {
  if (d < 1 || d > 31) return std::nullopt;
  year_month ym{today.year(), today.month()};
  for (int add = 0; add < 3; ++add) {
    year_month m = ym + months{add};
    Date r{m.year(), m.month(), day{static_cast<unsigned>(d)}};
    if (r.ok() && sys_days{r} >= sys_days{today}) return r;
  }
  return std::nullopt;
}

int year_number(const Tokens& t, std::size_t i) {
  if (i >= t.size()) return 0;
  const std::string& w = t[i].w;
  if (w.size() != 4) return 0;
  for (char c : w) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
  }
  int y = std::stoi(w);
  return y >= 2000 && y <= 2100 ? y : 0;
}

bool is(const Tokens& t, std::size_t i, std::string_view w) { return i < t.size() && t[i].w == w; }

// Numeric forms written as one token: 2027-03-14, 3/14, 3/14/2027, 14.3., 14.3.2027.
std::optional<Date> numeric_date(std::string_view w, Date today) {
  auto parts = [&](char sep, std::array<int, 3>& out) {
    int count = 0;
    std::size_t start = 0;
    while (start <= w.size() && count < 3) {
      std::size_t stop = w.find(sep, start);
      if (stop == std::string_view::npos) stop = w.size();
      std::string_view p = w.substr(start, stop - start);
      if (p.empty()) {
        if (stop == w.size()) break;  // "14.3." ends with the separator
        return -1;
      }
      if (p.size() > 4) return -1;
      int v = 0;
      for (char c : p) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
        v = v * 10 + (c - '0');
      }
      out[static_cast<std::size_t>(count++)] = v;
      start = stop + 1;
    }
    return start <= w.size() && w.find(sep, start) != std::string_view::npos ? -1 : count;
  };
  std::array<int, 3> v{};
  if (w.find('-') != std::string_view::npos) {
    if (parts('-', v) != 3 || v[0] < 1000) return std::nullopt;
    Date r{year{v[0]}, month{static_cast<unsigned>(v[1])}, day{static_cast<unsigned>(v[2])}};
    return r.ok() ? std::optional<Date>(r) : std::nullopt;
  }
  if (w.find('/') != std::string_view::npos) {  // month first
    int n = parts('/', v);
    if (n == 2) return upcoming(today, v[0], v[1], 0);
    if (n == 3) return upcoming(today, v[0], v[1], v[2]);
    return std::nullopt;
  }
  if (w.find('.') != std::string_view::npos) {  // day first, as written in much of Europe
    int n = parts('.', v);
    if (n == 2 && w.back() == '.') return upcoming(today, v[1], v[0], 0);
    if (n == 3) return upcoming(today, v[1], v[0], v[2]);
  }
  return std::nullopt;
}

// "a", "an", "one", "2", "a couple of", "a few".
std::optional<std::pair<int, std::size_t>> count_at(const Tokens& t, std::size_t i) {
  if (is(t, i, "a") || is(t, i, "an")) {
    if (is(t, i + 1, "couple") && is(t, i + 2, "of")) return std::pair{2, i + 3};
    if (is(t, i + 1, "few")) return std::pair{3, i + 2};
    return std::pair{1, i + 1};
  }
  if (is(t, i, "couple") && is(t, i + 1, "of")) return std::pair{2, i + 2};
  if (is(t, i, "few")) return std::pair{3, i + 1};
  if (auto n = read_number(t, i); n && !n->ordinal) return std::pair{n->value, n->next};
  return std::nullopt;
}

// "in 2 hours", "in 3 days", "in a fortnight", "in half an hour".
std::optional<Found> in_amount(const Tokens& t, std::size_t i, const Now& now) {
  if (is(t, i, "a") && is(t, i + 1, "fortnight")) return Found{add_days(now.today, 14), i + 2};
  if (is(t, i, "half") && is(t, i + 1, "an") && is(t, i + 2, "hour")) {
    auto m = now.time_of_day.count() + 30;
    return Found{add_days(now.today, static_cast<int>(m / 1440)), i + 3};
  }
  auto count = count_at(t, i);
  if (!count) return std::nullopt;
  auto [n, k] = *count;
  if (k >= t.size() || n < 0 || n > 1000) return std::nullopt;
  std::string unit = t[k].w;
  if (unit.ends_with('s')) unit.pop_back();
  if (unit == "day") return Found{add_days(now.today, n), k + 1};
  if (unit == "week") return Found{add_days(now.today, 7 * n), k + 1};
  if (unit == "fortnight") return Found{add_days(now.today, 14 * n), k + 1};
  if (unit == "month" && n <= 120) return Found{add_months(now.today, n), k + 1};
  if (unit == "minute" || unit == "min" || unit == "hour" || unit == "hr") {
    long long minutes = (unit == "hour" || unit == "hr") ? 60LL * n : n;
    long long at = now.time_of_day.count() + minutes;
    return Found{add_days(now.today, static_cast<int>(at / 1440)), k + 1};
  }
  return std::nullopt;
}

// A month, optionally with a year after it: "march", "march 2027".
std::optional<std::pair<year_month, std::size_t>> month_at(const Tokens& t, std::size_t i,
                                                           Date today, bool lean_this_year) {
  if (i >= t.size()) return std::nullopt;
  int m = month_number(t[i].w);
  if (m == 0) return std::nullopt;
  int y = year_number(t, i + 1);
  std::size_t next = y ? i + 2 : i + 1;
  if (!y) {
    y = static_cast<int>(today.year());
    unsigned now_m = static_cast<unsigned>(today.month());
    auto mu = static_cast<unsigned>(m);
    if (mu < now_m || (!lean_this_year && mu == now_m)) ++y;
  }
  return std::pair{year_month{year{y}, month{static_cast<unsigned>(m)}}, next};
}

bool is_connector(std::string_view w) {
  return w == "by" || w == "on" || w == "before" || w == "until" || w == "till" || w == "til" ||
         w == "due" || w == "for" || w == "from" || w == "at" || w == "starting" || w == "around";
}

// Words after "the first" that make it not a date ("the first one").
bool ordinal_noun(std::string_view w) {
  return w == "one" || w == "ones" || w == "task" || w == "thing" || w == "item" || w == "step" ||
         w == "time" || w == "option" || w == "goal" || w == "draft" || w == "chapter" ||
         w == "round" || w == "part" || w == "half" || w == "quarter" || w == "version";
}

// The date phrase that starts exactly at token i.
std::optional<Found> phrase_at(const Tokens& t, std::size_t i, const Now& now) {
  const Date today = now.today;
  const std::string& w = t[i].w;
  bool after_connector = i > 0 && (is_connector(t[i - 1].w) || t[i - 1].w == "next" ||
                                   t[i - 1].w == "this" || t[i - 1].w == "every");
  // "mon", "sat" and "sun" are words of their own ("I sat in the sun on mon…" is no date).
  bool strong_lead = i > 0 && (t[i - 1].w == "by" || t[i - 1].w == "next" || t[i - 1].w == "this" ||
                               t[i - 1].w == "until" || t[i - 1].w == "before");

  if (w == "today" || w == "tonight" || w == "eod") return Found{today, i + 1};
  if (w == "later" && (is(t, i + 1, "today") || is(t, i + 1, "tonight")))
    return Found{today, i + 2};
  if (w == "this" &&
      (is(t, i + 1, "morning") || is(t, i + 1, "afternoon") || is(t, i + 1, "evening"))) {
    return Found{today, i + 2};
  }
  if (w == "end" && is(t, i + 1, "of") && is(t, i + 2, "day")) return Found{today, i + 3};
  if (w == "end" && is(t, i + 1, "of") && is(t, i + 2, "the") && is(t, i + 3, "day"))
    return Found{today, i + 4};
  if (w == "tomorrow") {
    std::size_t k = i + 1;
    if (is(t, k, "morning") || is(t, k, "afternoon") || is(t, k, "evening") || is(t, k, "night"))
      ++k;
    return Found{add_days(today, 1), k};
  }
  if (w == "the" && is(t, i + 1, "day") && is(t, i + 2, "after") && is(t, i + 3, "tomorrow"))
    return Found{add_days(today, 2), i + 4};
  if (w == "day" && is(t, i + 1, "after") && is(t, i + 2, "tomorrow"))
    return Found{add_days(today, 2), i + 3};

  // "the end of the week", "end of next month", "end of the year".
  {
    std::size_t k = i;
    if (is(t, k, "the")) ++k;
    if (is(t, k, "end") && is(t, k + 1, "of")) {
      std::size_t u = k + 2;
      bool next = false;
      if (is(t, u, "the") || is(t, u, "this"))
        ++u;
      else if (is(t, u, "next")) {
        next = true;
        ++u;
      }
      if (is(t, u, "week")) {
        Date base = next ? next_weekday(today, 1) : today;
        return Found{next ? add_days(base, 4) : end_of_week(today), u + 1};
      }
      if (is(t, u, "month")) {
        year_month ym{today.year(), today.month()};
        return Found{last_of(next ? ym + months{1} : ym), u + 1};
      }
      if (is(t, u, "year")) {
        int y = static_cast<int>(today.year()) + (next ? 1 : 0);
        return Found{Date{year{y}, December, day{31}}, u + 1};
      }
      if (!next) {
        if (auto m = month_at(t, u, today, true)) return Found{last_of(m->first), m->second};
      }
    }
  }
  // "this weekend", "next weekend", "the weekend", "over the weekend".
  if ((w == "this" || w == "the") && is(t, i + 1, "weekend"))
    return Found{this_weekend(today), i + 2};
  if (w == "next" && is(t, i + 1, "weekend")) {
    Date sat = this_weekend(today);
    if (weekday_of(sat) == 0) sat = add_days(sat, -1);
    return Found{add_days(sat, 7), i + 2};
  }
  if (w == "weekend" && after_connector) return Found{this_weekend(today), i + 1};
  if ((w == "this" || w == "later") && is(t, i + 1, "week"))
    return Found{end_of_week(today), i + 2};
  if (w == "next" && is(t, i + 1, "week")) return Found{next_weekday(today, 1), i + 2};
  if (w == "next" && is(t, i + 1, "month")) {
    auto ym = year_month{today.year(), today.month()} + months{1};
    return Found{Date{ym.year(), ym.month(), day{1}}, i + 2};
  }
  if (w == "next" && is(t, i + 1, "year"))
    return Found{Date{today.year() + years{1}, January, day{1}}, i + 2};

  // Weekdays, with "next", "this", "coming" in front.
  {
    std::size_t k = i;
    bool lead = false;
    if (w == "next" || w == "this" || w == "coming" || w == "upcoming") {
      ++k;
      lead = true;
      if (is(t, k, "coming")) ++k;
    }
    if (k < t.size()) {
      int wd = weekday_number(t[k].w, lead || strong_lead);
      if (wd >= 0) {
        std::size_t after = k + 1;
        if (is(t, after, "morning") || is(t, after, "afternoon") || is(t, after, "evening") ||
            is(t, after, "night"))
          ++after;
        return Found{next_weekday(today, wd), after};
      }
    }
  }
  // "in 3 days", "in 2 hours", "in a fortnight"; "3 days from now".
  if (w == "in" || w == "within") {
    if (auto f = in_amount(t, i + 1, now)) return f;
  }
  if (auto f = in_amount(t, i, now);
      f && is(t, f->next, "from") && (is(t, f->next + 1, "now") || is(t, f->next + 1, "today"))) {
    return Found{f->date, f->next + 2};
  }
  // "early March", "mid-April", "the middle of May", "late june", "the beginning of july".
  {
    std::size_t k = i;
    if (is(t, k, "the") || is(t, k, "in")) ++k;
    int day_of = 0;
    std::size_t m = k + 1;
    if (k < t.size()) {
      const std::string& p = t[k].w;
      if (p == "early")
        day_of = 5;
      else if (p == "mid" || p == "mid-month")
        day_of = 15;
      else if (p == "late")
        day_of = 25;
      else if ((p == "middle" || p == "beginning" || p == "start") && is(t, k + 1, "of")) {
        day_of = p == "middle" ? 15 : 1;
        m = k + 2;
      } else if (p.starts_with("mid-") && month_number(std::string_view(p).substr(4)) > 0) {
        Tokens one{Token{p.substr(4), 0, 0}};
        if (auto ym = month_at(one, 0, today, true)) {
          return Found{Date{ym->first.year(), ym->first.month(), day{15}}, k + 1};
        }
      }
    }
    if (day_of > 0) {
      if (auto ym = month_at(t, m, today, true)) {
        Date r{ym->first.year(), ym->first.month(), day{static_cast<unsigned>(day_of)}};
        if (sys_days{r} < sys_days{today}) r = Date{r.year() + years{1}, r.month(), r.day()};
        return Found{r, ym->second};
      }
    }
  }
  // "march 14", "march the 14th", "march fourteenth, 2027".
  if (int m = month_number(w); m > 0) {
    std::size_t k = i + 1;
    if (is(t, k, "the")) ++k;
    if (auto n = read_number(t, k); n && n->value >= 1 && n->value <= 31) {
      std::size_t after = n->next;
      if (is(t, after, ",")) ++after;
      int y = year_number(t, after);
      if (auto d = upcoming(today, m, n->value, y)) return Found{*d, y ? after + 1 : n->next};
      return std::nullopt;
    }
  }
  // "14 march", "the 14th of march", "14th march 2027", and a bare "the 15th".
  {
    std::size_t k = i;
    bool the = false;
    if (is(t, k, "the")) {
      ++k;
      the = true;
    }
    if (auto n = read_number(t, k); n && n->value >= 1 && n->value <= 31) {
      std::size_t after = n->next;
      if (is(t, after, "of")) ++after;
      if (after < t.size()) {
        if (int m = month_number(t[after].w); m > 0) {
          int y = year_number(t, after + 1);
          if (auto d = upcoming(today, m, n->value, y)) return Found{*d, y ? after + 2 : after + 1};
          return std::nullopt;
        }
      }
      bool next_is_noun = n->next < t.size() && ordinal_noun(t[n->next].w);
      // "the 15th" is a date; "the first" only after "on" or "by" ("the first one" is not).
      bool word_form = !std::isdigit(static_cast<unsigned char>(t[k].w[0]));
      bool after_to = the && k >= 2 && (t[k - 2].w == "to" || t[k - 2].w == "until");
      bool dated = after_connector || after_to || (the && !word_form);
      if (n->ordinal && dated && !next_is_noun) {
        if (auto d = next_day_of_month(today, n->value)) return Found{*d, n->next};
      }
    }
  }
  // "by March", "in March", "before june 2027": a month alone needs a connector.
  if (w == "by" || w == "before" || w == "in" || w == "until" || w == "during" || w == "till") {
    auto ym = month_at(t, i + 1, today, true);
    // "by march 31st" is a day of the month, read from the month on.
    auto day_after = ym ? read_number(t, ym->second) : std::nullopt;
    if (ym && (!day_after || day_after->value < 1 || day_after->value > 31)) {
      Date first{ym->first.year(), ym->first.month(), day{1}};
      Date last = last_of(ym->first);
      bool by = w == "by" || w == "before";
      // "by March" while it is already March means the end of it.
      if (by && sys_days{first} >= sys_days{today}) return Found{first, ym->second};
      return Found{last, ym->second};
    }
  }
  if (auto d = numeric_date(w, today)) return Found{*d, i + 1};
  return std::nullopt;
}

}  // namespace

std::optional<DateMention> find_date(const Tokens& tokens, std::size_t from, std::size_t to,
                                     const Now& now) {
  to = std::min(to, tokens.size());
  for (std::size_t i = from; i < to; ++i) {
    auto f = phrase_at(tokens, i, now);
    if (!f || f->next > to) continue;
    std::size_t first = i;
    while (first > from && is_connector(tokens[first - 1].w)) --first;
    // "no later than friday"
    if (first >= from + 3 && tokens[first - 1].w == "than" && tokens[first - 2].w == "later" &&
        tokens[first - 3].w == "no") {
      first -= 3;
    }
    DateMention m;
    m.date = f->date;
    m.first = first;
    m.last = f->next;
    m.begin = tokens[first].begin;
    m.end = tokens[f->next - 1].end;
    return m;
  }
  return std::nullopt;
}

std::optional<DateMention> find_date(std::string_view text, const Now& now) {
  std::string s = normalise_text(text.substr(0, 2000));
  Tokens t = tokenise(s);
  return find_date(t, 0, t.size(), now);
}

std::optional<DateMention> find_date(std::string_view text, Date today) {
  return find_date(text, Now{today});
}

std::string iso_date(Date d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

std::optional<Date> parse_iso_date(std::string_view text) {
  if (text.size() > 10 && text[10] != 'T' && text[10] != ' ') return std::nullopt;
  return common::parse_iso_date(text.substr(0, 10));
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
