#include "server/activity/spans.hpp"

#include <algorithm>
#include <optional>

#include "server/coach/matching.hpp"

namespace perlune::activity {

using std::chrono::seconds;

const char* state_name(State state) {
  switch (state) {
    case State::on_task:
      return "on_task";
    case State::other_work:
      return "other_work";
    case State::excluded:
      return "excluded";
    case State::away:
      return "away";
    case State::locked:
      return "locked";
    case State::no_data:
      break;
  }
  return "no_data";
}

bool excluded(const Reading& r) { return r.process.empty() && r.title.empty(); }

bool present(const Reading& r, const Settings& settings) {
  return !r.locked && r.idle_seconds < settings.away_idle_seconds;
}

bool names_task(const std::string& task_title, const Reading& r, const Settings& settings) {
  return coach::words_found(task_title, r.title + " " + r.process) >= settings.task_match_score;
}

std::string Span::main_program() const {
  std::string best;
  seconds most{-1};
  for (const auto& [program, time] : programs) {
    if (time > most) {
      best = program;
      most = time;
    }
  }
  return best;
}

namespace {

struct Classified {
  Seconds at;
  State state;
  std::optional<std::string> task_id;
  std::string program;
};

Classified classify(const Reading& r, const std::vector<WorkTask>& tasks,
                    const Settings& settings) {
  if (r.locked) return {r.at, State::locked, std::nullopt, r.process};
  if (!present(r, settings)) return {r.at, State::away, std::nullopt, r.process};
  if (excluded(r)) return {r.at, State::excluded, std::nullopt, {}};
  const WorkTask* best = nullptr;
  double best_score = settings.task_match_score;
  for (const auto& task : tasks) {
    if (task.until && r.at > *task.until) continue;
    double score = coach::words_found(task.title, r.title + " " + r.process);
    if (score >= best_score && (best == nullptr || score > best_score)) {
      best = &task;
      best_score = score;
    }
  }
  if (best != nullptr) return {r.at, State::on_task, best->id, r.process};
  return {r.at, State::other_work, std::nullopt, r.process};
}

// Of two readings at one instant, the one showing the user at work wins:
// a second watcher on a locked machine says nothing about the one in use.
int rank(State s) {
  switch (s) {
    case State::on_task:
      return 0;
    case State::other_work:
      return 1;
    case State::excluded:
      return 2;
    case State::away:
      return 3;
    case State::locked:
      return 4;
    case State::no_data:
      break;
  }
  return 5;
}

void append(std::vector<Span>& spans, Seconds start, Seconds end, State state,
            const std::optional<std::string>& task_id, const std::string& program) {
  if (end <= start) return;
  bool counts_program = state == State::on_task || state == State::other_work;
  if (!spans.empty()) {
    Span& last = spans.back();
    if (last.end == start && last.state == state && last.task_id == task_id) {
      last.end = end;
      if (counts_program) last.programs[program] += end - start;
      return;
    }
  }
  Span span{start, end, state, task_id, {}};
  if (counts_program) span.programs[program] = end - start;
  spans.push_back(std::move(span));
}

}  // namespace

std::vector<Span> merge_spans(std::vector<Reading> readings, const std::vector<WorkTask>& tasks,
                              Seconds from, Seconds until, const Settings& settings) {
  std::vector<Span> spans;
  if (until <= from) return spans;
  const seconds reach = 2 * settings.period;
  std::vector<Classified> points;
  points.reserve(readings.size());
  for (const auto& r : readings) {
    // Older readings reach into the range by at most two periods.
    if (r.at >= until || r.at + reach <= from) continue;
    points.push_back(classify(r, tasks, settings));
  }
  std::sort(points.begin(), points.end(), [](const Classified& a, const Classified& b) {
    return a.at != b.at ? a.at < b.at : rank(a.state) < rank(b.state);
  });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const Classified& a, const Classified& b) { return a.at == b.at; }),
               points.end());

  Seconds covered = from;  // everything before this has its span
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& p = points[i];
    Seconds end = p.at + settings.period;
    if (i + 1 < points.size() && points[i + 1].at - p.at <= reach) end = points[i + 1].at;
    Seconds start = std::max(p.at, from);
    end = std::min(end, until);
    if (end <= start) continue;
    append(spans, covered, start, State::no_data, std::nullopt, {});
    append(spans, start, end, p.state, p.task_id, p.program);
    covered = end;
  }
  append(spans, covered, until, State::no_data, std::nullopt, {});
  return spans;
}

Totals totals(const std::vector<Span>& spans) {
  Totals t;
  for (const auto& span : spans) {
    seconds length = span.end - span.start;
    t.states[span.state] += length;
    if (span.state == State::on_task) {
      if (span.task_id) t.tasks[*span.task_id] += length;
      t.longest_focus = std::max(t.longest_focus, length);
    }
    for (const auto& [program, time] : span.programs) t.programs[program] += time;
  }
  return t;
}

namespace {

// The first instant whose local date is `date`. Usually local midnight under
// the offset in force just before or after it; where the clocks jump over
// midnight no instant reads 00:00, and the day starts at the jump.
Seconds day_start(std::chrono::sys_days date, const coach::TimeZone& zone) {
  using std::chrono::days;
  using std::chrono::hours;
  using std::chrono::seconds;
  const Seconds wall{date.time_since_epoch()};
  auto on_or_after = [&](Seconds t) {
    return std::chrono::sys_days{coach::to_local(t, zone).date} >= date;
  };
  const seconds offsets[] = {zone.offset_at(wall - days{1}), zone.offset_at(wall),
                             zone.offset_at(wall + days{1})};
  std::optional<Seconds> best;
  for (auto offset : offsets) {
    const Seconds t = wall - offset;
    if (on_or_after(t) && !on_or_after(t - seconds{1}) && (!best || t < *best)) best = t;
  }
  if (best) return *best;
  // Offsets lie within ±14 h, so the start lies within a day of the wall time.
  Seconds lo = wall - hours{16}, hi = wall + hours{16};
  while (hi - lo > seconds{1}) {
    const Seconds mid = lo + (hi - lo) / 2;
    (on_or_after(mid) ? hi : lo) = mid;
  }
  return hi;
}

}  // namespace

DayBounds day_bounds(std::chrono::year_month_day date, const coach::TimeZone& zone) {
  std::chrono::sys_days day{date};
  return {day_start(day, zone), day_start(day + std::chrono::days{1}, zone)};
}

}  // namespace perlune::activity
