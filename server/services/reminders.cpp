/*
 * Turns due task reminders into nudges and matching chat messages, in bounded batches. Each batch
 * is one store transaction: it claims due rows, asks whether their user's reminders must wait,
 * then either records until when a row is held or marks it raised and stores both records. The
 * hold decision is cached for the whole run, so a user's rows in different batches get the same
 * answer. The callback fires at most once, after the last transaction.
 */
#include "server/services/reminders.hpp"

#include <map>
#include <optional>

#include "common/logging.hpp"
#include "server/nudges/reminders.hpp"
#include "server/services/services.hpp"

namespace perlune::server::services {

namespace {

using Seconds = std::chrono::sys_seconds;

}  // namespace

ReminderRunner::ReminderRunner(store::Store& store, std::int64_t consent_version,
                               std::shared_ptr<const coach::TimeZone> zone,
                               std::function<void()> raised)
    : store_(store),
      consent_version_(consent_version),
      zone_(std::move(zone)),
      raised_(std::move(raised)) {}

std::size_t ReminderRunner::run(util::Clock::time_point now) {
  const Seconds at = std::chrono::floor<std::chrono::seconds>(now);
  const auto local = coach::to_local(at, *zone_);
  // Whether each user's reminders wait just now, worked out once per run.
  std::map<std::string, std::optional<Seconds>> holds;
  auto held_until = [&](const std::string& user_id) {
    auto found = holds.find(user_id);
    // An entry holding nullopt means "not held", so the iterator is tested, not the value.
    if (found != holds.end()) return found->second;
    nudges::ReminderMoment m;
    m.now = at;
    m.local_time_of_day = local.time_of_day;
    m.through_quiet = store_.reminders_in_quiet_hours(user_id);
    if (!m.through_quiet) {
      if (auto q = store_.quiet_hours(user_id)) {
        m.quiet_hours = nudges::QuietHours{std::chrono::minutes{q->start_minute},
                                           std::chrono::minutes{q->end_minute}};
      }
      // What is in front is read only with consent; reminders need none.
      if (monitoring_active(store_.consent(user_id), consent_version_)) {
        auto newest = store_.recent_activity(user_id, 1);
        // With no activity, or a time that does not parse, m.newest stays unset.
        auto read_at = newest.empty() ? std::nullopt : util::parse_iso(newest[0].recorded_at);
        if (read_at) {
          const auto& r = newest[0];
          m.newest = nudges::Reading{std::chrono::floor<std::chrono::seconds>(*read_at),
                                     r.process_name, r.window_title, r.idle_seconds, r.is_locked};
        }
      }
    }
    return holds[user_id] = nudges::reminder_held_until(m);
  };

  std::size_t raised = 0;
  for (int claim = 0; claim < kClaimsPerRun; ++claim) {
    std::size_t seen = 0;
    std::size_t raised_here = 0;
    // Claimed, raised and marked in one transaction: another instance skips
    // these tasks meanwhile and finds them marked afterwards.
    store_.in_transaction([&] {
      // Reset inside the body, so that running it again for the same claim could not count a
      // reminder twice.
      raised_here = 0;
      auto due = store_.claim_reminders(util::iso(now), util::iso(now - kReminderCatchUp),
                                        kRemindersPerClaim);
      seen = due.size();
      for (const auto& r : due) {
        if (auto until = held_until(r.user_id)) {
          store_.hold_reminder(r.task_id, util::iso(*until));
          continue;
        }
        // Marks the claimed time along with the task, so a new time set later can be raised again.
        store_.mark_reminder_raised(r.task_id, r.remind_at);
        auto draft = nudges::reminder_draft(r.task_id, r.title);
        store_.add_nudge(r.user_id, draft.kind, draft.body, draft.task_id);
        store_.add_nudge_message(r.user_id, nudges::conversation_text(draft), draft.kind);
        ++raised_here;
      }
    });
    raised += raised_here;
    // A short batch ends the run: 157 due rows give 50, 50, 50 and 7. Held rows count as seen too,
    // so a full batch that raised nothing still leads to another claim.
    if (seen < kRemindersPerClaim) break;
  }
  if (raised > 0 && raised_) raised_();
  return raised;
}

void ReminderRunner::tick() {
  try {
    run(util::Clock::now());
  } catch (const std::exception& e) {
    logging::get("perlune::server::nudges")->warn("reminder run failed: {}", e.what());
  }
}

}  // namespace perlune::server::services
