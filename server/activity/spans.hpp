#pragma once
// Where the time went: the watcher's readings turned into spans of one state
// each. Pure and clock-free; the day view and the focus nudge both read their
// answers from here, so the picture and the nudges agree.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/coach/zone.hpp"

namespace perlune::activity {

using Seconds = std::chrono::sys_seconds;

// excluded: at the desk in a program the user's rules keep out; its time
// counts, nothing else about it is known.
enum class State { on_task, other_work, excluded, away, locked, no_data };

// "on_task", "other_work", "excluded", "away", "locked", "no_data".
const char* state_name(State state);

// One watcher report, as stored.
struct Reading {
  Seconds at;
  std::string process;
  std::string title;
  double idle_seconds = 0;
  bool locked = false;
};

// Whether an exclude rule emptied the reading: no program and no title.
bool excluded(const Reading& r);

// A task that may have been the one in progress, up to until (open-ended
// when unset). No start: a task is often filed after the work on it began.
struct WorkTask {
  std::string id;
  std::string title;
  std::optional<Seconds> until;
};

struct Settings {
  std::chrono::seconds period{30};  // the watcher's sample period
  double away_idle_seconds = 120;   // idle at or past this is away
  double task_match_score = 0.5;    // share of the task's words in the window
};

// Whether the user was at the desk when the reading was taken.
bool present(const Reading& r, const Settings& settings = {});

// Whether the front window names the task well enough to count as work on it.
bool names_task(const std::string& task_title, const Reading& r, const Settings& settings = {});

struct Span {
  Seconds start;
  Seconds end;
  State state = State::no_data;
  std::optional<std::string> task_id;  // on_task only
  // Seconds per program inside the span (on_task and other_work only).
  std::map<std::string, std::chrono::seconds> programs;

  // The program with the most time in the span; empty when none.
  std::string main_program() const;
};

// The spans covering [from, until) exactly, in order. Readings may come in
// any order, overlap or repeat (two watchers, a clock change); each instant
// is counted once, from the reading before it. A reading stands for up to
// two sample periods; a longer gap is no_data after the first period.
// Adjacent readings of the same state (and task) join. Tasks are tried in the
// order given, the first best match winning.
std::vector<Span> merge_spans(std::vector<Reading> readings, const std::vector<WorkTask>& tasks,
                              Seconds from, Seconds until, const Settings& settings = {});

struct Totals {
  std::map<State, std::chrono::seconds> states;
  std::map<std::string, std::chrono::seconds> tasks;
  std::map<std::string, std::chrono::seconds> programs;
  std::chrono::seconds longest_focus{0};  // the longest on_task span
};

Totals totals(const std::vector<Span>& spans);

// The instants a local calendar day begins and ends; 23 or 25 hours apart on
// a daylight-saving change.
struct DayBounds {
  Seconds start;
  Seconds end;
};
DayBounds day_bounds(std::chrono::year_month_day date, const coach::TimeZone& zone);

}  // namespace perlune::activity
