// Questions about the day. The whole message must be the question: a request
// that also asks something goes through the planner as before.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "server/coach/day_questions.hpp"
#include "server/coach/intents.hpp"
#include "server/coach/matching.hpp"
#include "server/coach/numbers.hpp"
#include "server/coach/patterns.hpp"
#include "server/coach/planner.hpp"
#include "server/coach/text.hpp"

namespace perlune::coach {
namespace rules {
namespace {

using std::chrono::days;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_days;

// The longest list shown in an answer; finished_line and plate count what is left over in a
// closing "…and N more".
constexpr std::size_t kLines = 8;
constexpr int kMaxFreeMinutes = 24 * 60;
// Stands for the free time said ("30 minutes", "an hour") once it is read.
constexpr const char* kTimeMark = "<time>";

enum class Ask { time_in, focus, finished, plate, free_minutes };
enum class Period { today, yesterday, week };

struct Question {
  Ask ask = Ask::focus;
  Period period = Period::today;
  // Tells a period the user said from the default of today. The plate question needs the
  // difference, because without a day it is about the whole board.
  bool period_said = false;
  Tokens subject;   // time_in: the program or task named
  int minutes = 0;  // free_minutes
};

bool word_is(const Tokens& t, std::size_t i, std::string_view w) {
  return i < t.size() && t[i].w == w;
}

// Removes a phrase of words at the front or the back; true when it was there.
bool drop_front(Tokens& t, std::string_view phrase) {
  // The phrase goes through the same tokeniser as the message, so the two are compared token by
  // token.
  Tokens words = tokenise(std::string(phrase));
  // An empty phrase must give false: the loops in read_question repeat for as long as something
  // was removed.
  if (words.empty() || words.size() > t.size()) return false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (t[i].w != words[i].w) return false;
  }
  t.erase(t.begin(), t.begin() + static_cast<long>(words.size()));
  return true;
}

bool drop_back(Tokens& t, std::string_view phrase) {
  Tokens words = tokenise(std::string(phrase));
  // The length test also keeps the subtraction below from wrapping round when the phrase is longer
  // than the message.
  if (words.empty() || words.size() > t.size()) return false;
  std::size_t at = t.size() - words.size();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (t[at + i].w != words[i].w) return false;
  }
  t.resize(at);
  return true;
}

// Minutes in one unit, which the caller multiplies by. The one-letter units are there for glued
// forms such as "2h".
std::optional<int> unit_minutes(std::string_view unit) {
  if (unit == "min" || unit == "mins" || unit == "minute" || unit == "minutes" || unit == "m")
    return 1;
  if (unit == "hour" || unit == "hours" || unit == "hr" || unit == "hrs" || unit == "h") return 60;
  return std::nullopt;
}

// "30min", "2h", "1.5": a number with its unit glued on, or a decimal.
std::optional<double> glued(const std::string& w, int& unit) {
  double value = 0;
  // Reading stops at the first character that is not part of the number: "1.5h" gives 1.5 and
  // leaves "h", which becomes a unit of 60.
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value);
  if (ec != std::errc() || end == w.data()) return std::nullopt;
  std::string_view rest(end, static_cast<std::size_t>(w.data() + w.size() - end));
  if (rest.empty()) {
    // Zero says that no unit was glued on, so length_at must look for it in the next word.
    unit = 0;
    return value;
  }
  auto u = unit_minutes(rest);
  // An ending that is no unit rejects the whole word, so "4pm" is not read as a length.
  if (!u) return std::nullopt;
  unit = *u;
  return value;
}

struct Length {
  int minutes = 0;
  std::size_t from = 0, to = 0;
};

