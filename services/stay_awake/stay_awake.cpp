/*
 * Keeps at most one platform hold, in step with a small record of inputs. The setters change that
 * record under the state's mutex, let go of it and then call reconcile, which runs settle directly
 * or wakes the worker thread to run it. Settle compares what the record asks for with the hold
 * that exists, and acquires or drops until the two agree. The enabled flag lives in a settings
 * file that reads as on whenever it cannot be understood.
 */
#include "services/stay_awake/stay_awake.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/json_strict.hpp"
#include "common/logging.hpp"

namespace perlune::stay_awake {

namespace {

std::string show(const std::optional<double>& idle) {
  return idle ? fmt::format("{}", *idle) : std::string("none");
}

}  // namespace

// The limit itself is outside: 2699.9 seconds still holds, 2700.0 does not.
bool wanted(const Inner& inner) {
  // A NaN fails the comparison and therefore never holds.
  return !inner.exited && inner.enabled && inner.sidecar && inner.idle &&
         *inner.idle < kIdleLimitSeconds;
}

StayAwakeState::StayAwakeState(bool enabled, std::shared_ptr<platform::HoldProvider> hold_provider,
                               Calls calls)
    : provider(hold_provider ? std::move(hold_provider) : platform::system_provider()),
      calls_(calls) {
  inner.enabled = enabled;
  // Started last, once the enabled flag is in the record, because work() may run at once.
  if (calls_ == Calls::OnWorker) worker_ = std::thread([this] { work(); });
}

StayAwakeState::~StayAwakeState() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(worker_mutex_);
    stopping_ = true;
  }
  // The join below lets a settle already asked for finish first, so no thread touches the members
  // while they are destroyed.
  worker_cv_.notify_all();
  worker_.join();
}

void StayAwakeState::reconcile() {
  if (calls_ == Calls::OnCaller) {
    settle();
    return;
  }
  {
    std::lock_guard lock(worker_mutex_);
    kicked_ = true;
  }
  worker_cv_.notify_all();
}

void StayAwakeState::work() {
  std::unique_lock lock(worker_mutex_);
  for (;;) {
    // The flag outlives the notification, so a kick sent while settle runs is not lost. Several
    // kicks may merge into one round, which is enough because settle reads the whole record.
    worker_cv_.wait(lock, [&] { return kicked_ || stopping_; });
    // Testing the kick rather than the stop lets a release requested just before destruction still
    // run.
    if (!kicked_) return;  // stopping, with nothing left to do
    // Cleared before unlocking; clearing it after settle would wipe out a kick that came in
    // meanwhile.
    kicked_ = false;
    lock.unlock();
    settle();
    lock.lock();
  }
}

// Decides under the lock and calls the platform without it; the record may
// change during a call, so it is read again afterwards.
void StayAwakeState::settle() {
  auto log = logging::get("stay_awake");
  std::unique_lock lock(mutex);
  if (settling_) {
    again_ = true;  // the running settle reads the record once more
    return;
  }
  settling_ = true;
  for (;;) {
    again_ = false;
    const bool want = wanted(inner);
    if (want && !inner.hold) {
      lock.unlock();
      auto hold = provider->acquire(kReason);
      lock.lock();
      if (!hold) {
        // Tried again at the next input, not in a loop.
        log->warn("could not acquire hold: {}", hold.error());
        // Without a new request during the call this gives up, so a refusing platform is not
        // called in a tight loop.
        if (again_) continue;
        break;
      }
      // Stored even if the record changed during the call; the next pass then sees an unwanted
      // hold and drops it.
      inner.hold = std::move(hold.value());
      log->info("hold acquired");
      continue;
    }
    if (!want && inner.hold) {
      // Taken out of the record, and the message built, while the lock still guards the fields.
      // Destroying the hold is the power call, so that waits for the unlock.
      auto hold = std::move(inner.hold);
      const std::string message =
          inner.exited ? std::string("hold released (app exit)")
                       : fmt::format("hold released (enabled={}, sidecar={}, idle={})",
                                     inner.enabled, inner.sidecar, show(inner.idle));
      lock.unlock();
      hold.reset();
      log->info(message);
      lock.lock();
      continue;
    }
    if (!again_) break;
  }
  settling_ = false;
}

void report_idle(StayAwakeState& state, double seconds) {
  {
    std::lock_guard lock(state.mutex);
    state.inner.sidecar = true;
    state.inner.idle = seconds;
  }
  state.reconcile();
}

void sidecar_stopped(StayAwakeState& state) {
  {
    std::lock_guard lock(state.mutex);
    state.inner.sidecar = false;
    state.inner.idle.reset();
  }
  state.reconcile();
}

void release_all(StayAwakeState& state) {
  {
    std::lock_guard lock(state.mutex);
    // A repeated exit changes nothing and starts no further settle.
    if (state.inner.exited) return;
    state.inner.exited = true;
  }
  state.reconcile();
}

void apply_enabled(StayAwakeState& state, bool enabled) {
  {
    std::lock_guard lock(state.mutex);
    state.inner.enabled = enabled;
  }
  state.reconcile();
}

bool read_enabled(const settings::ConfigDir& dir) {
  if (!dir.ok()) return true;
  auto text = settings::read_text_file(dir.value() / kSettingsFile);
  if (!text.ok()) return true;
  auto doc = parse_strict_object(text.value());
  if (!doc) return true;
  auto it = doc->find("enabled");
  // Anything but a JSON boolean, such as "false" in quotes or 0, counts as on.
  if (it == doc->end() || !it->is_boolean()) return true;
  return it->get<bool>();
}

Result<void> write_enabled(const settings::ConfigDir& dir, bool enabled) {
  return settings::write_text_file(dir, kSettingsFile, nlohmann::json{{"enabled", enabled}}.dump());
}

}  // namespace perlune::stay_awake
