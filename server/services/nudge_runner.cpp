#include "server/services/nudge_runner.hpp"

#include <algorithm>
#include <chrono>

#include "common/logging.hpp"
#include "server/nudges/engine.hpp"
#include "server/util/time.hpp"

namespace perlune::server::services {

namespace {

constexpr std::size_t kReadingsLooked = 400;  // over three hours at one per 30 s
constexpr std::size_t kNudgesLooked = 60;
// A claimed user is due again after this; a little under a minute, so a tick
// that comes early still finds the user due.
constexpr auto kRunEvery = std::chrono::seconds(55);
// Bounds one tick, so a store that keeps failing cannot hold the scheduler.
constexpr int kMaxRunsPerTick = 100000;

using Seconds = std::chrono::sys_seconds;

std::optional<Seconds> when(const std::string& iso) {
  auto t = util::parse_iso(iso);
  if (!t) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(*t);
}

bool consents(Services& s, const std::string& user_id) {
  return monitoring_active(s.store.consent(user_id), s.config.consent_version);
}

}  // namespace

NudgeRunner::NudgeRunner(Services& s, Conversation& conversation, std::function<void()> raised)
    : s_(s), conversation_(conversation), raised_(std::move(raised)) {}

void NudgeRunner::remember(const std::string& user_id) {
  {
    std::lock_guard lock(users_mutex_);
    if (!users_.insert(user_id).second) return;
  }
  s_.store.watch_nudges(user_id, util::iso_now());
}

void NudgeRunner::run_for(const std::string& user_id) {
  std::lock_guard lock(run_mutex_);
  // The user stays held until the nudge is stored: a run of the same user on
  // another instance waits, then sees this nudge, and the gap rule keeps it
  // from raising a second.
  s_.store.in_transaction([&] {
    if (s_.store.lock_nudge_run(user_id, util::iso_now())) raise_for(user_id);
  });
}

void NudgeRunner::raise_for(const std::string& user_id) {
  nudges::Situation sit;
  sit.now = std::chrono::floor<std::chrono::seconds>(util::Clock::now());
  auto local_now = sit.now + conversation_.zone().offset_at(sit.now);
  auto since_midnight = local_now - std::chrono::floor<std::chrono::days>(local_now);
  sit.local_time_of_day = std::chrono::floor<std::chrono::minutes>(since_midnight);
  sit.local_midnight = sit.now - since_midnight;
  sit.consent = consents(s_, user_id);
  if (auto until = s_.store.snoozed_until(user_id)) sit.snoozed_until = when(*until);
  if (auto quiet = s_.store.quiet_hours(user_id)) {
    sit.quiet_hours = nudges::QuietHours{std::chrono::minutes{quiet->start_minute},
                                         std::chrono::minutes{quiet->end_minute}};
  }
  for (const auto& t : s_.store.tasks(user_id)) {
    sit.tasks.push_back({t.id, t.title, t.status, when(t.updated_at).value_or(Seconds{})});
  }
  if (sit.consent) {
    auto readings = s_.store.recent_activity(user_id, kReadingsLooked);
    for (auto it = readings.rbegin(); it != readings.rend(); ++it) {
      auto at = when(it->recorded_at);
      if (!at || *at > sit.now) continue;
      sit.readings.push_back(
          {*at, it->process_name, it->window_title, it->idle_seconds, it->is_locked});
    }
    std::stable_sort(sit.readings.begin(), sit.readings.end(),
                     [](const auto& a, const auto& b) { return a.at < b.at; });
  }
  for (const auto& n : s_.store.nudges(user_id, kNudgesLooked)) {
    if (auto at = when(n.created_at)) sit.nudges.push_back({n.kind, *at, n.task_id});
  }
  auto draft = nudges::evaluate(sit);
  if (!draft) return;
  s_.store.add_nudge(user_id, draft->kind, draft->body, draft->task_id);
  s_.store.add_nudge_message(user_id, nudges::conversation_text(*draft), draft->kind);
  if (raised_) raised_();
}

void NudgeRunner::tick() {
  // One claimed user per transaction: the claim holds until that user's
  // nudge is stored, and other instances skip the user meanwhile.
  for (int i = 0; i < kMaxRunsPerTick; ++i) {
    bool claimed = false;
    try {
      std::lock_guard lock(run_mutex_);
      s_.store.in_transaction([&] {
        const auto now = util::Clock::now();
        auto user_id = s_.store.claim_nudge_run(util::iso(now), util::iso(now + kRunEvery));
        if (!user_id) return;
        claimed = true;
        if (consents(s_, *user_id)) raise_for(*user_id);
      });
    } catch (const std::exception& e) {
      logging::get("perlune::server::nudges")->warn("nudge run failed: {}", e.what());
      return;
    }
    if (!claimed) return;
  }
}

void NudgeRunner::readings_arrived(const std::string& user_id) {
  remember(user_id);
  try {
    run_for(user_id);
  } catch (const std::exception& e) {
    // The readings are stored; a failed nudge run must not fail the upload.
    logging::get("perlune::server::nudges")->warn("nudge run failed: {}", e.what());
  }
}

}  // namespace perlune::server::services