// A length of time at tokens[i]: "30 minutes", "an hour and a half", "half an hour".
std::optional<Length> length_at(const Tokens& t, std::size_t i) {
  // Gives the number of tokens matched, or 0 when the phrase isn't at i, so the result serves both
  // as the test and as the distance to move.
  auto phrase = [&](std::string_view p) {
    Tokens words = tokenise(std::string(p));
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (!word_is(t, i + k, words[k].w)) return std::size_t{0};
    }
    return words.size();
  };
  struct Fixed {
    std::string_view words;
    int minutes;
  };
  // The first match wins, so a phrase must stand before any shorter one it begins with. With "an
  // hour" ahead of "an hour and a half", the words "and a half" would be left over and no pattern
  // would fit the message.
  static constexpr std::array<Fixed, 10> fixed = {{{"an hour and a half", 90},
                                                   {"a hour and a half", 90},
                                                   {"half an hour", 30},
                                                   {"a half hour", 30},
                                                   {"half hour", 30},
                                                   {"a quarter of an hour", 15},
                                                   {"quarter of an hour", 15},
                                                   {"a quarter hour", 15},
                                                   {"a few minutes", 10},
                                                   {"an hour", 60}}};
  for (const auto& f : fixed) {
    if (std::size_t n = phrase(f.words)) return Length{f.minutes, i, i + n};
  }
  double value = 0;
  int unit = 0;
  std::size_t next = i + 1;
  if (auto g = glued(t[i].w, unit)) {
    value = *g;
  } else if (auto n = read_number(t, i); n && !n->ordinal) {
    value = n->value;
    next = n->next;
  } else if (t[i].w == "a" || t[i].w == "one") {
    value = 1;
  } else {
    return std::nullopt;
  }
  // A bare number counts only when a unit follows. "30 minutes" gives 30 times 1 and moves next
  // past "minutes"; "30 tasks" is no length.
  if (unit == 0) {
    if (next >= t.size()) return std::nullopt;
    auto u = unit_minutes(t[next].w);
    if (!u) return std::nullopt;
    unit = *u;
    ++next;
  }
  double total = value * unit;
  // "1 hour 30 minutes", "an hour and 15 minutes"
  if (unit == 60) {
    // Minutes may follow hours, with or without "and": "2 hours and 15 minutes" is 120 + 15 = 135.
    // The number must be followed by a minute unit, otherwise it is left alone and only the hours
    // count.
    std::size_t k = next + (word_is(t, next, "and") ? 1 : 0);
    if (auto n = read_number(t, k);
        n && !n->ordinal && n->next < t.size() && unit_minutes(t[n->next].w) == 1) {
      total += n->value;
      next = n->next + 1;
    }
  }
  // Written as a negated range so that a value that is not a number fails too; from_chars accepts
  // the words "nan" and "inf". What passes lies between one minute and a whole day.
  if (!(total >= 1 && total <= kMaxFreeMinutes)) return std::nullopt;
  // Rounds to whole minutes: 1.5 hours is exactly 90, and 2.5 minutes becomes 3.
  return Length{static_cast<int>(std::lround(total)), i, next};
}

// Each set is built on the first call and kept for the life of the program, so the returned
// reference stays good. The texts carry no punctuation because read_question removes it before
// matching. A new kind of question needs its set here, its place in the order read_question tries
// them, and its case in answer_day.
const std::vector<Pattern>& patterns(Ask ask) {
  auto make = [](std::initializer_list<std::string> texts) {
    std::vector<Pattern> out;
    for (const auto& t : texts) out.emplace_back(t);
    return out;
  };
  static const std::string asks =
      "(what should i do|what can i do|what could i do|what shall i do|what do i do|what should i "
      "work on|what can i work on|what should i tackle|what should i start|what should i start "
      "on|what should i focus on|what can i get done|what can i fit in|what now|any ideas|any "
      "suggestions|what do you suggest|what do you recommend|suggestions|ideas|what is best|what "
      "fits|what would fit|pick something|pick something for me|what is a good use of it)";
  static const std::string i_have =
      "[so] [i] (have|have got|got|have about|have got about|got about|only have|just have|have "
      "only|have just|have like|have maybe) <time>";
  static const std::string have =
      i_have +
      " [free|spare|to spare|to kill|left|now|right now|before lunch|before my next meeting|before "
      "my meeting|before the meeting|until lunch|until my next meeting|until my meeting]";
  static const std::string in = "(in|with|for|during) [the next|my|these|those|the|a] <time>";
  static const std::vector<Pattern> free_minutes = make({
      (have + " [and|so] " + asks + " [now|next|first|with it|with that|then]"),
      (i_have + " (free|spare|to spare|to kill)"),
      (asks + " [now|next|first] " + in + " [free|spare|left|i have|i have free|i have got]"),
      std::string("(what|which task) (fits|would fit|can i fit|can i finish|can i get done|could i "
                  "do|can i "
                  "do|should i do) (in|into) [the next|my|a] <time>"),
      "(suggest|pick|give me) something (for|to do in|i can do in) [the next|a] <time>",
  });
  // {x} is the program or task asked about, picked up by read_question as the subject. Being open,
  // it also fits some questions meant for the focus set, which is why that set is tried first.
  static const std::vector<Pattern> time_in = make({
      "how much time (did i spend|have i spent|did i use|was i|have i been|did i work|have i "
      "worked|do i spend|am i spending) [in|on|using|with|at] {x}",
      "how long (was i|have i been|did i spend|have i spent|did i stay|did i use|have i used|did "
      "i work|have i worked|did i sit) [in|on|using|with|at] {x}",
      "how many (hours|minutes) (did i spend|have i spent|did i work|have i worked|was i|have i "
      "been) (in|on|using|with|at) {x}",
      "how much (did i use|have i used) {x}",
      "how much time (in|on) {x}",
      "how long (in|on) {x}",
      "(time|hours) (spent|worked) (in|on) {x}",
      "how much {x} (did i do|have i done)",
  });
  static const std::vector<Pattern> focus = make({
      "how did i do",
      "how am i doing",
      "how have i done",
      "how have i been doing",
      "how (was|is) (my|the) (day|week)",
      "how (was|is) today",
      "how (did|is) (my|the) (day|week) (go|going)",
      "how (did|is) today (go|going)",
      "how (focused|productive) (was i|have i been|am i|was my day|was my week|was today)",
      "how (was|is) my (focus|productivity)",
      "how (much|long) (did i work|have i worked|was i working|was i focused|have i focused)",
      "how much (focus|focus time|work) (did i get|did i do|have i had|did i have|have i done)",
      "(give|show) me [a] (summary|recap|review|rundown) [of] [my|the] [day|week]",
      "(daily|day|weekly|week) (summary|recap|review)",
      "(my|the) (day|week) (summary|recap|review|so far)",
      "how much time (did i spend|have i spent) on (tasks|my tasks|work)",
  });
  static const std::vector<Pattern> finished = make({
      "what did i (finish|complete|get done|accomplish|achieve|tick off|cross off|wrap up|do)",
      "what have i (finished|completed|done|got done|gotten done|accomplished|achieved|ticked "
      "off|crossed off|wrapped up)",
      "what (got|has got|has been|was) (done|finished|completed)",
      "(what|which) (tasks|things) (did i|have i) (finish|finished|complete|completed|get "
      "done|got done)",
      "(what|which) (tasks|things) (are|were|got) (done|finished|completed)",
      "(show|list|tell|give) [me] [my|the|what i] (finished|completed|done) [tasks|things|work]",
      "(show|list|tell|give) [me] what i (finished|completed|got done|did)",
      "(finished|completed|done) (tasks|things|work)",
  });
  static const std::vector<Pattern> plate = make({
      "what is on my (plate|list|agenda|schedule|board|todo list|calendar|todo)",
      "what do i have [on|going on|to do|planned|lined up]",
      "what have i got [on|going on|to do|planned|lined up]",
      "what does my day look like",
      "what is my day looking like",
      "how does my day look",
      "what does today look like",
      "how does today look",
      "what is happening",
      "what is on",
      "what am i doing",
      "what is my plan",
      "what is the plan",
  });
  switch (ask) {
    case Ask::free_minutes:
      return free_minutes;
    case Ask::time_in:
      return time_in;
    case Ask::focus:
      return focus;
    case Ask::finished:
      return finished;
    case Ask::plate:
      break;
  }
  return plate;
}

