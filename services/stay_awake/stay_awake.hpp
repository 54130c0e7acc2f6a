#pragma once
// Keeps the computer from idle sleep while the watcher runs and the user has
// been near in the last 45 minutes, unless the user switched it off.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "services/stay_awake/platform/hold.hpp"
#include "shell/settings/settings.hpp"

namespace perlune::host {
class App;
}

namespace perlune::stay_awake {

inline constexpr const char* kSettingsFile = "stay_awake.json";
inline constexpr const char* kReason = "Perlune is listening for nudges";
inline constexpr double kIdleLimitSeconds = 2700.0;

struct Inner {
  std::optional<double> idle;  // seconds since the last input, while a watcher reports
  std::unique_ptr<platform::Hold> hold;
  bool enabled = true;
  bool sidecar = false;
};

class StayAwakeState {
 public:
  explicit StayAwakeState(bool enabled, std::shared_ptr<platform::HoldProvider> provider = nullptr);

  std::mutex mutex;  // held while a hold begins or ends
  Inner inner;       // guarded by mutex
  std::shared_ptr<platform::HoldProvider> provider;
};

// Takes or drops the hold to match the record; call with the lock held.
void reconcile(Inner& inner, platform::HoldProvider& provider);

// Over a state value directly.
void report_idle(StayAwakeState& state, double seconds);
void sidecar_stopped(StayAwakeState& state);
void release_all(StayAwakeState& state);
void apply_enabled(StayAwakeState& state, bool enabled);

// The settings file, given the configuration directory.
bool read_enabled(const settings::ConfigDir& dir);
Result<void> write_enabled(const settings::ConfigDir& dir, bool enabled);

// Over the application; each does nothing (or reads the file) when the
// state is not registered.
Result<std::filesystem::path> settings_path(const host::App& app);
bool read_enabled(const host::App& app);
bool is_enabled(const host::App& app);
Result<void> set_enabled(const host::App& app, bool enabled);
void report_idle(const host::App& app, double seconds);
void sidecar_stopped(const host::App& app);
void release_all(const host::App& app);

}  // namespace perlune::stay_awake
