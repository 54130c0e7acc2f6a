// Time expressions: the words, the date meant (YYYY-MM-DD, "ask" when the
// coach should ask instead, "none" when they name no date) and the time of
// day meant (HH:MM, "-" when none is said). Each runs through the coach's
// date finder; the day and the time of day it reads must both be the ones
// meant, and a doubt it raises counts as asking. A date set that was not
// meant is worse than none: those are counted and listed apart.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/coach/bench.hpp"
#include "bench/coach/session.hpp"
#include "server/coach/dates.hpp"

namespace perlune::bench {

using namespace perlune::coach;

namespace {

constexpr double kGoal = 0.90;

// What a line expects, and so which rule scores it. Day and Time are a date without and with a
// time of day.
enum class Kind { Day, Time, Ask, None };

struct Tally {
  int right = 0;
  int all = 0;
};

// Accepts the zero-padded form that clock writes, so the two can be compared as text: "09:05"
// passes, "9:05" and "24:00" do not. Digits are checked before std::stoi, which throws on text
// without a number.
bool is_time(const std::string& s) {
  if (s.size() != 5 || s[2] != ':') return false;
  for (std::size_t i : {0u, 1u, 3u, 4u}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return std::stoi(s.substr(0, 2)) < 24 && std::stoi(s.substr(3, 2)) < 60;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Takes minutes from midnight: 555 gives 555 / 60 = 9 and 555 % 60 = 15, so "09:15".
std::string clock(std::chrono::minutes m) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(m.count() / 60),
                static_cast<int>(m.count() % 60));
  return buf;
}

}  // namespace

int run_times(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "coach_bench: cannot read %s\n", path.c_str());
    return 2;
  }
  const Now now = standard_now();
  Tally days, times, asks, nones;
  std::vector<std::string> unread, wrong, not_found, wrong_time, asked, no_question;
  int wrong_instead_of_asking = 0, wrong_for_no_date = 0;
  int lines = 0;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    auto cols = split(line, '\t');
    const std::string where = "line " + std::to_string(number) + ": ";
    if (cols.size() != 3 || cols[0].empty()) {
      unread.push_back(where + "not 3 columns: " + line);
      continue;
    }
    const std::string &words = cols[0], &meant = cols[1], &time = cols[2];
    auto meant_date = parse_iso_date(meant);
    // The date must come back from iso_date exactly as written. Later code reads *meant_date only
    // for Day and Time, which need this to be true.
    bool date_ok = meant_date && meant_date->ok() && iso_date(*meant_date) == meant;
    Kind kind;
    if (meant == "ask" || meant == "none") {
      if (time != "-") {
        unread.push_back(where + meant + " with a time: " + line);
        continue;
      }
      kind = meant == "ask" ? Kind::Ask : Kind::None;
    } else if (date_ok && (time == "-" || is_time(time))) {
      kind = time == "-" ? Kind::Day : Kind::Time;
    } else {
      unread.push_back(where + "date or time not in the written form: " + line);
      continue;
    }
    // Counted only once the line has proved readable, so unread lines stay outside the share, and
    // lines equals the sum of the four tallies' all.
    ++lines;

    auto found = find_date(words, now);
    std::string set;
    if (found) {
      // begin and end mark the part of the words the finder used, end not included; it is shown so
      // that a wrong reading can be traced.
      const std::string read =
          " (read " + quoted(words.substr(found->begin, found->end - found->begin)) + ")";
      if (found->doubt) {
        set = "a question: " + quoted(found->doubt->question) + read;
      } else {
        set = iso_date(found->date) + (found->time ? " " + clock(*found->time) : "") + read;
      }
    }
    // A reading with a doubt does not count as setting a date, even though it found something.
    const bool sets_date = found && !found->doubt;
    const std::string said = quoted(words);
    const std::string want = meant + (time == "-" ? "" : " " + time);
    Tally& tally = kind == Kind::Day    ? days
                   : kind == Kind::Time ? times
                   : kind == Kind::Ask  ? asks
                                        : nones;
    ++tally.all;
    switch (kind) {
      case Kind::Day:
      case Kind::Time: {
        // "-" stands for no time, as in the file, so a time read where none was said is a mismatch
        // just like a missing one.
        const std::string said_time = found && found->time ? clock(*found->time) : "-";
        // The first test that fits files the line, so it never appears in two lists. A doubt comes
        // before the date, so a question about the right day still goes to asked; a wrong day is
        // listed under wrong even if the time is off too.
        if (!found) {
          not_found.push_back(said + "  meant " + want);
        } else if (found->doubt) {
          asked.push_back(said + "  meant " + want + ", got " + set);
        } else if (found->date != *meant_date) {
          wrong.push_back(said + "  meant " + want + ", set " + set);
        } else if (said_time != time) {
          wrong_time.push_back(said + "  meant " + want + ", set " + set);
        } else {
          ++tally.right;
        }
        break;
      }
      case Kind::Ask:
        if (sets_date) {
          ++wrong_instead_of_asking;
          // A doubt is all that is needed to be right here; the wording of the question is not
          // compared.
          wrong.push_back(said + "  meant a question, set " + set);
        } else if (found) {
          ++tally.right;
        } else {
          no_question.push_back(said + "  meant a question, found no date");
        }
        break;
      case Kind::None:
        // For words naming no date a question is only a miss, while a date set also counts among
        // the wrong ones.
        if (sets_date) {
          ++wrong_for_no_date;
          wrong.push_back(said + "  meant no date, set " + set);
        } else if (found) {
          asked.push_back(said + "  meant no date, got " + set);
        } else {
          ++tally.right;
        }
        break;
    }
  }

  auto row = [](const char* name, const Tally& t) {
    // An empty group shows "-" instead of dividing by zero.
    if (t.all == 0) {
      std::printf("%-26s %4d/%-4d %8s\n", name, 0, 0, "-");
      return;
    }
    std::printf("%-26s %4d/%-4d %7.1f%%\n", name, t.right, t.all, 100.0 * t.right / t.all);
  };
  std::printf(
      "coach time-expression benchmark: %s, %d expressions, date finder at %s 10:00 UTC\n\n",
      file_name(path).c_str(), lines, iso_date(now.today).c_str());
  std::printf("%-26s %9s %8s\n", "expressions", "right", "share");
  row("days (no time of day)", days);
  row("with a time of day", times);
  row("should ask", asks);
  row("name no date", nones);
  int right = days.right + times.right + asks.right + nones.right;
  double share = lines ? static_cast<double>(right) / lines : 0.0;
  int missing = short_of(right, lines, kGoal);
  std::printf("\nright overall: %d/%d = %.1f%% (goal >= %.0f%%: ", right, lines, 100.0 * share,
              100.0 * kGoal);
  if (missing == 0) {
    std::printf("met)\n");
  } else {
    std::printf("NOT met, %d more right needed)\n", missing);
  }
  // wrong mixes three cases, and the two counters rise only together with an entry in it, so the
  // subtraction cannot go below zero: 7 entries with 2 and 1 counted leave 4 for another day.
  // Lines with the right day but another time are in wrong_time and not part of this figure.
  std::printf(
      "WRONG DATE SET: %zu (goal 0: %s) — %zu for another day than meant, %d where it should "
      "ask, %d for words naming no date\n",
      wrong.size(), wrong.empty() ? "met" : "NOT met",
      wrong.size() - static_cast<std::size_t>(wrong_instead_of_asking + wrong_for_no_date),
      wrong_instead_of_asking, wrong_for_no_date);
  if (!unread.empty()) {
    std::printf("\ncould not interpret (%zu):\n", unread.size());
    for (const auto& u : unread) std::printf("  %s\n", u.c_str());
  }
  if (!wrong.empty()) {
    std::printf("\nwrong date set (%zu), worse than none:\n", wrong.size());
    for (const auto& w : wrong) std::printf("  %s\n", w.c_str());
  }
  if (!not_found.empty()) {
    std::printf("\nno date found (%zu):\n", not_found.size());
    for (const auto& m : not_found) std::printf("  %s\n", m.c_str());
  }
  if (!wrong_time.empty()) {
    std::printf("\ndate right, time of day not the one meant (%zu):\n", wrong_time.size());
    for (const auto& m : wrong_time) std::printf("  %s\n", m.c_str());
  }
  if (!asked.empty()) {
    std::printf("\nasked where nothing was in doubt (%zu):\n", asked.size());
    for (const auto& m : asked) std::printf("  %s\n", m.c_str());
  }
  if (!no_question.empty()) {
    std::printf("\nno question where one was meant (%zu):\n", no_question.size());
    for (const auto& m : no_question) std::printf("  %s\n", m.c_str());
  }
  // The status is 0 whether or not the goals are met; 2 is kept for a file that could not be
  // opened.
  return 0;
}

}  // namespace perlune::bench