// Narrows the message step by step: punctuation goes, then polite openings and endings, then the
// words naming the period. What is left must match one pattern from its first token to its last,
// or the result is nullopt. Free minutes are tried before the other kinds, on a copy in which the
// length has been replaced by a mark.
std::optional<Question> read_question(const Tokens& all) {
  Tokens t;
  for (const auto& token : all) {
    if (is_punct(token)) continue;
    // Split in two because the patterns spell out "how did". Both halves keep the position of the
    // one word they came from.
    if (token.w == "how'd") {
      t.push_back({"how", token.begin, token.end});
      t.push_back({"did", token.begin, token.end});
      continue;
    }
    t.push_back(token);
  }
  // Hesitations ("um") are gone already: the tokeniser drops them.
  static constexpr std::array<std::string_view, 18> leading = {"hey coach",
                                                               "hey",
                                                               "hi",
                                                               "ok so",
                                                               "okay so",
                                                               "ok",
                                                               "okay",
                                                               "so",
                                                               "well",
                                                               "quick question",
                                                               "coach",
                                                               "and",
                                                               "can you tell me",
                                                               "could you tell me",
                                                               "tell me",
                                                               "do you know",
                                                               "please",
                                                               "honestly"};
  for (bool again = true; again && !t.empty();) {
    again = false;
    // At most one phrase goes in each pass, since the || stops calling drop_front after a success.
    // Passes repeat until nothing fits, so stacked openings such as "hey coach, quick question"
    // all go.
    for (auto p : leading) again = again || drop_front(t, p);
  }
  static constexpr std::array<std::string_view, 9> trailing = {
      "please", "then", "so far", "overall", "in total", "total", "altogether", "coach", "thanks"};
  Question q;
  auto period = [&](bool front) {
    struct Said {
      std::string_view words;
      Period period;
    };
    // Longer phrases stand before the ones they end with: if "today" were tried before "for
    // today", a stray "for" would stay at the end and spoil the match.
    static constexpr std::array<Said, 10> said = {{{"so far this week", Period::week},
                                                   {"for this week", Period::week},
                                                   {"for the week", Period::week},
                                                   {"this week", Period::week},
                                                   {"so far today", Period::today},
                                                   {"for today", Period::today},
                                                   {"today", Period::today},
                                                   {"yesterday", Period::yesterday},
                                                   {"this morning", Period::today},
                                                   {"this afternoon", Period::today}}};
    for (const auto& s : said) {
      if (front ? drop_front(t, s.words) : drop_back(t, s.words)) {
        q.period = s.period;
        q.period_said = true;
        return true;
      }
    }
    return false;
  };
  for (bool again = true; again && !t.empty();) {
    again = false;
    for (auto p : trailing) again = again || drop_back(t, p);
    if (!q.period_said) again = period(false) || again;
  }
  if (!q.period_said) period(true);
  if (t.empty() || t.size() > 30) return std::nullopt;
  for (const auto& token : t) {
    // A period inside the question, as in "how was my week", stays in the tokens because the
    // patterns need the word. It overrides a period taken from the ends and does not set
    // period_said.
    if (token.w == "week") q.period = Period::week;
    if (token.w == "yesterday") q.period = Period::yesterday;
  }

  // Free minutes: the length said becomes one mark the patterns name.
  for (std::size_t i = 0; i < t.size(); ++i) {
    auto length = length_at(t, i);
    if (!length) continue;
    Tokens marked(t.begin(), t.begin() + static_cast<long>(length->from));
    // The mark covers the text of all the words it replaces. "i have 30 minutes what should i do"
    // becomes "i have <time> what should i do", so one pattern serves every length.
    marked.push_back({kTimeMark, t[i].begin, t[length->to - 1].end});
    marked.insert(marked.end(), t.begin() + static_cast<long>(length->to), t.end());
    for (const auto& p : patterns(Ask::free_minutes)) {
      if (p.match(marked, 0, marked.size())) {
        q.ask = Ask::free_minutes;
        q.minutes = length->minutes;
        return q;
      }
    }
    // Only the first length in the message is tried. If no free-minutes pattern fits around it,
    // the message goes on to the other kinds with its words unchanged.
    break;
  }
  for (Ask ask : {Ask::focus, Ask::finished, Ask::time_in, Ask::plate}) {
    for (const auto& p : patterns(ask)) {
      auto captures = p.match(t, 0, t.size());
      if (!captures) continue;
      // "what's on my list" alone is the whole board; only today's is here.
      if (ask == Ask::plate && !(q.period_said && q.period == Period::today)) {
        bool day = false;
        for (const auto& token : t) day = day || token.w == "day" || token.w == "today";
        // "What is on my plate this week" ends here: the period is a week and no "day" or "today"
        // is left in the words. Plate is the last kind tried, so giving up loses nothing.
        if (!day) return std::nullopt;
      }
      q.ask = ask;
      if (auto x = captures->find("x"); x != captures->end()) {
        q.subject.assign(t.begin() + static_cast<long>(x->second.from),
                         t.begin() + static_cast<long>(x->second.to));
      }
      return q;
    }
  }
  return std::nullopt;
}

