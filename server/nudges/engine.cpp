#include "server/nudges/engine.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "server/coach/matching.hpp"
#include "server/coach/text.hpp"

namespace perlune::nudges {
namespace {

using coach::bold;
using std::chrono::duration_cast;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

long whole_minutes(std::chrono::seconds d) { return duration_cast<minutes>(d).count(); }

// Everything the rules read, worked out once.
struct View {
  const Situation& s;
  const Thresholds& t;
  const TaskInfo* current = nullptr;  // task in progress (latest change)

  bool active(const Reading& r) const { return activity::present(r, t.activity); }

  // The app's own window says nothing about the work.
  static bool neutral(const Reading& r) {
    std::string p = lower(r.process);
    if (p.ends_with(".exe")) p.resize(p.size() - 4);
    return p == "perlune" || p == "quellmark" || r.title == "Perlune";
  }

  double score(const TaskInfo& task, const Reading& r) const {
    return coach::words_found(task.title, r.title + " " + r.process);
  }

  bool related(const TaskInfo& task, const Reading& r) const {
    return activity::names_task(task.title, r, t.activity);
  }

  // Another open task the window names better than the current one.
  const TaskInfo* other_task(const Reading& r) const {
    const TaskInfo* best = nullptr;
    double best_score = t.side_task_score;
    for (const auto& task : s.tasks) {
      if (&task == current || (task.status != "pending" && task.status != "blocked")) continue;
      double sc = score(task, r);
      if (sc >= best_score) {
        best = &task;
        best_score = sc;
      }
    }
    if (best != nullptr && current != nullptr && score(*current, r) >= best_score) return nullptr;
    return best;
  }

  const Reading* newest() const { return s.readings.empty() ? nullptr : &s.readings.back(); }

  bool watcher_live() const {
    const Reading* n = newest();
    return n != nullptr && s.now - n->at <= t.fresh_reading;
  }

  // Start of the newest run of readings that all satisfy pred, or nullopt
  // when the newest reading does not.
  template <class Pred>
  std::optional<Seconds> run_start(Pred pred) const {
    std::optional<Seconds> start;
    for (auto it = s.readings.rbegin(); it != s.readings.rend(); ++it) {
      // A pause in the watcher's reports also ends a run.
      if (!pred(*it) || (start && *start - it->at > t.fresh_reading)) break;
      start = it->at;
    }
    return start;
  }

  std::optional<Seconds> last_nudge(const std::string& kind,
                                    const std::optional<std::string>& task_id = {}) const {
    std::optional<Seconds> last;
    for (const auto& n : s.nudges) {
      if (n.kind != kind || (task_id && n.task_id != task_id)) continue;
      if (!last || n.at > *last) last = n.at;
    }
    return last;
  }

