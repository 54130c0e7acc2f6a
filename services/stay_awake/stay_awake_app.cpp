// The stay-awake operations over the running application.
#include "host/app.hpp"
#include "services/stay_awake/stay_awake.hpp"

namespace perlune::stay_awake {

Result<std::filesystem::path> settings_path(const host::App& app) {
  auto dir = app.paths().app_config_dir();
  if (!dir) return fail(dir.error());
  return dir.value() / kSettingsFile;
}

// The directory result is passed on unchecked; if it holds an error, the other overload answers
// true.
bool read_enabled(const host::App& app) { return read_enabled(app.paths().app_config_dir()); }

// A registered state answers from its live record; the file is read only when there is none.
bool is_enabled(const host::App& app) {
  if (auto state = app.try_state<StayAwakeState>()) {
    std::lock_guard lock(state->mutex);
    return state->inner.enabled;
  }
  return read_enabled(app);
}

Result<void> set_enabled(const host::App& app, bool enabled) {
  // The file comes first: if writing fails, the running state keeps its old choice and the caller
  // gets the error.
  if (auto written = write_enabled(app.paths().app_config_dir(), enabled); !written) return written;
  if (auto state = app.try_state<StayAwakeState>()) apply_enabled(*state, enabled);
  return {};
}

void report_idle(const host::App& app, double seconds) {
  // The dereferenced state selects the overload taking a StayAwakeState, so this does not call
  // itself.
  if (auto state = app.try_state<StayAwakeState>()) report_idle(*state, seconds);
}

void sidecar_stopped(const host::App& app) {
  if (auto state = app.try_state<StayAwakeState>()) sidecar_stopped(*state);
}

void release_all(const host::App& app) {
  if (auto state = app.try_state<StayAwakeState>()) release_all(*state);
}

}  // namespace perlune::stay_awake