// ---- Wording

std::string plural(long n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string duration_text(seconds s) {
  // Rounds to the nearest minute: 89 seconds give 1 and 90 give 2.
  long m = (s.count() + 30) / 60;
  // From 1 to 29 seconds rounds to zero minutes, which is why the answers below test for 30
  // seconds before they print a duration.
  if (m == 0) return s.count() > 0 ? "less than a minute" : "no time";
  long h = m / 60, rest = m % 60;
  std::string out;
  if (h > 0) out = plural(h, "hour", "hours");
  if (rest > 0) out += (out.empty() ? "" : " ") + plural(rest, "minute", "minutes");
  return out;
}

std::string minutes_text(int m) {
  if (m == 60) return "an hour";
  return duration_text(seconds{m * 60L});
}

std::string clock_text(minutes at) {
  auto m = static_cast<int>(at.count());
  if (m == 0) return "midnight";
  if (m == 12 * 60) return "noon";
  int h = m / 60, min = m % 60;
  // Hours 0 and 12 both show as 12. At 785 minutes the hour is 13 and the minute 5, which gives
  // "1:05pm"; the zero is added for minutes below ten.
  std::string t = std::to_string(h % 12 == 0 ? 12 : h % 12);
  if (min != 0) t += (min < 10 ? ":0" : ":") + std::to_string(min);
  return t + (h < 12 ? "am" : "pm");
}

const char* period_text(Period p) {
  switch (p) {
    case Period::yesterday:
      return "yesterday";
    case Period::week:
      return "this week";
    case Period::today:
      break;
  }
  return "today";
}

std::string titles_and(const std::vector<std::string>& titles) {
  std::string out;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // Commas between titles and "and" before the last: "A, B and C".
    if (i > 0) out += i + 1 == titles.size() ? " and " : ", ";
    out += bold(titles[i]);
  }
  return out;
}

// Has no full stop because both users continue the sentence with a dash.
constexpr const char* kNotRecorded = "Activity monitoring is off, so your day isn't being recorded";

// ---- The facts for a period

bool in_period(Date d, Period p, Date today) {
  sys_days day{d}, now{today};
  switch (p) {
    case Period::yesterday:
      return day == now - days{1};
    case Period::week: {
      // Weeks start on Monday.
      auto wd = static_cast<int>(std::chrono::weekday{now}.iso_encoding());
      // iso_encoding gives 1 for Monday to 7 for Sunday. On a Wednesday it is 3, so the week began
      // two days ago; on a Monday the week is that one day. Days after today are left out.
      return day >= now - days{wd - 1} && day <= now;
    }
    case Period::today:
      break;
  }
  return day == now;
}

