#pragma once
// Decides when the watcher sidecar runs, starts it with the server address
// and the user's refresh token, reads its idle reports, restarts it with a
// growing back-off and kills it at exit. The only place that starts or
// stops the watcher.
#include <memory>
#include <mutex>

namespace perlune::host {
class App;
namespace sidecar {
class Child;
}
}  // namespace perlune::host

namespace perlune::watcher_supervisor {

inline constexpr const char* kParentPidVariable = "PERLUNE_PARENT_PID";
inline constexpr const char* kWatcherName = "watcher";

class Signals;

class WatcherState {
 public:
  WatcherState();
  ~WatcherState();
  WatcherState(const WatcherState&) = delete;
  WatcherState& operator=(const WatcherState&) = delete;

  bool is_running() const;
  bool is_shutting_down() const;
  // Wakes the supervisor: it stops the watcher it runs and decides afresh.
  void request_restart();
  // Marks shutdown, kills the watcher if one runs and wakes the supervisor.
  void shutdown();

  // For the supervisor task.
  void set_child(std::unique_ptr<host::sidecar::Child> child);
  std::unique_ptr<host::sidecar::Child> take_child();
  Signals& signals() const { return *signals_; }

 private:
  mutable std::mutex child_mutex_;
  std::unique_ptr<host::sidecar::Child> child_;
  mutable std::mutex flag_mutex_;
  bool shutting_down_ = false;
  std::shared_ptr<Signals> signals_;
};

// Starts the supervision task on the application's runtime; call once, after
// WatcherState and StayAwakeState are registered.
void start(host::App app);
bool is_running(const host::App& app);
bool is_shutting_down(const host::App& app);
// Does nothing when WatcherState is not registered.
void request_restart(const host::App& app);
// Stops the supervisor and the watcher, then releases the stay-awake hold.
void shutdown(const host::App& app);

}  // namespace perlune::watcher_supervisor
