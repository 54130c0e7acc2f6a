#pragma once
// Raises the reminders users asked for, at their minute: a nudge of kind
// "reminder" naming the task, once per reminder time, across all instances
// on one database.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "server/coach/zone.hpp"
#include "server/store/store.hpp"
#include "server/util/time.hpp"

namespace perlune::server::services {

// A reminder missed for longer than this (the server was down) is not raised.
constexpr auto kReminderCatchUp = std::chrono::hours(1);
// Reminders looked at per transaction, and transactions per run: a run's work
// is bounded however many are due; the rest wait for the next run.
constexpr std::size_t kRemindersPerClaim = 50;
constexpr int kClaimsPerRun = 20;

class ReminderRunner {
 public:
  // `raised` is told of every reminder stored, so that its voice can be ready.
  ReminderRunner(store::Store& store, std::int64_t consent_version,
                 std::shared_ptr<const coach::TimeZone> zone, std::function<void()> raised = {});
  // Raises what is due at now; how many reminders were raised.
  std::size_t run(util::Clock::time_point now);
  // run(now) for the scheduler: failures are logged, not thrown.
  void tick();

 private:
  store::Store& store_;
  std::int64_t consent_version_;
  std::shared_ptr<const coach::TimeZone> zone_;
  std::function<void()> raised_;
};

}  // namespace perlune::server::services