DayTotals period_totals(const DayFacts& facts, Period p, Date today) {
  DayTotals sum;
  // The sum carries today's date whatever the period, so it doesn't tell which days were added.
  sum.date = today;
  for (const auto& d : facts.days) {
    if (!in_period(d.date, p, today)) continue;
    sum.on_task += d.on_task;
    sum.other_work += d.other_work;
    sum.kept_private += d.kept_private;
    for (const auto& [name, time] : d.programs) sum.programs[name] += time;
    for (const auto& [id, time] : d.tasks) sum.tasks[id] += time;
    // The longest focus is the best single stretch, not a sum, and its task must move with it. On
    // a tie the day met first keeps the place.
    if (d.longest_focus > sum.longest_focus) {
      sum.longest_focus = d.longest_focus;
      sum.longest_focus_task = d.longest_focus_task;
    }
    sum.nudges += d.nudges;
  }
  return sum;
}

// The pointers lead into facts.finished, so they are good only while the facts stay alive and
// unchanged.
std::vector<const FinishedTask*> finished_in(const DayFacts& facts, Period p, Date today) {
  std::vector<const FinishedTask*> out;
  for (const auto& f : facts.finished) {
    if (in_period(f.date, p, today)) out.push_back(&f);
  }
  return out;
}

const TaskView* task_by_id(const Board& board, const std::string& id) {
  for (const auto& t : board.tasks) {
    if (t.id == id) return &t;
  }
  // Null is an ordinary result: time may have been recorded for a task that is not on the board,
  // and focus leaves such a task unnamed.
  return nullptr;
}

// Program names as people say them: case, ".exe" and separators aside.
std::string program_words(std::string_view name) {
  std::string s = lower(name);
  // The ending goes before dots become spaces, or "my-editor.exe" would end up as "my editor exe".
  // Lowering first lets ".EXE" match as well.
  if (s.ends_with(".exe")) s.resize(s.size() - 4);
  for (char& c : s) {
    if (c == '-' || c == '_' || c == '.') c = ' ';
  }
  return collapse_spaces(s);
}

std::optional<std::string> find_program(const std::string& said,
                                        const std::map<std::string, seconds>& programs) {
  std::string want = program_words(said);
  if (want.starts_with("the ")) want = want.substr(4);
  if (want.empty()) return std::nullopt;
  const std::string* best = nullptr;
  // Starts below zero so that a program with no time at all can still be chosen.
  seconds most{-1};
  for (const auto& [name, time] : programs) {
    std::string have = program_words(name);
    if (have == want) return name;
    // The words may be found in either direction, so the user can say less or more than the
    // program's name. Among such partial matches the one with the most time wins, while an equal
    // name returns at once above.
    if (words_found(want, have) >= 1.0 || words_found(have, want) >= 1.0) {
      if (time > most) {
        best = &name;
        most = time;
      }
    }
  }
  return best ? std::optional<std::string>(*best) : std::nullopt;
}

// ---- Answers

std::string time_in(const Question& q, const Board& board, const Now& now) {
  const std::string when = period_text(q.period);
  std::string words;
  for (const auto& token : q.subject) words += (words.empty() ? "" : " ") + token.w;
  // Without the day's facts there is nothing to search. This comes before the reference below,
  // which needs them.
  if (!board.day) return "I can't see your recorded day just now.";
  const DayFacts& facts = *board.day;
  if (!facts.monitoring) {
    return std::string(kNotRecorded) + " — I can't tell how long that took. Turn monitoring on " +
           "in your settings to see where the time goes.";
  }
  // Programs seen in any day held, so one unused today is still known.
  std::map<std::string, seconds> known;
  for (const auto& d : facts.days) {
    for (const auto& [name, time] : d.programs) known[name] += time;
  }
  // Names are looked up in known, across all days held, but the time comes from these totals for
  // the period asked about.
  DayTotals totals = period_totals(facts, q.period, now.today);
  std::string subject = words;
  for (const auto& filler : {"the ", "my "}) {
    if (subject.starts_with(filler)) subject = subject.substr(std::string_view(filler).size());
  }
  auto program = [&](const std::string& name) {
    // A program known from another day may be absent here. It then counts as zero and gets "No
    // time in …" rather than being called unknown.
    auto it = totals.programs.find(name);
    seconds time = it == totals.programs.end() ? seconds{0} : it->second;
    if (time < seconds{30}) return "No time in " + bold(name) + " " + when + ".";
    return "You spent **" + duration_text(time) + "** in " + bold(name) + " " + when + ".";
  };
  for (const auto& [name, time] : known) {
    // An equal program name is tried before task titles, and a looser one only after them, so a
    // partial match to a program can't take a question that names a task.
    if (program_words(name) == program_words(subject)) return program(name);
  }
  std::vector<std::string> titles;
  for (const auto& t : board.tasks) titles.push_back(t.title);
  MatchResult match = best_title(subject, titles);
  if (match.kind == MatchResult::Kind::one) {
    // The candidates are positions in titles, which was filled in board order, so the same numbers
    // index board.tasks.
    const TaskView& task = board.tasks[match.candidates.front()];
    auto it = totals.tasks.find(task.id);
    seconds time = it == totals.tasks.end() ? seconds{0} : it->second;
    if (time < seconds{30}) {
      std::string text = "No time on " + bold(task.title) + " was recorded " + when + ".";
      // For a task not yet started, a missing time has a likely reason, so the answer adds how
      // time comes to be counted.
      if (task.status == "pending" || task.status == "blocked") {
        text += " Time counts while a task is in progress — say \"start " +
                md_escape(lower(task.title)) + "\" when you begin.";
      }
      return text;
    }
    return "You worked on " + bold(task.title) + " for **" + duration_text(time) + "** " + when +
           ".";
  }
  if (match.kind == MatchResult::Kind::ambiguous) {
    std::vector<std::string> names;
    for (std::size_t i : match.candidates) {
      // The question back names at most three tasks.
      if (names.size() == 3) break;
      names.push_back(board.tasks[i].title);
    }
    return "Which task do you mean — " + list_titles(names) + "?";
  }
  if (auto fuzzy = find_program(subject, known)) return program(*fuzzy);
  // What the user named is not said back: it may be a program their rules hide.
  std::string text = "I don't see that program or task in what was recorded " + when + ".";
  // Private time is given as a total only; no program behind it is named.
  if (totals.kept_private >= seconds{30}) {
    text += " " + capitalise(duration_text(totals.kept_private)) +
            " went to programs your privacy rules keep out; I don't name those.";
  }
  return text;
}

