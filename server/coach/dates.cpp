/*
 * Finds the first time expression in a text and gives its day, an optional time and the stretch of
 * text it covers, or a question when the words cannot be settled. find_date walks the start
 * positions from left to right; at each one Grammar::expression reads a piece and folds in its
 * neighbours through join, and resolve fixes the hour and the day last. A rule that does not apply
 * returns nothing, while a date that cannot exist returns a piece with a doubt. Relative words
 * count from the Now passed in, so the system clock is not read here.
 */
#include "server/coach/dates.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/iso_time.hpp"
#include "server/coach/matching.hpp"
#include "server/coach/numbers.hpp"

// Time expressions are read by a small grammar: rules each read one piece
// (a day, a weekday, a week, a time of day, a part of the day, an amount of
// time ahead) and pieces next to each other combine into one mention, which
// is checked for parts that disagree before a day and time are given.

namespace perlune::coach {
namespace {

using namespace std::chrono;

// Sunday comes first because these tables are indexed by the C encoding of a weekday, where Sunday
// is 0 and Saturday 6. The month tables start at 0 while months start at 1, hence the "- 1" where
// they are read.
constexpr std::array<std::string_view, 7> kWeekdayShort = {"Sun", "Mon", "Tue", "Wed",
                                                           "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kWeekdayLong = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthShort = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> kMonthLong = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// ---- calendar ------------------------------------------------------------------

Date add_days(Date d, long n) { return Date{sys_days{d} + days{n}}; }
// The result runs from 0 for Sunday to 6 for Saturday. The weekday arithmetic below depends on
// this and adds 7 or more before "% 7" wherever a difference could be negative.
int weekday_of(Date d) { return static_cast<int>(weekday{sys_days{d}}.c_encoding()); }
bool before(Date a, Date b) { return sys_days{a} < sys_days{b}; }

// The next given weekday strictly after today (1 to 7 days ahead).
Date next_weekday(Date today, int wd) {
  // From a Tuesday (2), Monday (1) gives (1 - 2 + 7) % 7 = 6 days. Asking for Tuesday itself gives
  // 0, which the next line turns into a full week.
  int ahead = (wd - weekday_of(today) + 7) % 7;
  return add_days(today, ahead == 0 ? 7 : ahead);
}

// (weekday + 6) % 7 is the number of days since Monday: 0 for Monday and 6 for Sunday. A Sunday
// thus belongs to the week that began six days earlier.
Date monday_of(Date d) { return add_days(d, -((weekday_of(d) + 6) % 7)); }

// The week's last working day: Friday, or the weekend's end once it has begun.
Date end_of_week(Date today) {
  // On Tuesday 3 March 2026 this gives 5 - 2 = 3 days ahead, Friday 6 March. On a Saturday it
  // gives the Sunday, and on a Sunday the same day.
  int now = weekday_of(today);
  if (now == 6) return add_days(today, 1);
  if (now == 0) return today;
  return add_days(today, 5 - now);
}

// This weekend's Saturday (today on Saturday or Sunday).
Date this_weekend(Date today) {
  // On a Sunday the result is that Sunday, not the Saturday before it. weeks() steps back a day
  // when it needs the Saturday to count from.
  int now = weekday_of(today);
  if (now == 6 || now == 0) return today;
  return add_days(today, 6 - now);
}

Date first_of(year_month ym) { return Date{ym.year(), ym.month(), day{1}}; }
Date last_of(year_month ym) {
  return Date{year_month_day_last{ym.year(), month_day_last{ym.month()}}};
}
year_month month_of(Date d) { return year_month{d.year(), d.month()}; }

Date add_months(Date d, int n) {
  // Adding months can land on a day the month lacks. January 31 plus one month is not a valid
  // date, so the last day of February is returned instead of spilling into March.
  year_month ym = month_of(d) + months{n};
  Date r{ym.year(), ym.month(), d.day()};
  return r.ok() ? r : last_of(ym);
}

year_month quarter_start(Date d) {
  unsigned m = static_cast<unsigned>(d.month());
  // The integer division drops the position inside the quarter: May is 5, (5 - 1) / 3 * 3 + 1 = 4,
  // so its quarter starts in April.
  return year_month{d.year(), month{(m - 1) / 3 * 3 + 1}};
}

// The n-th given weekday of a month (n = -1: the last), if the month has it.
std::optional<Date> nth_weekday(year_month ym, int wd, int n) {
  // The last one is found by stepping back from the month's end. May 31, 2026 is a Sunday, so for
  // Monday the step is (0 - 1 + 7) % 7 = 6 days, which gives May 25.
  if (n < 0) {
    Date last = last_of(ym);
    return add_days(last, -((weekday_of(last) - wd + 7) % 7));
  }
  Date first = first_of(ym);
  // The first match lies 0 to 6 days after the 1st, and whole weeks are added to it. In March 2026
  // the first Wednesday is the 4th; a fifth would be April 1, which the month check turns into no
  // result.
  Date d = add_days(first, (wd - weekday_of(first) + 7) % 7 + 7L * (n - 1));
  if (d.month() != ym.month()) return std::nullopt;
  return d;
}

// Easter Sunday in the Gregorian calendar (the anonymous Gregorian algorithm).
Date easter_sunday(int y) {
  // The steps depend on integer division and on their order. For 2026: a = 12, h = 12, l = 2 and m
  // = 0, so the sum is 128; 128 / 31 = 4 and 128 % 31 + 1 = 5, which is April 5.
  int a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4;
  int f = (b + 8) / 25, g = (b - f + 1) / 3;
  int h = (19 * a + b - d - g + 15) % 30;
  int i = c / 4, k = c % 4;
  int l = (32 + 2 * e + 2 * i - h - k) % 7;
  int m = (a + 11 * h + 22 * l) / 451;
  int mon = (h + l - 7 * m + 114) / 31;
  int dd = (h + l - 7 * m + 114) % 31 + 1;
  return Date{year{y}, month{static_cast<unsigned>(mon)}, day{static_cast<unsigned>(dd)}};
}

// No check is made that the day exists. Callers that take numbers from the user have to test ok()
// on the result, as upcoming() and calendar() do.
Date make_date(int y, int m, int d) {
  return Date{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
}

// "Friday, Jul 17", with the year when it is not today's.
std::string long_date(Date d, Date today) {
  std::string out(kWeekdayLong[static_cast<std::size_t>(weekday_of(d))]);
  out += ", ";
  out += kMonthShort[static_cast<unsigned>(d.month()) - 1];
  out += " " + std::to_string(static_cast<unsigned>(d.day()));
  if (d.year() != today.year()) out += ", " + std::to_string(static_cast<int>(d.year()));
  return out;
}

std::string ordinal_text(int n) {
  const char* suffix = "th";
  // 11, 12 and 13 keep "th" although they end in 1, 2 and 3, and so do 111 to 113 because of "%
  // 100". 21 still becomes "21st".
  if (n % 100 < 11 || n % 100 > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + suffix;
}

// Sorting comes first because std::unique removes equal neighbours only. It also makes the
// question name the earlier day first, whatever order the caller used. The readings travel with
// the question, so an answer can be matched to one of them.
DateDoubt choice(std::vector<Date> readings, Date today) {
  std::sort(readings.begin(), readings.end(),
            [](Date a, Date b) { return sys_days{a} < sys_days{b}; });
  readings.erase(std::unique(readings.begin(), readings.end()), readings.end());
  std::string q = "Did you mean ";
  for (std::size_t k = 0; k < readings.size(); ++k) {
    if (k > 0) q += k + 1 == readings.size() ? " or " : ", ";
    q += long_date(readings[k], today);
  }
  return DateDoubt{q + "?", std::move(readings)};
}

// The list of readings stays empty, since no candidate day can be offered. The question is an open
// one, unlike that of choice().
DateDoubt no_such_day(std::string what) {
  return DateDoubt{"There's no " + what + " — which day did you mean?", {}};
}

DateDoubt no_such_time(std::string what) {
  return DateDoubt{"There's no " + what + " on the clock — what time did you mean?", {}};
}

// ---- words ---------------------------------------------------------------------

// "fri." and "fri": the tokeniser keeps the dot of a short form.
std::string_view bare(std::string_view w) {
  return w.size() > 1 && w.back() == '.' ? w.substr(0, w.size() - 1) : w;
}
// The dot matters for short words: "sat." can hardly be a verb, so weekday_word treats it as a
// sure weekday, while plain "sat" is marked weak.
bool dotted(std::string_view w) { return w.size() > 1 && w.back() == '.'; }

constexpr std::array<std::string_view, 12> kMonthWords = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};
constexpr std::array<std::string_view, 7> kWeekdayWords = {
    "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

// The one name a misspelt word is close to ("wensday", "febuary"), if it is
// long enough for closeness to mean something: index into names, or -1.
template <std::size_t N>
int misspelt(std::string_view w, const std::array<std::string_view, N>& names) {
  if (w.size() < 5 || w.size() > 12 ||
      !std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return -1;
  // Words of seven or more letters may differ by two edits, shorter ones by one. "wensday" lacks
  // two letters of "wednesday" and passes. The length test in the loop adds to both sides instead
  // of subtracting, since the sizes are unsigned.
  std::size_t allowed = w.size() >= 7 ? 2 : 1;
  int found = -1;
  for (std::size_t i = 0; i < N; ++i) {
    std::string_view name = names[i];
    if (name[0] != w[0] || name.size() + allowed < w.size() || w.size() + allowed < name.size())
      continue;
    if (edit_distance(w, name) > allowed) continue;
    // A word near two names is given up as unclear. "thuesday" is one edit from "tuesday" and one
    // from "thursday", so it yields no weekday.
    if (found >= 0) return -1;  // close to two names
    found = static_cast<int>(i);
  }
  return found;
}

// Returns 1 to 12, or 0 for no month. Three letters are enough to tell the months apart, so the
// first prefix match is the right one. misspelt() returns -1 on failure, and the "+ 1" turns that
// into the 0 callers test for.
int month_number(std::string_view word) {
  std::string_view w = bare(word);
  for (int i = 0; i < 12; ++i) {
    std::string_view name = kMonthWords[static_cast<std::size_t>(i)];
    if (w == name) return i + 1;
    // "jan", "sept", "febr"
    if (w.size() >= 3 && w.size() < name.size() && name.starts_with(w)) return i + 1;
  }
  // "febuary", "septmber"; shorter words are too often other words ("junior").
  if (w.size() >= 6) return misspelt(w, kMonthWords) + 1;
  return 0;
}

struct WeekdayWord {
  int wd = -1;
  bool weak = false;  // "mon", "sat", "sun" are words of their own too
};

// Knows full names and a fixed set of short forms, with no tolerance for spelling. That is left to
// weekday_phrase, which can see whether the word before makes a weekday likely.
std::optional<WeekdayWord> weekday_word(std::string_view word) {
  std::string_view w = bare(word);
  for (int i = 0; i < 7; ++i) {
    if (w == kWeekdayWords[static_cast<std::size_t>(i)]) return WeekdayWord{i, false};
  }
  if (w == "tue" || w == "tues") return WeekdayWord{2, false};
  if (w == "wed" || w == "weds") return WeekdayWord{3, false};
  if (w == "thu" || w == "thur" || w == "thurs") return WeekdayWord{4, false};
  if (w == "fri") return WeekdayWord{5, false};
  if (w == "mon") return WeekdayWord{1, !dotted(word)};
  if (w == "sat") return WeekdayWord{6, !dotted(word)};
  if (w == "sun") return WeekdayWord{0, !dotted(word)};
  return std::nullopt;
}

// "fridays" in "3 fridays from now".
int weekday_plural(std::string_view w) {
  if (w.size() < 2 || w.back() != 's') return -1;
  auto wd = weekday_word(w.substr(0, w.size() - 1));
  // Weak forms are refused, so "suns" and "sats" do not count as weekdays.
  return wd && !wd->weak ? wd->wd : -1;
}

bool all_digits(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

// 0 means no year, so callers can use the result as a condition. Four digits outside 1900 to 2200
// are left alone: in "march 30 1500" the last number is not taken as the year.
int year_value(std::string_view w) {
  if (w.size() != 4 || !all_digits(w)) return 0;
  int y = std::stoi(std::string(w));
  return y >= 1900 && y <= 2200 ? y : 0;
}

// These words serve two purposes: they count as evidence that a date follows, and find_date
// includes them in the span it reports, so "by friday" is covered together with its "by".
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

// ---- pieces --------------------------------------------------------------------

enum class Part { none, morning, lunch, afternoon, evening, night, close };

// The minute used when a part of the day is said without an hour: "tomorrow morning" becomes 9:00,
// or 540. The 0 for none would read as midnight, so resolve tests for none before calling.
int part_minutes(Part p) {
  switch (p) {
    case Part::morning:
      return 9 * 60;
    case Part::lunch:
      return 12 * 60;
    case Part::afternoon:
      return 14 * 60;
    case Part::evening:
      return 18 * 60;
    case Part::night:
      return 20 * 60;
    case Part::close:
      return 17 * 60;
    case Part::none:
      break;
  }
  return 0;
}

// A time of day as said; the hour is settled once the part of the day is known.
struct Clock {
  int hour = 0;          // as said
  int minute = 0;        // below zero for "quarter to five" (5:00 less 15)
  int half = 0;          // 0 none, 1 am, 2 pm
  bool literal = false;  // "15:30", "07:45", "noon": exactly as written
};

// A partial reading of the tokens from start up to, but not including, next. Several fields can be
// set at once: "next week" stores its Monday in day, for when nothing follows, and in week, for
// when a weekday joins it. join decides which one counts.
struct Piece {
  std::size_t start = 0;
  std::size_t next = 0;
  std::optional<Date> day;
  int weekday = -1;          // a weekday said alone, checked against a calendar date beside it
  bool calendar = false;     // a calendar date, checked against a weekday beside it
  std::optional<Date> week;  // "next week": the Monday of the week meant
  std::optional<year_month> month;  // "next month", for a day of the month beside it
  int day_of_month = 0;             // "the 5th" said alone, for a month beside it
  std::optional<Clock> clock;
  Part part = Part::none;
  std::optional<std::pair<Date, int>> instant;  // "in 2 hours": the day and minute it lands on
  std::optional<DateDoubt> doubt;
  bool weak = false;  // counts only beside another piece or as the whole phrase
};

// A date that cannot exist comes out of calendar() with a doubt and no day, so it does not count
// as naming a day here. month needs no test of its own, as "next month" sets day as well.
bool names_day(const Piece& p) { return p.day || p.weekday >= 0 || p.week; }

// An amount of time: "3 days", "a week and a half", "half an hour".
struct Amount {
  // The order of the units is the index order of kMaxHalves in amount(). A new unit needs its
  // limit at the matching place.
  enum class Unit { minute, hour, day, workday, week, month, year } unit;
  long halves;  // the count in halves, for "and a half"
  std::size_t next;
};

class Grammar {
 public:
  // The tokens and now are held by reference and must outlive the grammar. An end beyond the token
  // list is cut back to its size, so the rules can rely on to_ as a bound.
  Grammar(const Tokens& t, std::size_t from, std::size_t to, const Now& now)
      : t_(t), from_(from), to_(std::min(to, t.size())), now_(now), today_(now.today) {}

  // The longest expression starting at i: one piece and those joined to it.
  std::optional<Piece> expression(std::size_t i) const {
    auto first = piece(i, false);
    if (!first) return std::nullopt;
    Piece acc = *first;
    // At most four neighbours are joined. "friday next week at 3 in the morning" needs three: the
    // week, the hour and the part of the day.
    for (int round = 0; round < 4; ++round) {
      std::size_t k = acc.next;
      bool comma = false;
      // The very next token is tried before a joining word is skipped. "at night" is a piece by
      // itself, whereas in "friday at 3" nothing starts at "at", so the piece is looked for one
      // token later.
      auto more = piece(k, names_day(acc));
      if (!more && k < to_ && joiner(t_[k].w)) {
        comma = t_[k].w == ",";
        more = piece(k + 1, names_day(acc));
      }
      // A refused join leaves acc as it was, with next still in front of the comma or joining
      // word. The refused words stay free for another reading.
      if (!more || !join(acc, *more, comma)) break;
    }
    return acc;
  }

  DateMention resolve(const Piece& p) const;

 private:
  const Tokens& t_;
  std::size_t from_, to_;
  const Now& now_;
  Date today_;

  // A position past the end reads as an empty word, so rules can look several tokens ahead without
  // checking the bound. The empty string is static because a reference to it is returned.
  const std::string& w(std::size_t i) const {
    static const std::string none;
    return i < to_ ? t_[i].w : none;
  }
  bool is(std::size_t i, std::string_view word) const { return i < to_ && t_[i].w == word; }
  bool prev_is(std::size_t i, std::string_view word) const {
    return i > from_ && i - 1 < to_ && t_[i - 1].w == word;
  }
  std::optional<NumberWord> number(std::size_t i) const {
    if (i >= to_) return std::nullopt;
    // read_number sees the full token list, not this grammar's range. A number whose words run
    // beyond to_ is dropped, so a reading cannot borrow words from behind the range.
    auto n = read_number(t_, i);
    if (n && n->next > to_) return std::nullopt;
    return n;
  }
  // "9 at night", "7 in the morning": an hour the part of the day makes a time.
  bool part_follows(std::size_t k) const {
    if (is(k, "in") && is(k + 1, "the")) {
      return is(k + 2, "morning") || is(k + 2, "afternoon") || is(k + 2, "evening");
    }
    return is(k, "at") && is(k + 1, "night");
  }
  // After "at three": what may follow a time said in words.
  bool time_may_end(std::size_t k) const {
    if (k >= to_ || is_punct(t_[k])) return true;
    const std::string& x = t_[k].w;
    return joiner(x) || x == "and" || x == "then" || x == "today" || x == "tomorrow" ||
           x == "tonight" || x == "in" || x == "this" || x == "next" || x == "sharp" ||
           x == "please" || weekday_word(x).has_value();
  }
  static bool joiner(std::string_view word) {
    return word == "," || word == "at" || word == "on" || word == "by" || word == "around";
  }

  static Piece on_day(std::size_t start, std::size_t next, Date d) {
    Piece p;
    p.start = start;
    p.next = next;
    p.day = d;
    return p;
  }

  // Each rule gets a try at the same position and the one that reads the most tokens wins: in
  // "friday after next" that is three. after_day tells day_part that a bare "morning" may count,
  // because a day stands before it.
  std::optional<Piece> piece(std::size_t i, bool after_day) const {
    if (i >= to_) return std::nullopt;
    std::optional<Piece> best;
    auto consider = [&](std::optional<Piece> p) {
      // The comparison is strict, so between readings of equal length the rule listed first is
      // kept. Changing the order of the calls can change such ties.
      if (p && p->next <= to_ && (!best || p->next > best->next)) best = std::move(p);
    };
    consider(relative_day(i));
    consider(weekday_phrase(i));
    consider(weeks(i));
    consider(end_of(i));
    consider(ahead(i));
    consider(calendar_date(i));
    consider(nth_weekday_of(i));
    consider(month_phrase(i));
    consider(holiday(i));
    consider(clock_time(i));
    consider(day_part(i, after_day));
    return best;
  }

  bool join(Piece& acc, const Piece& more, bool comma) const;

  std::optional<Piece> relative_day(std::size_t i) const;
  std::optional<Piece> weekday_phrase(std::size_t i) const;
  std::optional<Piece> weeks(std::size_t i) const;
  std::optional<Piece> end_of(std::size_t i) const;
  std::optional<Amount> amount(std::size_t i) const;
  std::optional<Piece> ahead(std::size_t i) const;
  std::optional<Piece> calendar_date(std::size_t i) const;
  std::optional<Piece> numeric_date(std::size_t i) const;
  std::optional<Piece> nth_weekday_of(std::size_t i) const;
  std::optional<std::pair<year_month, std::size_t>> month_at(std::size_t i, bool this_month) const;
  std::optional<Piece> month_phrase(std::size_t i) const;
  std::optional<Piece> holiday(std::size_t i, bool after_lead = false) const;
  std::optional<Piece> clock_time(std::size_t i) const;
  std::optional<Piece> day_part(std::size_t i, bool after_day) const;

  // A month-day without a year: this year's unless past, else the next year it exists.
  std::optional<Date> upcoming(int m, int d) const {
    // A day no year has, such as February 30, fails in each of the nine years and gives nothing,
    // which calendar() turns into a doubt.
    for (int add = 0; add <= 8; ++add) {  // Feb 29 may be eight years away
      Date r = make_date(static_cast<int>(today_.year()) + add, m, d);
      if (r.ok() && !before(r, today_)) return r;
    }
    return std::nullopt;
  }

  // "March 30", with or without a year: the date, or a doubt when there is no such day.
  Piece calendar(std::size_t start, std::size_t next, int m, int d, int y) const {
    Piece p;
    p.start = start;
    p.next = next;
    p.calendar = true;
    std::string name =
        std::string(kMonthLong[static_cast<std::size_t>(m - 1)]) + " " + std::to_string(d);
    // A stated year is obeyed even when the date is past; 0 means none was said, and the date then
    // moves to the next year that has it. "february 29, 2027" gives a doubt, as 2027 has no such
    // day.
    if (y > 0) {
      Date r = make_date(y, m, d);
      if (r.ok())
        p.day = r;
      else
        p.doubt = no_such_day(name + ", " + std::to_string(y));
    } else if (auto r = upcoming(m, d)) {
      p.day = *r;
    } else {
      p.doubt = no_such_day(name);
    }
    return p;
  }
};

// Folds more into acc and returns true, or returns false before touching acc. Two hours, two parts
// of the day or two weekdays cannot be one expression, and an instant such as "in 2 hours" is
// complete by itself.
bool Grammar::join(Piece& acc, const Piece& more, bool comma) const {
  if (acc.instant || more.instant) return false;
  if (acc.clock && more.clock) return false;
  if (acc.part != Part::none && more.part != Part::none) return false;
  if (acc.weekday >= 0 && more.weekday >= 0) return false;  // "monday, tuesday": a list
  // Two pieces that both name a day have to be reconciled, and the order of the cases matters. The
  // pairs that complete each other come before the comma test, so "Fri, Jul 17" joins across its
  // comma while a plain list of days does not.
  if (names_day(acc) && names_day(more)) {
    if (acc.doubt || more.doubt) {
      // Already a question: the words still belong to it.
    } else if ((acc.month && more.day_of_month) || (more.month && acc.day_of_month)) {
      // "next month on the 5th"
      year_month ym = acc.month ? *acc.month : *more.month;
      // "the 5th" was first read as the next 5th from today, so that day is thrown away and built
      // anew in the named month. On 3 March 2026, "next month on the 5th" turns from March 5 into
      // April 5.
      int d = acc.month ? more.day_of_month : acc.day_of_month;
      Date r{ym.year(), ym.month(), day{static_cast<unsigned>(d)}};
      if (r.ok()) {
        acc.day = r;
      } else {
        acc.doubt = no_such_day(ordinal_text(d) + " of " +
                                std::string(kMonthLong[static_cast<unsigned>(ym.month()) - 1]));
      }
      acc.month.reset();
      acc.day_of_month = 0;
      acc.calendar = true;
    } else if ((acc.week && more.weekday >= 0) || (more.week && acc.weekday >= 0)) {
      // "friday next week"
      Date monday = acc.week ? *acc.week : *more.week;
      int wd = acc.week ? more.weekday : acc.weekday;
      // (wd + 6) % 7 counts from Monday: Friday gives 4 and Sunday 6. On 3 March 2026 next week's
      // Monday is March 9, so "friday next week" is March 13.
      acc.day = add_days(monday, (wd + 6) % 7);
      acc.week.reset();
      acc.weekday = -1;
    } else if ((acc.weekday >= 0 && more.calendar) || (more.weekday >= 0 && acc.calendar)) {
      // "Fri, Jul 17": the weekday has to be the date's.
      int wd = acc.weekday >= 0 ? acc.weekday : more.weekday;
      // A calendar piece without a doubt has its day set, and pieces with a doubt were dealt with
      // above, so the dereference holds.
      Date d = acc.calendar ? *acc.day : *more.day;
      if (weekday_of(d) != wd) {
        // Finds the day of the said weekday closest to the date, from 3 days before to 3 days
        // after. July 16, 2026 is a Thursday, so for "friday, jul 16" the shift is (5 - 4 + 10) %
        // 7 - 3 = 1, and the question offers July 16 and 17.
        Date near = add_days(d, ((wd - weekday_of(d) + 10) % 7) - 3);
        acc.doubt = choice({near, d}, today_);
      }
      acc.day = d;
      acc.weekday = -1;
      acc.calendar = true;
    } else if (acc.day && more.day && *acc.day == *more.day && !acc.week && !more.week) {
      // "tomorrow, wednesday the 4th"
    } else if (comma) {
      return false;  // "on monday, tuesday and friday" lists days, it does not join them
    } else if (acc.day && more.day) {
      // Two different days side by side without a comma contradict each other. On 3 March 2026,
      // "tomorrow friday" asks whether Wednesday, Mar 4 or Friday, Mar 6 was meant.
      acc.doubt = choice({*acc.day, *more.day}, today_);
    } else {
      return false;
    }
  } else if (names_day(more)) {
    // acc held no day so far, as in "at 3 on friday", so it takes over the other piece's day
    // together with the fields that later joins check it against.
    acc.day = more.day;
    acc.weekday = more.weekday;
    acc.calendar = more.calendar;
    acc.week = more.week;
  }
  if (!acc.doubt && more.doubt) acc.doubt = more.doubt;
  if (more.clock) acc.clock = more.clock;
  if (more.part != Part::none) acc.part = more.part;
  acc.next = more.next;
  // One sure piece is enough to make the whole sure: "sat" alone is weak, but "sat at 3" is a
  // time.
  acc.weak = acc.weak && more.weak;
  return true;
}

// today, tonight, tomorrow, the day after tomorrow, later today.
std::optional<Piece> Grammar::relative_day(std::size_t i) const {
  const std::string& x = w(i);
  if (x == "today") return on_day(i, i + 1, today_);
  if (x == "tonight") {
    Piece p = on_day(i, i + 1, today_);
    // The part of the day settles a later hour: "tonight at 9" becomes 21:00. Without an hour it
    // gives 20:00.
    p.part = Part::night;
    return p;
  }
  if (x == "later" && (is(i + 1, "today") || is(i + 1, "tonight"))) {
    Piece p = on_day(i, i + 2, today_);
    if (is(i + 1, "tonight")) p.part = Part::night;
    return p;
  }
  if (x == "tomorrow") return on_day(i, i + 1, add_days(today_, 1));
  std::size_t k = x == "the" ? i + 1 : i;
  if (is(k, "day") && is(k + 1, "after") && is(k + 2, "tomorrow"))
    return on_day(i, k + 3, add_days(today_, 2));
  return std::nullopt;
}

// [this | next | coming | this coming] <weekday> [after next]; the <weekday> after next.
std::optional<Piece> Grammar::weekday_phrase(std::size_t i) const {
  std::size_t k = i;
  bool lead = false;
  if (is(k, "the")) {
    // "the friday after next"
    auto wd = weekday_word(w(k + 1));
    // "the friday" alone is refused at "the". find_date then reaches "friday" one token later and
    // reads it from there.
    if (!wd || !is(k + 2, "after") || !is(k + 3, "next")) return std::nullopt;
    ++k;
  }
  if (is(k, "this") || is(k, "next") || is(k, "coming") || is(k, "upcoming")) {
    ++k;
    lead = true;
    if (is(k, "coming")) ++k;
  }
  auto wd = weekday_word(w(k));
  const std::string& before_word = i > from_ ? t_[i - 1].w : w(to_);
  // After one of these words even a weak form is a day, so "by sat" is Saturday. "on", "to" and
  // "for" are missing here: they allow a misspelt weekday below, but leave "sat" weak.
  bool strong_lead = before_word == "by" || before_word == "next" || before_word == "this" ||
                     before_word == "until" || before_word == "before" || before_word == "every" ||
                     before_word == "till" || before_word == "coming";
  if (!wd &&
      (lead || strong_lead || before_word == "on" || before_word == "to" || before_word == "for")) {
    // "on wensday", "by thrusday": a misspelt weekday after a word that leads to one.
    if (int m = misspelt(w(k), kWeekdayWords); m >= 0) wd = WeekdayWord{m, false};
  }
  if (!wd) return std::nullopt;
  // "friday", "this friday" and "next friday" give the same day, the first Friday after today:
  // from Tuesday 3 March 2026 that is March 6. Said on a Friday, each of them means a week later.
  Piece p = on_day(i, k + 1, next_weekday(today_, wd->wd));
  p.weak = wd->weak && !lead && !strong_lead;
  if (is(k + 1, "after") && is(k + 2, "next")) {
    // weekday stays unset in this branch, so join neither compares the day with a date beside it
    // nor moves it into a named week.
    p.day = add_days(*p.day, 7);
    p.next = k + 3;
    p.weak = false;
  } else {
    p.weekday = wd->wd;
  }
  return p;
}

// Weeks, weekends, months, quarters and years named as a whole.
std::optional<Piece> Grammar::weeks(std::size_t i) const {
  std::size_t k = i;
  const std::string& x = w(i);
  bool the = x == "the";
  bool next = x == "next";
  bool this_one = x == "this";
  if (the || next || this_one) ++k;
  const std::string& unit = w(k);
  if (unit == "weekend") {
    Date sat = this_weekend(today_);
    // On a Sunday this_weekend returns that Sunday. Counting has to start at the Saturday before,
    // otherwise "next weekend" would land on a Sunday.
    Date saturday = weekday_of(sat) == 0 ? add_days(sat, -1) : sat;
    // On Tuesday 3 March 2026 this weekend's Saturday is the 7th, so "next weekend" is the 14th
    // and "the weekend after next" the 21st.
    if (next) sat = add_days(saturday, 7);
    if (!next && is(k + 1, "after") && is(k + 2, "next")) {
      return on_day(i, k + 3, add_days(saturday, 14));
    }
    if (!the && !next && !this_one) {
      // "weekend" alone needs a word before it: "over the weekend" starts at "the".
      if (!(i > from_ && is_connector(t_[i - 1].w))) return std::nullopt;
    }
    return on_day(i, k + 1, sat);
  }
  if (unit == "week") {
    if (next) {
      // Said alone, "next week" means its Monday. week keeps the same Monday so that join can move
      // a weekday beside it into that week.
      Piece p = on_day(i, k + 1, next_weekday(today_, 1));
      p.week = p.day;
      return p;
    }
    if (this_one) {
      // Alone, "this week" stands for its end, as a deadline would. With a weekday beside it, join
      // counts from the week's Monday instead of from this day.
      Piece p = on_day(i, k + 1, end_of_week(today_));
      p.week = monday_of(today_);
      return p;
    }
    if ((the || x == "week") && is(k + 1, "after") && is(k + 2, "next")) {
      Piece p = on_day(i, k + 3, add_days(next_weekday(today_, 1), 7));
      p.week = p.day;
      return p;
    }
    return std::nullopt;
  }
  if (x == "later" && is(i + 1, "this") && is(i + 2, "week")) {
    Piece p = on_day(i, i + 3, end_of_week(today_));
    p.week = monday_of(today_);
    return p;
  }
  // "this month" and "this year" say during, not by when ("read 20 books this year").
  if (unit == "month" && next) {
    // Adding to a year_month carries over the year's end, so in December this is January 1 of the
    // next year. month is kept so that "on the 5th" can replace the 1st.
    Piece p = on_day(i, k + 1, first_of(month_of(today_) + months{1}));
    p.month = month_of(*p.day);
    return p;
  }
  // On 3 March 2026 the quarter began in January, and three months later gives April 1.
  if (unit == "quarter" && next)
    return on_day(i, k + 1, first_of(quarter_start(today_) + months{3}));
  if (unit == "year" && next) {
    return on_day(i, k + 1, make_date(static_cast<int>(today_.year()) + 1, 1, 1));
  }
  return std::nullopt;
}

// [the] end / beginning / start of [the | this | next] day, week, month, quarter,
// year or a named month; "eod", "close of business".
std::optional<Piece> Grammar::end_of(std::size_t i) const {
  const std::string& x = w(i);
  // These set a part of the day but no day. "friday eod" is Friday at 17:00; alone, resolve picks
  // today, or tomorrow once 17:00 has passed.
  if (x == "eod" || x == "cob" || x == "eob" || x == "eop") {
    Piece p;
    p.start = i;
    p.next = i + 1;
    p.part = Part::close;
    return p;
  }
  std::size_t k = i;
  if (is(k, "the")) ++k;
  bool end = is(k, "end") || is(k, "close");
  bool start = is(k, "beginning") || is(k, "start");
  if ((!end && !start) || !is(k + 1, "of")) return std::nullopt;
  std::size_t u = k + 2;
  bool next = false;
  bool article = false;
  if (is(u, "the") || is(u, "this")) {
    article = true;
    ++u;
  } else if (is(u, "next")) {
    next = true;
    ++u;
  }
  const std::string& unit = w(u);
  if (end && !next && (unit == "day" || unit == "business" || unit == "play")) {
    Piece p;
    p.start = i;
    p.next = u + 1;
    p.part = Part::close;
    return p;
  }
  if (unit == "week") {
    Date monday = next ? next_weekday(today_, 1) : monday_of(today_);
    // The end of next week is its Friday, four days after Monday. For this week end_of_week
    // decides, which on a weekend gives the Sunday. The next line drops a start of this week that
    // has already passed.
    Date d = end ? (next ? add_days(monday, 4) : end_of_week(today_)) : monday;
    if (start && !next && before(d, today_)) return std::nullopt;
    return on_day(i, u + 1, d);
  }
  if (unit == "month") {
    year_month ym = month_of(today_) + months{next ? 1 : 0};
    // The start of the running month has come already, so without "next" it is not read as a date
    // to aim for. The quarter and year branches do the same.
    if (start && !next) return std::nullopt;
    return on_day(i, u + 1, end ? last_of(ym) : first_of(ym));
  }
  if (unit == "quarter") {
    year_month q = quarter_start(today_) + months{next ? 3 : 0};
    if (start && !next) return std::nullopt;
    // q is the first month of the quarter, so its last day is the end of the month two later:
    // March 31 for a quarter that starts in January.
    return on_day(i, u + 1, end ? last_of(q + months{2}) : first_of(q));
  }
  if (unit == "year") {
    int y = static_cast<int>(today_.year()) + (next ? 1 : 0);
    if (start && !next) return std::nullopt;
    return on_day(i, u + 1, end ? make_date(y, 12, 31) : make_date(y, 1, 1));
  }
  if (!next && !article) {
    // "end of q2"
    if (unit.size() == 2 && unit[0] == 'q' && unit[1] >= '1' && unit[1] <= '4') {
      // 3 * q - 2 is the quarter's first month: 4 for q2. A boundary that has passed moves on a
      // year, so on 3 March 2026 "start of q1" is January 1, 2027 while "end of q1" is still March
      // 31, 2026.
      int q = unit[1] - '0';
      year_month first{today_.year(), month{static_cast<unsigned>(3 * q - 2)}};
      Date d = end ? last_of(first + months{2}) : first_of(first);
      if (before(d, today_)) d = Date{d.year() + years{1}, d.month(), d.day()};
      if (end) d = last_of(month_of(d));
      return on_day(i, u + 1, d);
    }
    // The running month counts at first, because its end still lies ahead. Its start may not: on 3
    // March 2026 "start of march" is read a second time without the running month and becomes
    // March 1, 2027. A stated year comes out the same both times.
    if (auto m = month_at(u, true)) {
      Date d = end ? last_of(m->first) : first_of(m->first);
      if (start && before(d, today_)) {
        if (auto again = month_at(u, false)) d = first_of(again->first);
      }
      return on_day(i, m->second, d);
    }
  }
  return std::nullopt;
}

// "3", "three", "a", "a couple of", "a few", "two and a half", "half an".
std::optional<Amount> Grammar::amount(std::size_t i) const {
  // Counting in halves keeps "and a half" in whole numbers: "half an hour" is 1, "a week" 2, "a
  // couple of" 4 and "a few" 6, which makes three.
  long halves = 0;
  std::size_t k = i;
  if (is(k, "a") && is(k + 1, "fortnight")) return Amount{Amount::Unit::week, 4, k + 2};
  if (is(k, "half") && (is(k + 1, "an") || is(k + 1, "a"))) {
    halves = 1;
    k += 2;
  } else if ((is(k, "a") || is(k, "an")) && is(k + 1, "couple") && is(k + 2, "of")) {
    halves = 4;
    k += 3;
  } else if (is(k, "couple") && is(k + 1, "of")) {
    halves = 4;
    k += 2;
  } else if ((is(k, "a") && is(k + 1, "few")) || is(k, "few")) {
    halves = 6;
    k += is(k, "a") ? 2 : 1;
  } else if (is(k, "a") || is(k, "an")) {
    halves = 2;
    k += 1;
  } else if (auto n = number(k); n && !n->ordinal) {
    halves = 2L * n->value;
    k = n->next;
  } else if (k < to_) {
    // "1.5"
    const std::string& x = t_[k].w;
    // A decimal is accepted if it ends in exactly ".5", so "1.5" gives 2 * 1 + 1 = 3 halves. At
    // most four digits may stand before the point, which keeps std::stol within range.
    auto dot = x.find('.');
    if (dot == std::string::npos || dot == 0 || x.substr(dot) != ".5" ||
        !all_digits(x.substr(0, dot)) || dot > 4)
      return std::nullopt;
    halves = 2L * std::stol(x.substr(0, dot)) + 1;
    k += 1;
  } else {
    return std::nullopt;
  }
  // The half may stand before the unit, as in "two and a half weeks", or after it, as in "a week
  // and a half", which is tried again below. The even test stops a second half from being added.
  if (halves % 2 == 0 && is(k, "and") && is(k + 1, "a") && is(k + 2, "half")) {
    halves += 1;
    k += 3;
  }
  bool working = false;
  if (is(k, "business") || is(k, "working") || is(k, "work")) {
    working = true;
    ++k;
  }
  std::string unit = w(k);
  if (unit.size() > 1 && unit.back() == 's') unit.pop_back();
  std::optional<Amount::Unit> u;
  if (unit == "minute" || unit == "min") u = Amount::Unit::minute;
  if (unit == "hour" || unit == "hr") u = Amount::Unit::hour;
  if (unit == "day") u = working ? Amount::Unit::workday : Amount::Unit::day;
  if (unit == "week" || unit == "wk") u = Amount::Unit::week;
  // A fortnight becomes weeks by doubling the count: "2 fortnights" is 4 halves, then 8, which is
  // four weeks.
  if (unit == "fortnight") {
    u = Amount::Unit::week;
    halves *= 2;
  }
  if (unit == "month") u = Amount::Unit::month;
  if (unit == "year" || unit == "yr") u = Amount::Unit::year;
  // "working" goes with days alone, so "two working weeks" is refused, as are an unknown unit and
  // a count of zero.
  if (!u || (working && *u != Amount::Unit::workday) || halves <= 0) return std::nullopt;
  ++k;
  if (halves % 2 == 0 && is(k, "and") && is(k + 1, "a") && is(k + 2, "half")) {
    halves += 1;
    k += 3;
  }
  // Far enough for any plan, short of overflowing a date.
  static constexpr std::array<long, 7> kMaxHalves = {
      2L * 1000000, 2L * 100000, 2L * 36600, 2L * 26000, 2L * 5200, 2L * 1200, 2L * 100};
  // The limit is looked up by the unit's place in the enum. More than 100 years, for example, is
  // refused here, before any date arithmetic is done with it.
  if (halves > kMaxHalves[static_cast<std::size_t>(*u)]) return std::nullopt;
  return Amount{*u, halves, k};
}

// The day an amount after a day lands on.
std::optional<Date> add_amount(Date from, const Amount& a) {
  // Calendar units move a day and halves are rounded to whole days: three half days count as one
  // day. Minutes and hours give nothing, because ahead() turns them into an instant before it
  // calls this.
  switch (a.unit) {
    case Amount::Unit::day:
      return add_days(from, a.halves / 2);
    case Amount::Unit::workday: {
      Date d = from;
      // Steps one day at a time and counts down on weekdays only. Three business days from a
      // Friday pass over the weekend and end on Wednesday. Public holidays are not skipped.
      for (long left = a.halves / 2; left > 0;) {
        d = add_days(d, 1);
        if (weekday_of(d) != 0 && weekday_of(d) != 6) --left;
      }
      return d;
    }
    case Amount::Unit::week:
      // A week and a half is 3 halves: 3 * 7 / 2 = 10 days, rounded down.
      return add_days(from, a.halves * 7 / 2);
    case Amount::Unit::month: {
      Date d = add_months(from, static_cast<int>(a.halves / 2));
      // Half a month counts as 15 days, added after the whole months. Half a year is exactly six
      // months, so the year case needs no days: 3 halves make 18 months.
      return a.halves % 2 ? add_days(d, 15) : d;
    }
    case Amount::Unit::year:
      return add_months(from, static_cast<int>(a.halves * 6));
    case Amount::Unit::minute:
    case Amount::Unit::hour:
      break;
  }
  return std::nullopt;
}

// in / within <amount>; <amount> from now / today / <a day>; N <weekdays> from now.
std::optional<Piece> Grammar::ahead(std::size_t i) const {
  std::optional<Amount> a;
  std::size_t k = i;
  bool in = is(i, "in") || is(i, "within");
  if (in) {
    a = amount(i + 1);
  } else if (auto n = number(i); n && !n->ordinal && n->value >= 1 && n->value <= 520) {
    // "3 fridays from now"
    int wd = weekday_plural(w(n->next));
    if (wd >= 0 && is(n->next + 1, "from") &&
        (is(n->next + 2, "now") || is(n->next + 2, "today"))) {
      // The first one is the next such weekday and the rest follow week by week. On 3 March 2026,
      // "3 fridays from now" is March 6 plus 14 days, March 20.
      return on_day(i, n->next + 3, add_days(next_weekday(today_, wd), 7L * (n->value - 1)));
    }
  }
  if (!in) a = amount(i);
  if (!a) return std::nullopt;
  k = a->next;
  Date from = today_;
  if (in) {
    // "in two weeks' time"
    if (is(k, "time")) ++k;
  } else {
    // Phrases without "from", such as "a week today" or "a week on friday", are accepted for
    // weeks, months and years. With smaller units they are not usual English, and "3 days on
    // friday" may well be a length of time.
    bool whole_weeks = a->unit == Amount::Unit::week || a->unit == Amount::Unit::month ||
                       a->unit == Amount::Unit::year;
    if (whole_weeks && (is(k, "today") || is(k, "tomorrow"))) {
      // "a week today", "a fortnight tomorrow"
      from = is(k, "tomorrow") ? add_days(today_, 1) : today_;
      ++k;
    } else if (whole_weeks && is(k, "on") && weekday_word(w(k + 1))) {
      // "a week on friday"
      from = next_weekday(today_, weekday_word(w(k + 1))->wd);
      k += 2;
    } else if (!is(k, "from")) {
      // An amount with neither "in" before it nor a starting point after it is a length of time,
      // not a date: "run for 3 days".
      return std::nullopt;
    } else if (is(k + 1, "now") || is(k + 1, "today")) {
      k += 2;
    } else {
      // "a week from friday", "two weeks from tomorrow"
      std::optional<Piece> base = relative_day(k + 1);
      if (!base) base = weekday_phrase(k + 1);
      if (!base) base = calendar_date(k + 1);
      if (!base) base = holiday(k + 1);
      // The base has to be one settled day. Hours and minutes are refused because a day gives no
      // moment to count them from.
      if (!base || !base->day || base->doubt || a->unit == Amount::Unit::minute ||
          a->unit == Amount::Unit::hour)
        return std::nullopt;
      from = *base->day;
      k = base->next;
    }
  }
  if (a->unit == Amount::Unit::minute || a->unit == Amount::Unit::hour) {
    long long minutes = a->unit == Amount::Unit::hour ? 30LL * a->halves : a->halves / 2;
    // Counts in minutes from today's midnight, then splits at 1440 per day. At 10:00, "in 20
    // hours" is 600 + 1200 = 1800, which is tomorrow at minute 360, or 06:00.
    long long at = now_.time_of_day.count() + minutes;
    Piece p;
    p.start = i;
    p.next = k;
    p.instant =
        std::pair{add_days(today_, static_cast<long>(at / 1440)), static_cast<int>(at % 1440)};
    return p;
  }
  auto d = add_amount(from, *a);
  if (!d) return std::nullopt;
  return on_day(i, k, *d);
}

// A month, with a year after it or the next one not past: "march", "june 2027".
std::optional<std::pair<year_month, std::size_t>> Grammar::month_at(std::size_t i,
                                                                    bool this_month) const {
  if (i >= to_) return std::nullopt;
  int m = month_number(t_[i].w);
  if (m == 0) return std::nullopt;
  int y = year_value(w(i + 1));
  std::size_t next = y ? i + 2 : i + 1;
  if (!y) {
    y = static_cast<int>(today_.year());
    auto now_m = static_cast<int>(static_cast<unsigned>(today_.month()));
    // A month before the current one means next year: in March 2026, "february" is February 2027.
    // this_month says whether the current month still counts or also moves on a year.
    if (m < now_m || (!this_month && m == now_m)) ++y;
  }
  return std::pair{year_month{year{y}, month{static_cast<unsigned>(m)}}, next};
}

// "march 30", "30 march", "the 30th of march", "the 20th [of next month]", "3/30", "30.3.".
std::optional<Piece> Grammar::calendar_date(std::size_t i) const {
  // Numeric forms go first because they fill one token, which the word forms below would not
  // recognise as a date.
  if (auto p = numeric_date(i)) return p;
  // Month first: "march 30", "mar. 30th, 2027", "march the 30th".
  if (int m = month_number(w(i)); m > 0) {
    std::size_t k = i + 1;
    if (is(k, "the")) ++k;
    if (auto n = number(k); n && n->value >= 1 && n->value <= 31) {
      std::size_t after = n->next;
      // The comma belongs to the date only if a year follows it. In "march 30, 2027" it is
      // covered; in "march 30, call sam" the date ends before it.
      std::size_t comma = is(after, ",") ? after + 1 : after;
      int y = year_value(w(comma));
      return calendar(i, y ? comma + 1 : after, m, n->value, y);
    }
    return std::nullopt;
  }
  std::size_t k = i;
  bool the = false;
  if (is(k, "the")) {
    ++k;
    the = true;
  }
  auto n = number(k);
  if (!n || n->value < 1) return std::nullopt;
  std::size_t after = n->next;
  // Day first: "30 march", "the 30th of march", "30th march 2027".
  {
    std::size_t m_at = is(after, "of") ? after + 1 : after;
    // "30 march" and "30th of march" are dates, but "5 of march" needs "the" before it or an
    // ordinal, as it may be a count.
    if (int m = month_number(w(m_at));
        m > 0 && n->value <= 31 && (n->ordinal || m_at == after || the)) {
      std::size_t end = m_at + 1;
      std::size_t comma = is(end, ",") ? end + 1 : end;
      int y = year_value(w(comma));
      return calendar(i, y ? comma + 1 : end, m, n->value, y);
    }
  }
  if (!n->ordinal) return std::nullopt;
  // "the 20th of next month", "the 5th of the month"
  if (is(after, "of")) {
    std::size_t u = after + 1;
    bool next = is(u, "next");
    if ((next || is(u, "this") || is(u, "the")) && is(u + 1, "month")) {
      year_month ym = month_of(today_) + months{next ? 1 : 0};
      Piece p;
      p.start = i;
      p.next = u + 2;
      p.calendar = true;
      // The cap at 99 keeps large numbers inside what a chrono day can hold; they fail the test on
      // the next line anyway. On 3 March 2026, "the 31st of next month" fails because April has 30
      // days, and becomes a question.
      Date d{ym.year(), ym.month(), day{static_cast<unsigned>(std::min(n->value, 99))}};
      if (n->value <= 31 && d.ok()) {
        p.day = d;
      } else {
        p.doubt = no_such_day(ordinal_text(n->value) + " of " +
                              std::string(kMonthLong[static_cast<unsigned>(ym.month()) - 1]));
      }
      return p;
    }
  }
  // A bare "the 15th"; "the first" only after "on" or "by" ("the first one" is not).
  bool next_is_noun = ordinal_noun(w(after));
  bool word_form = !std::isdigit(static_cast<unsigned char>(t_[k].w[0]));
  bool after_connector = i > from_ && is_connector(t_[i - 1].w);
  bool after_to = the && i > from_ && (t_[i - 1].w == "to" || t_[i - 1].w == "until");
  // "the 15th" is a date by itself. "15th" without "the" and "the first" in letters need a leading
  // word, because ordinals also number things: "by the first" passes, "the first draft" does not.
  bool dated = after_connector || after_to || (the && !word_form);
  if (!dated || next_is_noun) return std::nullopt;
  Piece p;
  p.start = i;
  p.next = after;
  p.calendar = true;
  if (n->value > 31) {
    // "the 32nd" reads as a day that does not exist; "the 40th anniversary" does not.
    if (word_form || n->value > 99 || (after < to_ && !is_punct(t_[after]) && !joiner(w(after))))
      return std::nullopt;
    p.doubt = no_such_day(ordinal_text(n->value) + " in any month");
    return p;
  }
  p.day_of_month = n->value;
  year_month ym = month_of(today_);
  // Three months are enough to find the day. On 31 January 2026, "the 30th" is past in January and
  // missing in February, so it lands on March 30.
  for (int add = 0; add < 3 && !p.day; ++add) {
    year_month m = ym + months{add};
    Date r{m.year(), m.month(), day{static_cast<unsigned>(n->value)}};
    if (r.ok() && !before(r, today_)) p.day = r;
  }
  if (!p.day) p.doubt = no_such_day("such day");
  return p;
}

// Dates written in numbers: 2026-03-30, 3/30, 4/1/2027 (month first), 30.3., 30.3.2026.
std::optional<Piece> Grammar::numeric_date(std::size_t i) const {
  if (i >= to_) return std::nullopt;
  const std::string& x = t_[i].w;
  char sep = 0;
  for (char c : {'-', '/', '.'}) {
    if (x.find(c) != std::string::npos) sep = c;
  }
  if (sep == 0 || !std::isdigit(static_cast<unsigned char>(x[0]))) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t startp = 0;
  // Splitting stops at four parts, which is already one more than a date can have, so a long run
  // of separators is refused without being cut up completely.
  while (parts.size() < 4) {
    std::size_t stop = x.find(sep, startp);
    parts.push_back(
        x.substr(startp, stop == std::string::npos ? std::string::npos : stop - startp));
    if (stop == std::string::npos) break;
    startp = stop + 1;
  }
  // "30.3." ends with its separator.
  bool trailing = sep == '.' && !parts.empty() && parts.back().empty();
  if (trailing) parts.pop_back();
  for (const auto& p : parts) {
    // At most four digits per part keeps std::stoi from overflowing below.
    if (!all_digits(p) || p.size() > 4) return std::nullopt;
  }
  if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
  std::array<int, 3> v{};
  for (std::size_t k = 0; k < parts.size(); ++k) v[k] = std::stoi(parts[k]);
  int y = 0, m = 0, d = 0;
  bool has_year = parts.size() == 3;
  if (sep == '-') {
    // With dashes only the year-first form is a date, so "2-3" is left for the clock rule to read
    // as a span of hours.
    if (!has_year || parts[0].size() != 4) return std::nullopt;
    y = v[0];
    m = v[1];
    d = v[2];
  } else {
    if (parts[0].size() > 2 || parts[1].size() > 2) return std::nullopt;
    if (has_year && parts[2].size() != 4 && parts[2].size() != 2) return std::nullopt;
    if (sep == '.' && !has_year && !trailing) return std::nullopt;  // "1.5" is a number
    // The separator decides the order: "4/1/2027" is April 1, while "30.3.2026" is March 30. A
    // two-digit year is taken to lie in the 2000s.
    m = sep == '/' ? v[0] : v[1];
    d = sep == '/' ? v[1] : v[0];
    if (has_year) y = parts[2].size() == 2 ? 2000 + v[2] : v[2];
    // "24/7" (all the time) and "50/50" are no dates; "13/45" is one that cannot be.
    if (x == "24/7" || (v[0] > 31 && v[1] > 31)) return std::nullopt;
  }
  Piece p;
  p.start = i;
  p.next = i + 1;
  p.calendar = true;
  // Numbers outside the range still look like a date, so "13/45" gets a question instead of being
  // ignored. "2/30" passes this test and is caught by calendar(), which knows the length of the
  // months.
  if (m < 1 || m > 12 || d < 1 || d > 31) {
    p.doubt = DateDoubt{"I can't read " + x + " as a day — which day did you mean?", {}};
    return p;
  }
  return calendar(i, i + 1, m, d, has_year ? y : 0);
}

// "the first tuesday of october", "the last friday of the month", "the 2nd wednesday in june".
std::optional<Piece> Grammar::nth_weekday_of(std::size_t i) const {
  std::size_t k = is(i, "the") ? i + 1 : i;
  int n = 0;
  if (is(k, "last")) {
    n = -1;
    ++k;
  } else if (auto num = number(k); num && num->ordinal && num->value >= 1 && num->value <= 5) {
    n = num->value;
    k = num->next;
  } else {
    return std::nullopt;
  }
  // "the last day of the month": any day counts.
  bool any_day = is(k, "day");
  // For "day" an empty WeekdayWord stands in, so that the test for a missing weekday passes. Its
  // -1 is not used as a weekday, because nth_in looks at any_day first.
  auto wd = any_day ? std::optional<WeekdayWord>(WeekdayWord{}) : weekday_word(w(k));
  if (!wd || !(is(k + 1, "of") || is(k + 1, "in"))) return std::nullopt;
  std::size_t u = k + 2;
  std::optional<year_month> ym;
  bool named = false;
  std::size_t next = 0;
  if ((is(u, "the") || is(u, "this")) && is(u + 1, "month")) {
    ym = month_of(today_);
    next = u + 2;
  } else if (is(u, "next") && is(u + 1, "month")) {
    ym = month_of(today_) + months{1};
    next = u + 2;
  } else if (auto m = month_at(u, true)) {
    ym = m->first;
    next = m->second;
    named = true;
  } else {
    return std::nullopt;
  }
  Piece p;
  p.start = i;
  p.next = next;
  p.calendar = true;
  // Kept as a function because it may run twice, for the month as said and for a later one if that
  // day is past.
  auto nth_in = [&](year_month m) -> std::optional<Date> {
    if (!any_day) return nth_weekday(m, wd->wd, n);
    return n < 0 ? last_of(m) : add_days(first_of(m), n - 1);
  };
  auto d = nth_in(*ym);
  // month_at takes in a year that follows the month, so the last token read tells whether one was
  // said. On 3 March 2026, "the first monday of march" was yesterday and becomes March 1, 2027;
  // with "2026" said it would stay.
  bool said_year = named && year_value(w(next - 1)) > 0;
  if (d && before(*d, today_) && !said_year) {
    // Already past: the same one next year, or next month's.
    ym = named ? *ym + years{1} : *ym + months{1};
    d = nth_in(*ym);
  }
  // A month may lack a fifth weekday: for "the 5th wednesday of march 2026" the user is asked.
  if (!d) {
    p.doubt = no_such_day(ordinal_text(n) + " " +
                          std::string(kWeekdayLong[static_cast<std::size_t>(wd->wd)]) + " in " +
                          std::string(kMonthLong[static_cast<unsigned>(ym->month()) - 1]));
    return p;
  }
  p.day = d;
  return p;
}

// early / mid / late <month>; the middle of <month>; by / in / before <month>.
std::optional<Piece> Grammar::month_phrase(std::size_t i) const {
  std::size_t k = i;
  if (is(k, "the") || is(k, "in")) ++k;
  int day_of = 0;
  std::size_t m = k + 1;
  const std::string& x = w(k);
  if (x == "early") {
    day_of = 5;
  } else if (x == "mid") {
    day_of = 15;
  } else if (x == "late") {
    day_of = 25;
  } else if (x == "middle" && is(k + 1, "of")) {
    day_of = 15;
    m = k + 2;
  } else if (x.starts_with("mid-") && month_number(std::string_view(x).substr(4)) > 0) {
    // "mid-march" is a single token, so its second half is put into a one-token list that month_at
    // can read. A year after it lies outside that small grammar and is read from the real tokens
    // below.
    Tokens one{Token{x.substr(4), 0, 0}};
    Grammar g(one, 0, 1, now_);
    if (auto ym = g.month_at(0, true)) {
      Date r{ym->first.year(), ym->first.month(), day{15}};
      if (before(r, today_)) r = Date{r.year() + years{1}, r.month(), r.day()};
      Piece p = on_day(i, k + 1, r);
      if (year_value(w(k + 1))) {
        // A stated year replaces the one chosen above, including a move to next year that was made
        // because the 15th had passed.
        r = Date{year{year_value(w(k + 1))}, r.month(), r.day()};
        p = on_day(i, k + 2, r);
      }
      return p;
    }
  }
  if (day_of > 0) {
    if ((is(m, "next") || is(m, "this") || is(m, "the")) && is(m + 1, "month")) {
      year_month ym = month_of(today_) + months{is(m, "next") ? 1 : 0};
      return on_day(i, m + 2, Date{ym.year(), ym.month(), day{static_cast<unsigned>(day_of)}});
    }
    if (auto ym = month_at(m, true)) {
      Date r{ym->first.year(), ym->first.month(), day{static_cast<unsigned>(day_of)}};
      // ym->second == m + 1 means no year was read after the month. Only then may a day already
      // past move to the next year.
      if (before(r, today_) && ym->second == m + 1)
        r = Date{r.year() + years{1}, r.month(), r.day()};
      return on_day(i, ym->second, r);
    }
    return std::nullopt;
  }
  // A month alone needs a word before it: "by June", "in April".
  if (is(i, "the") || is(i, "in")) return std::nullopt;
  const std::string& lead = i > from_ ? t_[i - 1].w : w(to_);
  // "by June", "in April": its 1st; "until April", "through June": its last day.
  bool starts = lead == "by" || lead == "before" || lead == "in";
  // These words describe a stretch of time, so the month counts up to its last day. "by june" is
  // June 1, while "until june" is June 30.
  bool lasts =
      lead == "until" || lead == "till" || lead == "til" || lead == "through" || lead == "during";
  if (!starts && !lasts) return std::nullopt;
  auto ym = month_at(i, true);
  if (!ym) return std::nullopt;
  // "by march 31st" is a day of the month, read by the date rule.
  if (auto n = number(ym->second); n && n->value >= 1 && n->value <= 31) return std::nullopt;
  Date first = first_of(ym->first);
  // This month, already begun: its end.
  Date d = lasts || before(first, today_) ? last_of(ym->first) : first;
  // find_date widens a span over "by", "before" and "until" by itself, but not over these three
  // words. The piece therefore starts one token earlier to cover them.
  bool own_lead = lead == "in" || lead == "during" || lead == "through";
  return on_day(own_lead ? i - 1 : i, ym->second, d);
}

// Public holidays of English-speaking countries, the next one not past.
struct HolidayRule {
  int month = 0;    // 0: counted from Easter Sunday
  int day = 0;      // a fixed day, or
  int weekday = 0;  // the n-th weekday of the month (n = -1: the last)
  int nth = 0;
  int easter = 0;  // days from Easter Sunday
};
constexpr HolidayRule fixed(int m, int d) { return {m, d, 0, 0, 0}; }
constexpr HolidayRule nth_of(int m, int wd, int n) { return {m, 0, wd, n, 0}; }
constexpr HolidayRule from_easter(int days) { return {0, 0, 0, 0, days}; }

// Four names fit in a row and unused places stay empty, which the matching loop skips. A holiday
// with more spellings takes a second row with the same rule, as New Year's Day does.
struct Holiday {
  std::array<std::string_view, 4> names;  // token sequences, space-separated
  HolidayRule rule;
};

// The size has to grow with each added row, or the table does not compile. Names are compared
// token by token, split at single spaces. The longest match wins, so the order of the rows matters
// only between matches of equal length.
constexpr std::array<Holiday, 31> kHolidays = {{
    {{"new year's day", "new years day", "new year's", "new years"}, fixed(1, 1)},
    {{"new year day", "new year"}, fixed(1, 1)},
    {{"new year's eve", "new years eve", "new year eve"}, fixed(12, 31)},
    {{"valentine's day", "valentines day", "valentine day"}, fixed(2, 14)},
    {{"st. patrick's day", "st patrick's day", "saint patrick's day"}, fixed(3, 17)},
    {{"st. patricks day", "st patricks day", "saint patricks day"}, fixed(3, 17)},
    {{"juneteenth"}, fixed(6, 19)},
    {{"canada day"}, fixed(7, 1)},
    {{"independence day", "fourth of july", "4th of july"}, fixed(7, 4)},
    {{"halloween"}, fixed(10, 31)},
    {{"veterans day", "veteran's day", "remembrance day", "armistice day"}, fixed(11, 11)},
    {{"christmas eve", "xmas eve"}, fixed(12, 24)},
    {{"christmas day", "xmas day", "christmas", "xmas"}, fixed(12, 25)},
    {{"boxing day"}, fixed(12, 26)},
    {{"martin luther king day", "martin luther king jr day", "mlk day", "mlk"}, nth_of(1, 1, 3)},
    {{"martin luther king jr. day", "martin luther king junior day"}, nth_of(1, 1, 3)},
    {{"presidents day", "president's day", "washington's birthday"}, nth_of(2, 1, 3)},
    {{"mother's day", "mothers day"}, nth_of(5, 0, 2)},
    {{"father's day", "fathers day"}, nth_of(6, 0, 3)},
    {{"memorial day"}, nth_of(5, 1, -1)},
    {{"labor day", "labour day"}, nth_of(9, 1, 1)},
    {{"thanksgiving day", "thanksgiving"}, nth_of(11, 4, 4)},
    {{"early may bank holiday", "may day bank holiday", "may bank holiday"}, nth_of(5, 1, 1)},
    {{"spring bank holiday", "late may bank holiday", "whitsun bank holiday"}, nth_of(5, 1, -1)},
    {{"summer bank holiday", "august bank holiday"}, nth_of(8, 1, -1)},
    {{"late summer bank holiday"}, nth_of(8, 1, -1)},
    {{"good friday"}, from_easter(-2)},
    {{"easter sunday", "easter day", "easter"}, from_easter(0)},
    {{"easter monday"}, from_easter(1)},
    {{"holy saturday", "easter saturday"}, from_easter(-1)},
    {{"maundy thursday", "holy thursday"}, from_easter(-3)},
}};

Date holiday_in(const HolidayRule& h, int y) {
  if (h.month == 0) return add_days(easter_sunday(y), h.easter);
  if (h.day > 0) return make_date(y, h.month, h.day);
  year_month ym{year{y}, month{static_cast<unsigned>(h.month)}};
  // The table asks for the first to fourth weekday or the last, and every month has those, so the
  // value is present. A rule for a fifth weekday would break this.
  return *nth_weekday(ym, h.weekday, h.nth);
}

// Walks through each name word by word against the tokens and keeps the longest match. after_lead
// marks the second call, made after one "the", "next" or "this", and stops it from skipping
// another such word.
std::optional<Piece> Grammar::holiday(std::size_t i, bool after_lead) const {
  std::size_t best_next = 0;
  const HolidayRule* best = nullptr;
  for (const auto& h : kHolidays) {
    for (std::string_view name : h.names) {
      if (name.empty()) continue;
      std::size_t k = i;
      bool ok = true;
      while (!name.empty() && ok) {
        auto sp = name.find(' ');
        std::string_view part = name.substr(0, sp);
        name = sp == std::string_view::npos ? std::string_view{} : name.substr(sp + 1);
        // "st." and "st", "jr." and "jr"
        ok = k < to_ && bare(t_[k].w) == bare(part);
        ++k;
      }
      // The longer name has to win: "christmas" matches the start of "christmas eve" but is a
      // different day.
      if (ok && k > best_next) {
        best_next = k;
        best = &h.rule;
      }
    }
  }
  // "the early may bank holiday", "the fourth of july", "next christmas"
  if (!best && !after_lead && (is(i, "the") || is(i, "next") || is(i, "this"))) {
    auto p = holiday(i + 1, true);
    if (p) p->start = i;
    return p;
  }
  if (!best) return std::nullopt;
  Piece p;
  p.start = i;
  p.next = best_next;
  int y = year_value(w(best_next));
  if (y) {
    p.day = holiday_in(*best, y);
    p.next = best_next + 1;
  } else {
    Date d = holiday_in(*best, static_cast<int>(today_.year()));
    // The rule is worked out anew for the next year instead of moving the date by a year, since
    // Easter and the n-th weekdays fall on other days then.
    if (before(d, today_)) d = holiday_in(*best, static_cast<int>(today_.year()) + 1);
    p.day = d;
  }
  // A name that does not end in "day" or the like is also a word of titles
  // ("christmas presents", "new year plans"): it needs a word before it ("by
  // christmas"), a year, or to be all that was said.
  const std::string& last = t_[best_next - 1].w;
  // A closing weekday counts as well, so "good friday" and "easter monday" are sure without a
  // leading word, while "easter" alone is weak.
  bool day_word = last == "day" || last == "eve" || last == "holiday" || weekday_word(last);
  bool lead =
      i > from_ && (is_connector(t_[i - 1].w) || t_[i - 1].w == "over" || t_[i - 1].w == "after" ||
                    t_[i - 1].w == "next" || t_[i - 1].w == "this");
  p.weak = !day_word && !y && !lead;
  return p;
}

// The hour and minutes in one token: "3", "3pm", "3:15pm", "15:30", "10.30am".
struct ClockWord {
  int hour = 0;
  int minute = 0;
  int half = 0;
  // True once minutes were written, also in "10.30am" and "0930", not just with a colon.
  bool colon = false;
  // Tells "07:45" from "7:45". The first is taken as written, the second may still become the
  // evening.
  bool two_digit_hour = false;
  std::string said;
};

// dotted: "9.30" reads as a time only where a time is expected ("at 9.30").
std::optional<ClockWord> clock_word(std::string_view x, bool dotted_ok) {
  // "2-3pm", "2pm-3pm": a span of time, from its start.
  if (auto dash = x.find('-'); dash != std::string_view::npos) {
    auto from = clock_word(x.substr(0, dash), dotted_ok);
    auto to = clock_word(x.substr(dash + 1), dotted_ok);
    // Both sides have to be times in their own right, which keeps hyphenated words and ISO dates
    // out.
    if (!from || !to) return std::nullopt;
    // In "2-3pm" the start has no "pm" of its own and takes it from the end, so the time is 14:00.
    if (from->half == 0) from->half = to->half;
    from->said = std::string(x);
    return from;
  }
  ClockWord c;
  c.said = std::string(x);
  std::size_t k = 0;
  while (k < x.size() && std::isdigit(static_cast<unsigned char>(x[k]))) ++k;
  if (k == 4 && x[0] == '0' && dotted_ok) {
    // "at 0930"
    c.hour = (x[0] - '0') * 10 + (x[1] - '0');
    c.minute = (x[2] - '0') * 10 + (x[3] - '0');
    c.colon = c.two_digit_hour = true;
    return x.size() == 4 ? std::optional<ClockWord>(c) : std::nullopt;
  }
  if (k == 0 || k > 2) return std::nullopt;
  c.hour = std::stoi(std::string(x.substr(0, k)));
  c.two_digit_hour = k == 2;
  std::string_view rest = x.substr(k);
  if (!rest.empty() && (rest[0] == ':' || rest[0] == '.')) {
    // A separator needs two digits behind it, so "3:5" is not a time.
    if (rest.size() < 3 || !std::isdigit(static_cast<unsigned char>(rest[1])) ||
        !std::isdigit(static_cast<unsigned char>(rest[2])))
      return std::nullopt;
    bool dot = rest[0] == '.';
    c.minute = (rest[1] - '0') * 10 + (rest[2] - '0');
    c.colon = true;
    rest = rest.substr(3);
    if (dot && rest.empty() && !dotted_ok) return std::nullopt;  // "10.30" is a number
  }
  if (rest == "am") {
    c.half = 1;
  } else if (rest == "pm") {
    c.half = 2;
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  // Ranges are not checked here. "25:00" passes, and clock_time can then ask about it instead of
  // overlooking it.
  return c;
}

int half_word(std::string_view x) {
  if (x == "am" || x == "a.m." || x == "a.m") return 1;
  if (x == "pm" || x == "p.m." || x == "p.m") return 2;
  return 0;
}

// Tries the named times, then "half past three" and its kin, then digits, then words. The
// minutes-first forms come before the digits because in "20 minutes to 6" the first number is not
// the hour.
std::optional<Piece> Grammar::clock_time(std::size_t i) const {
  const std::string& x = w(i);
  Piece p;
  p.start = i;
  Clock c;
  if (x == "noon" || x == "midday" || x == "midnight") {
    // Midnight is hour 24, the end of the day named. "friday midnight" is 1440 minutes into
    // Friday, which resolve turns into Saturday at 00:00.
    c = Clock{x == "midnight" ? 24 : 12, 0, 0, true};
    p.next = i + 1;
    p.clock = c;
    return p;
  }
  bool at = prev_is(i, "at") || prev_is(i, "around") || prev_is(i, "@");
  // "half past three", "quarter to five", "ten past nine", "20 minutes to 6".
  {
    std::size_t k = i;
    int minutes = -1;
    bool word_count = false;
    if (is(k, "half")) {
      minutes = 30;
      ++k;
    } else if (is(k, "quarter") || (is(k, "a") && is(k + 1, "quarter"))) {
      minutes = 15;
      k += is(k, "a") ? 2 : 1;
    } else if (auto n = number(k); n && !n->ordinal && n->value >= 1 && n->value <= 59) {
      minutes = n->value;
      word_count = !std::isdigit(static_cast<unsigned char>(x[0]));
      k = n->next;
      if (is(k, "minutes") || is(k, "mins") || is(k, "minute")) {
        ++k;
        word_count = true;
      }
    }
    bool past = is(k, "past") || is(k, "after");
    bool to = is(k, "to") || is(k, "before");
    // "to" is stricter than "past", since two numbers with "to" between them are often a range.
    // "20 to 6" is refused, but "twenty to six", "20 minutes to 6" and the quarter are read. "half
    // to" is not accepted.
    if (minutes > 0 && (past || (to && minutes != 30 && (word_count || minutes == 15)))) {
      // "quarter to midnight", "half past noon"
      if (is(k + 1, "noon") || is(k + 1, "midnight")) {
        // "quarter to midnight" is hour 24 less 15 minutes: 1425, which is 23:45 on the same day.
        c = Clock{is(k + 1, "noon") ? 12 : 24, past ? minutes : -minutes, 0, true};
        p.clock = c;
        p.next = k + 2;
        return p;
      }
      if (auto h = number(k + 1); h && !h->ordinal && h->value >= 1 && h->value <= 12 &&
                                  (past || !is(k, "before") || word_count)) {
        c.hour = h->value;
        // The minutes stay negative until the hour is settled. "quarter to five" is hour 5 with
        // -15; resolve first makes it 17 and then gets 17 * 60 - 15 = 1005, or 16:45.
        c.minute = past ? minutes : -minutes;
        std::size_t next = h->next;
        if (int half = half_word(w(next))) {
          c.half = half;
          ++next;
        }
        p.clock = c;
        p.next = next;
        return p;
      }
    }
  }
  // Digits: "3pm", "3:15", "15:30", "3 p.m.", "3 o'clock", "at 3".
  if (auto cw = clock_word(x, at)) {
    std::size_t next = i + 1;
    c.hour = cw->hour;
    c.minute = cw->minute;
    c.half = cw->half;
    std::string said = cw->said;
    if (c.half == 0) {
      if (int half = half_word(w(next))) {
        c.half = half;
        // The half is added to the quoted text so that a question about "13 pm" repeats what was
        // said.
        said += half == 1 ? "am" : "pm";
        ++next;
      }
    }
    bool oclock = false;
    if (c.half == 0 && (is(next, "o'clock") || is(next, "oclock"))) {
      oclock = true;
      ++next;
    }
    if (c.half == 0 && !cw->colon && c.hour == 12 && (is(next, "noon") || is(next, "midnight"))) {
      p.next = next + 1;
      p.clock = Clock{is(next, "noon") ? 12 : 24, 0, 0, true};
      return p;
    }
    // A bare number is a time only with "at" or "around" before it, or "o'clock" or a part of the
    // day after it. Otherwise "buy 3 apples" would set an hour.
    if (c.half == 0 && !cw->colon && !oclock && !at && !part_follows(next)) return std::nullopt;
    // A leading zero or two-digit hour marks the time as exact, and so does hour 0. "7:45" is left
    // open, and resolve takes it as 19:45 if no part of the day is said.
    c.literal = cw->colon && (cw->two_digit_hour || c.hour == 0);
    p.next = next;
    // 24:00 is allowed as the end of a day, but 24:10 is not. With am or pm the hour has to be 1
    // to 12.
    bool bad = c.minute > 59 || (c.half != 0 && (c.hour < 1 || c.hour > 12)) || c.hour > 24 ||
               (c.hour == 24 && c.minute > 0);
    if (bad) {
      if (!cw->colon && c.half == 0 && c.hour > 24) return std::nullopt;  // "at 40 degrees"
      p.doubt = no_such_time(said);
      return p;
    }
    if (c.hour > 12 && c.half == 0) c.literal = true;
    p.clock = c;
    return p;
  }
  // Words: "at three", "three thirty pm", "seven o'clock".
  if (auto h = number(i); h && !h->ordinal && h->value >= 1 && h->value <= 12 &&
                          !std::isdigit(static_cast<unsigned char>(x[0]))) {
    std::size_t next = h->next;
    c.hour = h->value;
    // Minutes in words are taken only after "at" or before am or pm, because two numbers in a row
    // may mean something else.
    if (auto m = number(next);
        m && !m->ordinal && m->value >= 10 && m->value <= 59 && (at || half_word(w(m->next)))) {
      c.minute = m->value;
      next = m->next;
    }
    if (int half = half_word(w(next))) {
      c.half = half;
      ++next;
    } else if (is(next, "o'clock") || is(next, "oclock")) {
      ++next;
    } else if (!part_follows(next) && (!at || !time_may_end(next))) {
      return std::nullopt;  // "at one point"
    }
    p.clock = c;
    p.next = next;
    return p;
  }
  return std::nullopt;
}

// this morning, in the afternoon, at lunchtime, at night, first thing; after a day
// also the bare word ("tomorrow morning", "friday night").
std::optional<Piece> Grammar::day_part(std::size_t i, bool after_day) const {
  auto part_of = [](std::string_view x) {
    if (x == "morning") return Part::morning;
    if (x == "lunchtime" || x == "lunch") return Part::lunch;
    if (x == "afternoon") return Part::afternoon;
    if (x == "evening") return Part::evening;
    if (x == "night" || x == "tonight") return Part::night;
    return Part::none;
  };
  Piece p;
  p.start = i;
  const std::string& x = w(i);
  // "this" ties the part to today, so resolve keeps today even when the hour has passed. "this
  // night" is not read.
  if (x == "this" && part_of(w(i + 1)) != Part::none && w(i + 1) != "night") {
    p.day = today_;
    p.part = part_of(w(i + 1));
    p.next = i + 2;
    return p;
  }
  if (x == "in" && is(i + 1, "the") && part_of(w(i + 2)) != Part::none && !is(i + 2, "lunch")) {
    p.part = part_of(w(i + 2));
    p.next = i + 3;
    return p;
  }
  if ((x == "at" || x == "by" || x == "before" || x == "over") &&
      (is(i + 1, "lunch") || is(i + 1, "lunchtime") || is(i + 1, "night"))) {
    p.part = part_of(w(i + 1));
    p.next = i + 2;
    return p;
  }
  if (x == "lunch" && is(i + 1, "time")) {
    p.part = Part::lunch;
    p.next = i + 2;
    return p;
  }
  // "first thing in the morning" is covered as a whole; otherwise its tail would be left over in
  // the text around the date.
  if (x == "first" && is(i + 1, "thing")) {
    p.part = Part::morning;
    p.next = i + 2;
    if (is(p.next, "in") && is(p.next + 1, "the") && is(p.next + 2, "morning")) p.next += 3;
    return p;
  }
  // A bare part of the day needs a day before it: "friday night" is a time, "morning run" is not.
  // "lunchtime" has no such second use and stands alone.
  if (x == "lunchtime" || (after_day && part_of(x) != Part::none && x != "tonight")) {
    p.part = part_of(x);
    p.next = i + 1;
    return p;
  }
  return std::nullopt;
}

// Puts the collected fields together in order: a doubt beats the rest, an instant is complete
// already, and otherwise the hour is settled before the day, because the hour can move the day.
DateMention Grammar::resolve(const Piece& p) const {
  DateMention m;
  if (p.doubt) {
    m.doubt = p.doubt;
    // With a doubt the date is a stand-by, today if no day was read. Callers have to look at doubt
    // before they use it.
    m.date = p.day.value_or(today_);
    return m;
  }
  if (p.instant) {
    m.date = p.instant->first;
    m.time = minutes{p.instant->second};
    return m;
  }
  std::optional<int> at;
  int shift = 0;
  if (p.clock) {
    const Clock& c = *p.clock;
    int h = c.hour;
    // 12 am is hour 0 and 12 pm stays 12, which the remainder by 12 takes care of in both
    // branches.
    if (c.half == 1) {
      h = h % 12;
    } else if (c.half == 2) {
      h = h % 12 + 12;
    } else if (!c.literal) {
      // Without am or pm the part of the day decides: "9 at night" is 21:00 and "7 in the morning"
      // stays 7:00. With no part, 1 to 7 are taken as afternoon or evening, so "at 3" is 15:00
      // while "at 9" is 9:00.
      bool later = p.part == Part::afternoon || p.part == Part::evening || p.part == Part::night;
      if (later && h >= 1 && h <= 11) {
        h += 12;
      } else if (later && h == 12 && p.part == Part::night) {
        // "12 at night" is the midnight that ends the day, so it becomes 24 and moves to the next
        // date below.
        h = 24;
      } else if (p.part == Part::morning) {
        // as said
      } else if (h >= 1 && h <= 7) {
        h += 12;  // "at 3": working hours
      }
    }
    int total = h * 60 + c.minute;
    // A quarter to 12 am is 0 less 15 minutes, below zero; adding a day gives 1425, or 23:45.
    if (total < 0) total += 24 * 60;
    shift = total / (24 * 60);
    at = total % (24 * 60);
  } else if (p.part != Part::none) {
    at = part_minutes(p.part);
  }
  if (p.day) {
    m.date = add_days(*p.day, shift);
  } else if (at) {
    // A time alone: today while still ahead, else tomorrow.
    bool ahead = shift > 0 || minutes{*at} > now_.time_of_day;
    // At 10:00, "at 3" is today at 15:00, but "at 9" is tomorrow, since an hour equal to now or
    // earlier has passed. A time of 24:00 lands on tomorrow at 00:00 through shift.
    m.date = add_days(today_, shift > 0 ? shift : (ahead ? 0 : 1));
  } else {
    m.date = today_;
  }
  if (at) m.time = minutes{*at};
  return m;
}

// The words the expression covers when it is the whole phrase (less punctuation).
bool whole(const Tokens& t, std::size_t from, std::size_t to, std::size_t first, std::size_t last) {
  while (from < to && is_punct(t[from])) ++from;
  while (to > from && is_punct(t[to - 1])) --to;
  return first <= from && last >= to;
}

}  // namespace

std::optional<DateMention> find_date(const Tokens& tokens, std::size_t from, std::size_t to,
                                     const Now& now) {
  to = std::min(to, tokens.size());
  Grammar g(tokens, from, to, now);
  // The leftmost expression wins, even if a longer one follows. A position where nothing is read,
  // or where only a weak word stands in a longer phrase, is passed over and the search goes on.
  for (std::size_t i = from; i < to; ++i) {
    auto p = g.expression(i);
    if (!p || p->next > to || p->next <= p->start) continue;
    std::size_t first = p->start;
    while (first > from && is_connector(tokens[first - 1].w)) --first;
    // "no later than friday"
    if (first >= from + 3 && tokens[first - 1].w == "than" && tokens[first - 2].w == "later" &&
        tokens[first - 3].w == "no") {
      first -= 3;
    }
    if (p->weak && !whole(tokens, from, to, first, p->next)) continue;
    DateMention m = g.resolve(*p);
    m.first = first;
    m.last = p->next;
    m.begin = tokens[first].begin;
    m.end = tokens[p->next - 1].end;
    // The end offset is the furthest end of the covered tokens, so a token that ends later than
    // the last one still falls inside the span.
    for (std::size_t k = first; k < p->next; ++k) m.end = std::max(m.end, tokens[k].end);
    return m;
  }
  return std::nullopt;
}

std::optional<DateMention> find_date(std::string_view text, const Now& now) {
  // Text beyond the first 2000 bytes is not searched, which bounds the work for long messages.
  std::string s = normalise_text(text.substr(0, 2000));
  Tokens t = tokenise(s);
  return find_date(t, 0, t.size(), now);
}

Now now_at(Seconds at, const TimeZone& zone) {
  const auto local = to_local(at, zone);
  const auto offset = zone.offset_at(at);
  std::string text = "UTC";
  // Exactly zero is written as "UTC"; other offsets become a sign with hours and minutes. The sign
  // is taken separately from the absolute value, so -12600 seconds gives 210 minutes and "-03:30",
  // not two negative numbers.
  if (offset.count() != 0) {
    const long long minutes = std::llabs(static_cast<long long>(offset.count())) / 60;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", offset.count() < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    text = buf;
  }
  return Now{local.date, local.time_of_day, text};
}

// Only the day is given, so the time of day and the zone text keep their defaults. Hours said
// alone and "in 2 hours" are then counted from that default time.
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
  // A time may follow the date after "T" or a space, so "2026-03-04T16:00" gives March 4. Anything
  // else in that place is refused instead of being cut off.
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
