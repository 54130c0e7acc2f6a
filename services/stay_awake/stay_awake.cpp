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

bool wanted(const Inner& inner) {
  // A NaN fails the comparison and therefore never holds.
  return inner.enabled && inner.sidecar && inner.idle && *inner.idle < kIdleLimitSeconds;
}

}  // namespace

StayAwakeState::StayAwakeState(bool enabled, std::shared_ptr<platform::HoldProvider> hold_provider)
    : provider(hold_provider ? std::move(hold_provider) : platform::system_provider()) {
  inner.enabled = enabled;
}

void reconcile(Inner& inner, platform::HoldProvider& provider) {
  auto log = logging::get("stay_awake");
  const bool want = wanted(inner);
  if (want && !inner.hold) {
    auto hold = provider.acquire(kReason);
    if (hold) {
      inner.hold = std::move(hold.value());
      log->info("hold acquired");
    } else {
      log->warn("could not acquire hold: {}", hold.error());
    }
  } else if (!want && inner.hold) {
    inner.hold.reset();
    log->info("hold released (enabled={}, sidecar={}, idle={})", inner.enabled, inner.sidecar,
              show(inner.idle));
  }
}

void report_idle(StayAwakeState& state, double seconds) {
  std::lock_guard lock(state.mutex);
  state.inner.sidecar = true;
  state.inner.idle = seconds;
  reconcile(state.inner, *state.provider);
}

void sidecar_stopped(StayAwakeState& state) {
  std::lock_guard lock(state.mutex);
  state.inner.sidecar = false;
  state.inner.idle.reset();
  reconcile(state.inner, *state.provider);
}

void release_all(StayAwakeState& state) {
  std::lock_guard lock(state.mutex);
  if (state.inner.hold) {
    state.inner.hold.reset();
    logging::get("stay_awake")->info("hold released (app exit)");
  }
}

void apply_enabled(StayAwakeState& state, bool enabled) {
  std::lock_guard lock(state.mutex);
  state.inner.enabled = enabled;
  reconcile(state.inner, *state.provider);
}

bool read_enabled(const settings::ConfigDir& dir) {
  if (!dir.ok()) return true;
  auto text = settings::read_text_file(dir.value() / kSettingsFile);
  if (!text.ok()) return true;
  auto doc = parse_strict_object(text.value());
  if (!doc) return true;
  auto it = doc->find("enabled");
  if (it == doc->end() || !it->is_boolean()) return true;
  return it->get<bool>();
}

Result<void> write_enabled(const settings::ConfigDir& dir, bool enabled) {
  return settings::write_text_file(dir, kSettingsFile, nlohmann::json{{"enabled", enabled}}.dump());
}

}  // namespace perlune::stay_awake