std::string finished_line(const std::vector<const FinishedTask*>& done, Period p, const Now& now) {
  std::string when = period_text(p);
  if (done.empty()) {
    // Yesterday is over, so "yet" is used only for periods still running.
    return p == Period::yesterday ? "Nothing was marked done yesterday."
                                  : "Nothing marked done " + when + " yet.";
  }
  std::string text = "Finished " + when + ":\n";
  for (std::size_t i = 0; i < done.size() && i < kLines; ++i) {
    const FinishedTask& f = *done[i];
    text += "\n- " + bold(f.title) + " — " +
            (p == Period::week ? short_date(f.date, now.today) + ", " : std::string()) +
            clock_text(f.time);
  }
  // With ten tasks, eight are listed and the line says "…and 2 more".
  if (done.size() > kLines) text += "\n\n…and " + std::to_string(done.size() - kLines) + " more.";
  return text;
}

std::string focus(const Question& q, const Board& board, const Now& now) {
  if (!board.day) return "I can't see your recorded day just now.";
  const DayFacts& facts = *board.day;
  // Finished tasks don't depend on monitoring, so they are gathered first and serve both branches
  // below.
  auto done = finished_in(facts, q.period, now.today);
  std::vector<std::string> done_titles;
  for (const auto* f : done) done_titles.push_back(f->title);
  std::string when = period_text(q.period);
  std::string finished_text = done_titles.empty()
                                  ? std::string()
                                  : " Finished " + when + ": " + titles_and(done_titles) + ".";
  if (!facts.monitoring) {
    std::string text = std::string(kNotRecorded) + " — I can't say where the time went.";
    if (!done_titles.empty()) {
      text += " From your plan: you finished " + titles_and(done_titles) + " " + when + ".";
    } else if (const TaskView* current = latest_in_progress(board)) {
      text += " From your plan: nothing marked done " + when + "; " + bold(current->title) +
              " is in progress.";
    } else {
      text += " From your plan: nothing marked done " + when + ".";
    }
    return text;
  }
  DayTotals t = period_totals(facts, q.period, now.today);
  // Private time is added to other work, so it counts in the summary without being pointed out.
  seconds elsewhere = t.other_work + t.kept_private;
  std::string head = capitalise(when) + ": ";
  // Under half a minute in all counts as nothing recorded. Finished tasks are still added, so
  // completed work shows even on such a day.
  if (t.on_task + elsewhere < seconds{30}) {
    std::string text = q.period == Period::yesterday
                           ? "Nothing was recorded yesterday."
                           : "Nothing has been recorded " + when + " yet — is the watcher running?";
    return text + finished_text;
  }
  std::string text = head;
  if (t.on_task >= seconds{30}) {
    text += "**" + duration_text(t.on_task) + "** on your tasks";
    const std::string* top = nullptr;
    seconds most{0};
    for (const auto& [id, time] : t.tasks) {
      // A task must still be on the board to be named, since its title comes from there.
      if (time > most && task_by_id(board, id) != nullptr) {
        top = &id;
        most = time;
      }
    }
    // With a single task the remark would only repeat the total.
    if (top != nullptr && t.tasks.size() > 1) {
      text += " (most on " + bold(task_by_id(board, *top)->title) + ")";
    }
  } else {
    text += "no time on your tasks";
  }
  // Joins the sentence begun above: 5400 seconds on tasks and 600 elsewhere read "1 hour 30
  // minutes on your tasks and 10 minutes on other things".
  if (elsewhere >= seconds{30}) text += " and **" + duration_text(elsewhere) + "** on other things";
  text += ".";
  if (t.longest_focus >= seconds{30}) {
    text += " Longest focus: **" + duration_text(t.longest_focus) + "**";
    if (t.longest_focus_task) {
      if (const TaskView* task = task_by_id(board, *t.longest_focus_task)) {
        text += " on " + bold(task->title);
      }
    }
    text += ".";
  }
  text += t.nudges == 0 ? " No nudges." : " " + plural(t.nudges, "nudge", "nudges") + ".";
  return text + finished_text;
}

