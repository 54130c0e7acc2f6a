// The supervisor over the running application.
#include "host/app.hpp"
#include "host/sidecar/sidecar.hpp"
#include "services/stay_awake/stay_awake.hpp"
#include "services/watcher_supervisor/supervisor.hpp"

namespace perlune::watcher_supervisor {

void start(host::App app) {
  auto state = app.try_state<WatcherState>();
  if (!state) return;
  Deps deps;
  deps.config_dir = [app] { return app.paths().app_config_dir(); };
  deps.program = host::sidecar::beside_executable(app.paths().executable_dir(), kWatcherName);
  deps.report_idle = [app](double seconds) { stay_awake::report_idle(app, seconds); };
  deps.sidecar_stopped = [app] { stay_awake::sidecar_stopped(app); };
  start_supervise(app.io(), std::move(state), std::move(deps));
}

bool is_running(const host::App& app) {
  auto state = app.try_state<WatcherState>();
  return state && state->is_running();
}

bool is_shutting_down(const host::App& app) {
  auto state = app.try_state<WatcherState>();
  return state && state->is_shutting_down();
}

void request_restart(const host::App& app) {
  if (auto state = app.try_state<WatcherState>()) state->request_restart();
}

void shutdown(const host::App& app) {
  if (auto state = app.try_state<WatcherState>()) state->shutdown();
  stay_awake::release_all(app);
}

}  // namespace perlune::watcher_supervisor