  bool raised_since(const std::string& kind, Seconds since) const {
    auto last = last_nudge(kind);
    return last && *last >= since;
  }
};

using Check = std::optional<Draft> (*)(const View&);

std::optional<Draft> side_task(const View& v) {
  if (v.current == nullptr || !v.watcher_live()) return std::nullopt;
  const Reading& n = *v.newest();
  if (!v.active(n)) return std::nullopt;
  const TaskInfo* other = v.other_task(n);
  if (other == nullptr) return std::nullopt;
  auto start =
      v.run_start([&](const Reading& r) { return v.active(r) && v.other_task(r) == other; });
  if (!start || v.s.now - *start < v.t.side_task_after) return std::nullopt;
  auto last = v.last_nudge("side_task", other->id);
  if (last && v.s.now - *last < v.t.side_task_repeat) return std::nullopt;
  return Draft{
      "side_task",
      "Looks like you're working on " + bold(other->title) + ". Want me to move it to In Progress?",
      other->id};
}

std::optional<Draft> distraction_alert(const View& v) {
  if (v.current == nullptr || !v.watcher_live()) return std::nullopt;
  auto start = v.run_start([&](const Reading& r) {
    // A call or a slide show is not a drift, so it does not start one.
    return v.active(r) && !View::neutral(r) && busy_with(r) == nullptr &&
           !v.related(*v.current, r) && v.other_task(r) == nullptr;
  });
  if (!start || v.s.now - *start < v.t.distraction_after) return std::nullopt;
  if (v.raised_since("distraction_alert", *start)) return std::nullopt;
  std::string where = v.newest()->process.empty() ? "other windows" : v.newest()->process;
  return Draft{"distraction_alert",
               "You've spent the last " + std::to_string(whole_minutes(v.s.now - *start)) +
                   " minutes in " + where + ", away from " + bold(v.current->title) +
                   ". Ready to get back to it?",
               v.current->id};
}

std::optional<Draft> back_on_track(const View& v) {
  if (v.current == nullptr || !v.watcher_live() || v.s.readings.size() < 2) return std::nullopt;
  const PastNudge* last = nullptr;
  for (const auto& n : v.s.nudges) {
    if (last == nullptr || n.at > last->at) last = &n;
  }
  if (last == nullptr || (last->kind != "distraction_alert" && last->kind != "scattered_focus") ||
      v.s.now - last->at > v.t.back_on_track_within) {
    return std::nullopt;
  }
  // The two newest readings, both on the task and both after the nudge.
  const auto& a = v.s.readings[v.s.readings.size() - 2];
  const auto& b = v.s.readings.back();
  if (a.at < last->at || !v.active(a) || !v.active(b) || !v.related(*v.current, a) ||
      !v.related(*v.current, b)) {
    return std::nullopt;
  }
  return Draft{"back_on_track", "Back on " + bold(v.current->title) + " — nice. Keep that going!",
               v.current->id};
}

std::optional<Draft> welcome_back(const View& v) {
  if (!v.watcher_live()) return std::nullopt;
  const auto& rs = v.s.readings;
  // The newest return: an active reading after an inactive one or a long gap.
  for (std::size_t k = rs.size(); k-- > 1;) {
    const Reading& r = rs[k];
    const Reading& before = rs[k - 1];
    if (!v.active(r)) continue;
    bool gap = r.at - before.at >= v.t.away_for;
    if (v.active(before) && !gap) continue;
    if (v.s.now - r.at > v.t.welcome_within) return std::nullopt;
    // How long the spell lasted: since the last active reading before it.
    std::optional<Seconds> last_active;
    for (std::size_t j = k; j-- > 0;) {
      if (v.active(rs[j])) {
        last_active = rs[j].at;
        break;
      }
    }
    std::chrono::seconds spell =
        last_active
            ? r.at - *last_active
            : (r.at - before.at) + std::chrono::seconds{static_cast<long>(before.idle_seconds)};
    if (spell < v.t.away_for) return std::nullopt;
    if (v.raised_since("welcome_back", r.at - spell)) return std::nullopt;
    std::string body = "Welcome back!";
    if (v.current != nullptr) {
      body += " You were on " + bold(v.current->title) + " — ready to pick it up again?";
    } else {
      body += " What would you like to work on now?";
    }
    return Draft{"welcome_back", body, v.current ? std::optional(v.current->id) : std::nullopt};
  }
  return std::nullopt;
}

std::optional<Draft> idle_reminder(const View& v) {
  if (v.current == nullptr || !v.watcher_live()) return std::nullopt;
  const Reading& n = *v.newest();
  if (v.active(n)) return std::nullopt;
  std::chrono::seconds spell{static_cast<long>(n.idle_seconds)};
  if (n.locked) {
    auto start = v.run_start([&](const Reading& r) { return !v.active(r); });
    spell = std::max(spell, std::chrono::seconds{v.s.now - *start});
  }
  if (spell < v.t.idle_after) return std::nullopt;
  if (v.raised_since("idle_reminder", v.s.now - spell)) return std::nullopt;
  return Draft{"idle_reminder",
               "You've been away for " + std::to_string(whole_minutes(spell)) + " minutes. " +
                   bold(v.current->title) +
                   " is still in progress — come back to it when you're "
                   "ready.",
               v.current->id};
}

std::optional<Draft> next_task(const View& v) {
  if (v.current != nullptr) return std::nullopt;
  const TaskInfo* finished = nullptr;
  for (const auto& task : v.s.tasks) {
    if (task.status == "done" && task.updated_at <= v.s.now &&
        v.s.now - task.updated_at <= v.t.next_task_within &&
        (finished == nullptr || task.updated_at > finished->updated_at)) {
      finished = &task;
    }
  }
  if (finished == nullptr || v.raised_since("next_task", finished->updated_at)) return std::nullopt;
  const TaskInfo* next = nullptr;
  for (const auto& task : v.s.tasks) {
    if (task.status == "pending") {
      next = &task;
      break;
    }
  }
  if (next == nullptr) return std::nullopt;
  return Draft{"next_task",
               "Nice work finishing " + bold(finished->title) + "! Next up could be " +
                   bold(next->title) + " — want to start it?",
               next->id};
}

std::optional<Draft> scattered_focus(const View& v) {
  if (!v.watcher_live()) return std::nullopt;
  Seconds from = v.s.now - v.t.scattered_window;
  int switches = 0;
  std::set<std::pair<std::string, std::string>> windows;
  const Reading* prev = nullptr;
  for (const auto& r : v.s.readings) {
    if (r.at < from || !v.active(r) || View::neutral(r)) continue;
    windows.emplace(r.process, r.title);
    if (prev != nullptr && (prev->process != r.process || prev->title != r.title)) ++switches;
    prev = &r;
  }
  if (switches < v.t.scattered_switches ||
      static_cast<int>(windows.size()) < v.t.scattered_distinct) {
    return std::nullopt;
  }
  if (v.raised_since("scattered_focus", from)) return std::nullopt;
  std::string body = "You've switched windows " + std::to_string(switches) + " times in the last " +
                     std::to_string(v.t.scattered_window.count()) + " minutes.";
  body += v.current != nullptr ? " Pick one thing — " + bold(v.current->title) + "?"
                               : " Pick one thing and stay with it for a while.";
  return Draft{"scattered_focus", body, v.current ? std::optional(v.current->id) : std::nullopt};
}

// Only time the day view calls on_task counts: the same spans, so a focus
// nudge never claims minutes the picture shows as elsewhere.
std::optional<Draft> focus_encouragement(const View& v) {
  if (v.current == nullptr || !v.watcher_live()) return std::nullopt;
  const Reading& newest = *v.newest();
  std::vector<activity::WorkTask> task = {{v.current->id, v.current->title, {}}};
  auto spans = activity::merge_spans(v.s.readings, task, v.s.readings.front().at,
                                     newest.at + v.t.activity.period, v.t.activity);
  std::optional<Seconds> start;
  if (!spans.empty() && spans.back().state == activity::State::on_task) {
    start = spans.back().start;
  }
  if (!start || v.s.now - *start < v.t.focus_after) return std::nullopt;
  if (v.raised_since("focus_encouragement", v.s.now - v.t.focus_after + std::chrono::seconds{1})) {
    return std::nullopt;
  }
  return Draft{"focus_encouragement",
               std::to_string(whole_minutes(v.s.now - *start)) + " minutes on " +
                   bold(v.current->title) + " — you're in flow. Remember to stretch.",
               v.current->id};
}

std::optional<Draft> midday_check(const View& v) {
  if (v.s.local_time_of_day < v.t.midday_from || v.s.local_time_of_day >= v.t.midday_until) {
    return std::nullopt;
  }
  if (v.raised_since("midday_check", v.s.local_midnight)) return std::nullopt;
  int open = 0;
  for (const auto& task : v.s.tasks) {
    if (task.status == "pending" || task.status == "in_progress" || task.status == "blocked")
      ++open;
  }
  std::string body = "It's midday — how is it going?";
  if (v.current != nullptr) {
    body += " You're on " + bold(v.current->title) + ".";
  } else if (open > 0) {
    body += " You have " + std::to_string(open) + (open == 1 ? " open task." : " open tasks.");
  } else {
    body += " What's the one thing you want done by the end of the day?";
  }
  return Draft{"midday_check", body, std::nullopt};
}

// The rules, most urgent first; the first that fires is raised.
struct Rule {
  const char* kind;
  bool from_activity;  // needs the watcher's readings, so consent
  Check check;
};

constexpr std::array<Rule, 9> kRules = {{
    {"side_task", true, side_task},
    {"distraction_alert", true, distraction_alert},
    {"back_on_track", true, back_on_track},
    {"welcome_back", true, welcome_back},
    {"idle_reminder", true, idle_reminder},
    {"next_task", false, next_task},
    {"scattered_focus", true, scattered_focus},
    {"focus_encouragement", true, focus_encouragement},
    {"midday_check", false, midday_check},
}};

}  // namespace

std::optional<Draft> evaluate(const Situation& s, const Thresholds& t) {
  if (s.snoozed_until && *s.snoozed_until > s.now) return std::nullopt;
  if (s.quiet_hours && in_quiet_hours(*s.quiet_hours, s.local_time_of_day)) return std::nullopt;
  // A call or a slide show in front is never interrupted.
  if (!s.readings.empty() && s.now - s.readings.back().at <= t.fresh_reading &&
      busy_with(s.readings.back()) != nullptr) {
    return std::nullopt;
  }
  int last_hour = 0;
  for (const auto& n : s.nudges) {
    if (n.at > s.now) continue;
    if (s.now - n.at < t.min_gap) return std::nullopt;
    if (s.now - n.at < std::chrono::hours{1}) ++last_hour;
  }
  if (last_hour >= t.hourly_cap) return std::nullopt;

  View v{s, t};
  for (const auto& task : s.tasks) {
    if (task.status == "in_progress" &&
        (v.current == nullptr || task.updated_at > v.current->updated_at)) {
      v.current = &task;
    }
  }
  for (const auto& rule : kRules) {
    if (rule.from_activity && !s.consent) continue;
    if (auto d = rule.check(v)) return d;
  }
  return std::nullopt;
}

std::string conversation_text(const Draft& d) {
  return "[Nudge \xE2\x80\x94 " + d.kind + "] " + d.body;
}

}  // namespace perlune::nudges