std::string finished(const Question& q, const Board& board, const Now& now) {
  // Needs the day's facts but doesn't ask whether monitoring is on.
  if (!board.day) return "I can't see your finished tasks just now.";
  return finished_line(finished_in(*board.day, q.period, now.today), q.period, now);
}

std::string plate(const Board& board, const Now& now) {
  // The group decides the place in the list, lowest first: 0 in progress, 1 a reminder today, 2
  // due today, 3 overdue. The order sorts within a group, and the labels hold every reason, not
  // just the one that set the group.
  struct Line {
    const TaskView* task;
    int group;
    int order;
    std::string labels;
  };
  const sys_days today{now.today};
  std::vector<Line> lines;
  for (const auto& t : board.tasks) {
    if (!is_open(t)) continue;
    std::vector<std::string> labels;
    int group = 4, order = 0;
    if (t.status == "in_progress") {
      labels.push_back("in progress");
      group = 0;
    }
    if (t.remind_at && sys_days{t.remind_at->date} == today) {
      labels.push_back("reminder at " + clock_text(t.remind_at->time_of_day));
      // A task in progress gets the reminder's label but keeps group 0.
      if (group > 1) {
        group = 1;
        order = static_cast<int>(t.remind_at->time_of_day.count());
      }
    }
    if (t.due && sys_days{*t.due} == today) {
      labels.push_back("due today");
      // Taking the smaller number keeps a task that is in progress or has a reminder in its
      // earlier group.
      group = std::min(group, 2);
    } else if (t.due && sys_days{*t.due} < today) {
      labels.push_back("overdue, due " + short_date(*t.due, now.today));
      if (group > 3) {
        group = 3;
        // The days are negative, so the longest overdue comes first: three days late is -3, which
        // sorts before -1.
        order = static_cast<int>((sys_days{*t.due} - today).count());
      }
    }
    // Without a label the task has nothing to do with today. Group 4 therefore never reaches the
    // list.
    if (labels.empty()) continue;
    // Added after the test above, so that being blocked doesn't by itself put a task on the plate.
    if (t.status == "blocked") labels.push_back("blocked");
    std::string joined;
    for (const auto& l : labels) joined += (joined.empty() ? "" : ", ") + l;
    lines.push_back({&t, group, order, joined});
  }
  if (lines.empty()) {
    std::string text = "Nothing is in progress, due or set to remind you today.";
    if (const TaskView* next = next_up(board, {})) {
      text += " Next up: " + bold(next->title) + ".";
    } else {
      text += " Say \"remind me to …\" to add a task.";
    }
    return text;
  }
  // Stable, so tasks equal in group and order stay as they are on the board.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    return a.group != b.group ? a.group < b.group : a.order < b.order;
  });
  std::string text = "On your plate today:\n";
  for (std::size_t i = 0; i < lines.size() && i < kLines; ++i) {
    text += "\n- " + bold(lines[i].task->title) + " — " + lines[i].labels;
  }
  if (lines.size() > kLines) {
    text += "\n\n…and " + std::to_string(lines.size() - kLines) + " more.";
  }
  return text;
}

// Tasks that usually take minutes, by their first word.
bool quick(const TaskView& t) {
  static constexpr std::array<std::string_view, 22> verbs = {
      "call",   "ring",     "phone",  "email", "e-mail", "text",  "message", "reply",
      "send",   "pay",      "book",   "order", "buy",    "sign",  "confirm", "check",
      "submit", "schedule", "cancel", "renew", "print",  "answer"};
  // A title of one word has no space; find then gives npos and substr takes the whole title. The
  // word must be equal, so "Call the bank" counts and "Calling the bank" does not.
  std::string first = lower(t.title.substr(0, t.title.find(' ')));
  return std::find(verbs.begin(), verbs.end(), first) != verbs.end();
}

