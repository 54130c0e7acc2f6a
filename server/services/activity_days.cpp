#include "server/services/activity_days.hpp"

#include <algorithm>

#include "server/util/time.hpp"

namespace perlune::server::services {

namespace {

constexpr std::size_t kNudgesLooked = 1000;

activity::Seconds seconds_of(const std::string& iso) {
  auto t = util::parse_iso(iso);
  return std::chrono::floor<std::chrono::seconds>(t.value_or(util::Clock::time_point{}));
}

}  // namespace

std::vector<activity::WorkTask> work_tasks(const std::vector<store::Task>& tasks) {
  std::vector<const store::Task*> open;
  for (const auto& t : tasks) {
    if (t.status == "in_progress" || t.status == "done") open.push_back(&t);
  }
  std::sort(open.begin(), open.end(), [](const store::Task* a, const store::Task* b) {
    return a->updated_at > b->updated_at;
  });
  std::vector<activity::WorkTask> out;
  for (const auto* t : open) {
    activity::WorkTask w{t->id, t->title, std::nullopt};
    if (t->status == "done") w.until = seconds_of(t->updated_at);
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<privacy::Rule> rules_in_force(store::Store& store, const std::string& user_id) {
  std::vector<privacy::Rule> out;
  for (const auto& r : store.privacy_rules(user_id)) {
    out.push_back(
        {r.program, r.title, privacy::parse_action(r.action).value_or(privacy::Action::exclude)});
  }
  return out.empty() ? privacy::default_rules() : out;
}

std::vector<activity::Reading> stored_readings(store::Store& store, const std::string& user_id,
                                               const std::vector<privacy::Rule>& rules,
                                               activity::Seconds from, activity::Seconds until) {
  auto stored = store.activity_between(user_id, util::iso(from - 2 * kActivitySettings.period),
                                       util::iso(until));
  privacy::apply_rules(rules, stored, [](store::ActivityReading& r) {
    r.process_name.clear();
    r.window_title.clear();
  });
  std::vector<activity::Reading> out;
  out.reserve(stored.size());
  for (const auto& r : stored) {
    out.push_back(
        {seconds_of(r.recorded_at), r.process_name, r.window_title, r.idle_seconds, r.is_locked});
  }
  return out;
}

coach::DayFacts day_facts(const std::vector<store::Task>& tasks,
                          const std::vector<activity::Reading>& readings,
                          const std::vector<store::Nudge>& nudges, bool monitoring,
                          activity::Seconds now, const coach::TimeZone& zone) {
  using std::chrono::days;
  using std::chrono::sys_days;
  coach::DayFacts facts;
  facts.monitoring = monitoring;
  const sys_days today{coach::to_local(now, zone).date};
  const sys_days first = today - days{kActivityDaysKept - 1};

  std::vector<std::pair<activity::Seconds, const store::Task*>> done;
  for (const auto& t : tasks) {
    if (t.status != "done") continue;
    auto at = seconds_of(t.updated_at);
    auto local = coach::to_local(at, zone);
    if (at > now || sys_days{local.date} < first) continue;
    done.emplace_back(at, &t);
  }
  std::stable_sort(done.begin(), done.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [at, t] : done) {
    auto local = coach::to_local(at, zone);
    facts.finished.push_back({t->id, t->title, local.date, local.time_of_day});
  }
  if (!monitoring) return facts;

  const auto work = work_tasks(tasks);
  for (sys_days day = first; day <= today; day += days{1}) {
    auto bounds = activity::day_bounds(coach::Date{day}, zone);
    auto until = std::max(bounds.start, std::min(bounds.end, now));
    auto spans = activity::merge_spans(readings, work, bounds.start, until, kActivitySettings);
    auto totals = activity::totals(spans);
    coach::DayTotals d;
    d.date = coach::Date{day};
    auto state = [&totals](activity::State s) {
      auto it = totals.states.find(s);
      return it == totals.states.end() ? std::chrono::seconds{0} : it->second;
    };
    d.on_task = state(activity::State::on_task);
    d.other_work = state(activity::State::other_work);
    d.kept_private = state(activity::State::excluded);
    // An excluded reading has no program; one without a name has nothing to say.
    for (const auto& [program, time] : totals.programs) {
      if (!program.empty()) d.programs[program] = time;
    }
    d.tasks = totals.tasks;
    d.longest_focus = totals.longest_focus;
    for (const auto& span : spans) {
      if (span.state == activity::State::on_task && span.end - span.start == totals.longest_focus) {
        d.longest_focus_task = span.task_id;
        break;
      }
    }
    for (const auto& n : nudges) {
      auto at = seconds_of(n.created_at);
      if (n.kind != "reminder" && at >= bounds.start && at < bounds.end) ++d.nudges;
    }
    facts.days.push_back(std::move(d));
  }
  return facts;
}

coach::DayFacts day_facts(Services& s, const std::string& user_id, activity::Seconds now,
                          const coach::TimeZone& zone) {
  bool monitoring = monitoring_active(s.store.consent(user_id), s.config.consent_version);
  auto tasks = s.store.tasks(user_id);
  std::vector<activity::Reading> readings;
  std::vector<store::Nudge> nudges;
  if (monitoring) {
    const auto today = coach::to_local(now, zone).date;
    const auto from = activity::day_bounds(
        coach::Date{std::chrono::sys_days{today} - std::chrono::days{kActivityDaysKept - 1}}, zone);
    readings = stored_readings(s.store, user_id, rules_in_force(s.store, user_id), from.start, now);
    nudges = s.store.nudges(user_id, kNudgesLooked);
  }
  return day_facts(tasks, readings, nudges, monitoring, now, zone);
}

}  // namespace perlune::server::services
