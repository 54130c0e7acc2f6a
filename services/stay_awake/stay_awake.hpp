#pragma once
// Keeps the computer from idle sleep while the watcher runs and the user has
// been near in the last 45 minutes, unless the user switched it off.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/result.hpp"
#include "desktop/settings/settings.hpp"
#include "services/stay_awake/platform/hold.hpp"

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
  bool exited = false;  // released for the application's exit: never held again
};

// Whether the record asks for a hold.
bool wanted(const Inner& inner);

class StayAwakeState {
 public:
  // Where the power calls run: on a worker thread of the state's own, so a
  // slow bus holds up neither the window nor anyone waiting for the lock;
  // or on the caller's thread (tests that want each step done on return).
  enum class Calls { OnWorker, OnCaller };

  explicit StayAwakeState(bool enabled, std::shared_ptr<platform::HoldProvider> provider = nullptr,
                          Calls calls = Calls::OnWorker);
  // Finishes the power calls still due (the exit release among them).
  ~StayAwakeState();
  StayAwakeState(const StayAwakeState&) = delete;
  StayAwakeState& operator=(const StayAwakeState&) = delete;

  std::mutex mutex;  // guards the record; never held across a power call
  Inner inner;       // guarded by mutex
  std::shared_ptr<platform::HoldProvider> provider;

  // Brings the hold in line with the record, where the power calls run.
  // Call without the lock.
  void reconcile();

 private:
  void settle();
  void work();

  const Calls calls_;
  // Set while one settle runs, so two never take a hold each.
  bool settling_ = false;  // guarded by mutex
  bool again_ = false;     // guarded by mutex: the record changed during a settle
  std::mutex worker_mutex_;
  std::condition_variable worker_cv_;
  bool kicked_ = false;    // guarded by worker_mutex_
  bool stopping_ = false;  // guarded by worker_mutex_
  std::thread worker_;
};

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