std::string free_minutes(const Question& q, const Board& board, const Now& now) {
  struct Pick {
    const TaskView* task;
    int rank;
    std::vector<std::string> why;
  };
  const sys_days today{now.today};
  // May pass midnight: at 23:50 with 30 minutes it is 24:20. The date test below still limits
  // reminders to today's.
  const minutes until = now.time_of_day + minutes{q.minutes};
  std::vector<Pick> picks;
  for (const auto& t : board.tasks) {
    // Blocked tasks are left out, since free time can't move them; plate does show them.
    if (t.status != "pending" && t.status != "in_progress") continue;
    Pick p{&t, 6, {}};
    // Keeps the strongest reason, the lowest number, while why collects them all. A high priority
    // task due today gets rank 2 and both reasons; one with no reason stays at 6.
    auto rank = [&p](int r) { p.rank = std::min(p.rank, r); };
    if (t.remind_at && sys_days{t.remind_at->date} == today && t.remind_at->time_of_day <= until) {
      rank(0);
      p.why.push_back(std::string(t.remind_at->time_of_day <= now.time_of_day
                                      ? "its reminder was "
                                      : "its reminder is ") +
                      "at " + clock_text(t.remind_at->time_of_day));
    }
    if (t.due && sys_days{*t.due} < today) {
      rank(1);
      p.why.push_back("it's overdue (due " + short_date(*t.due, now.today) + ")");
    } else if (t.due && sys_days{*t.due} == today) {
      rank(2);
      p.why.push_back("it's due today");
    }
    if (t.status == "in_progress") {
      rank(3);
      p.why.push_back("it's already under way");
    }
    if (t.priority == "high") {
      rank(4);
      p.why.push_back("it's high priority");
    }
    if (t.due && sys_days{*t.due} > today && sys_days{*t.due} <= today + days{7}) {
      rank(5);
      p.why.push_back("it's due " + short_date(*t.due, now.today));
    }
    picks.push_back(std::move(p));
  }
  const std::string length = minutes_text(q.minutes);
  if (picks.empty()) {
    return "Nothing open to pick from — " + length +
           " for a break, or say \"remind me to …\" to add something.";
  }
  // Short spells favour what fits in them; longer ones what matters most.
  const bool short_spell = q.minutes < 45;
  auto priority_rank = [](const TaskView& t) {
    return t.priority == "high" ? 0 : t.priority == "medium" ? 1 : 2;
  };
  // Compares rank first, then quickness in a short spell, then priority, then due date, and leaves
  // equals in board order. With 30 minutes and two plain tasks of the same rank, "Call the bank"
  // goes ahead of "Write the report" even if that has the higher priority; from 45 minutes on,
  // priority decides.
  std::stable_sort(picks.begin(), picks.end(), [&](const Pick& a, const Pick& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (short_spell && quick(*a.task) != quick(*b.task)) return quick(*a.task);
    if (priority_rank(*a.task) != priority_rank(*b.task))
      return priority_rank(*a.task) < priority_rank(*b.task);
    if (a.task->due != b.task->due) {
      // A task with a date goes before one without.
      if (!a.task->due || !b.task->due) return a.task->due.has_value();
      return sys_days{*a.task->due} < sys_days{*b.task->due};
    }
    return false;
  });
  const Pick& best = picks.front();
  std::string why;
  for (std::size_t i = 0; i < best.why.size(); ++i) {
    std::string part = best.why[i];
    // Later reasons lose their "it's", so "it's due today" and "it's high priority" join as "it's
    // due today and high priority".
    if (i > 0 && part.starts_with("it's ")) part = part.substr(5);
    why += (i == 0 ? "" : i + 1 == best.why.size() ? " and " : ", ") + part;
  }
  std::string fit;
  // Tested first, so a task under way is said to move along even when its first word marks it as
  // quick.
  if (best.task->status == "in_progress") {
    fit = length + " moves it along";
  } else if (quick(*best.task)) {
    fit = "it should fit in " + length;
  } else {
    fit = length + " is enough to make a start";
  }
  std::string text = "With " + length + ", I'd do " + bold(best.task->title) + ": " +
                     (why.empty() ? fit : why + " — " + fit) + ".";
  if (picks.size() > 1) text += " If that's done early: " + bold(picks[1].task->title) + ".";
  return text;
}

}  // namespace

// read_question settles what is asked, and one writer for each kind turns the board into text.
// Only the text of the reply is filled in, so a question about the day queues no action. The
// writers for time, focus and finished tasks handle a board without the day's facts themselves;
// plate and free_minutes work from the board's tasks alone.
std::optional<Reply> answer_day(const Tokens& tokens, const Board& board, const Now& now) {
  auto q = read_question(tokens);
  if (!q) return std::nullopt;
  Reply reply;
  switch (q->ask) {
    case Ask::time_in:
      reply.text = time_in(*q, board, now);
      break;
    case Ask::focus:
      reply.text = focus(*q, board, now);
      break;
    case Ask::finished:
      reply.text = finished(*q, board, now);
      break;
    case Ask::plate:
      reply.text = plate(board, now);
      break;
    case Ask::free_minutes:
      reply.text = free_minutes(*q, board, now);
      break;
  }
  return reply;
}

}  // namespace rules

bool asks_about_day(std::string_view message) {
  // A cheap bound on the raw bytes before any work is done. The real limit is tested below on the
  // normalised text, whose length can differ.
  if (message.size() > rules::kMaxMessage * 4) return false;
  std::string text = normalise_text(valid_utf8(message));
  if (text.size() > rules::kMaxMessage) return false;
  Tokens tokens = tokenise(text);
  // Must come before read_question, because the patterns compare whole words and a slip would make
  // them miss. The answer agrees with answer_day only when that gets tokens prepared in the same
  // way.
  correct_slips(tokens);
  return rules::read_question(tokens).has_value();
}

}  // namespace perlune::coach
