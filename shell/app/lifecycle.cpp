#include "shell/app/lifecycle.hpp"

#include <memory>

#include "common/logging.hpp"
#include "desktop/config/app_config.hpp"
#include "services/stay_awake/stay_awake.hpp"
#include "services/updates/updates.hpp"
#include "services/watcher_supervisor/watcher_supervisor.hpp"
#include "services/window_names/window_names.hpp"

namespace perlune::app {

Lifecycle make_lifecycle(ServiceHooks hooks) {
  auto h = std::make_shared<ServiceHooks>(std::move(hooks));
  Lifecycle l;
  l.setup = [h](const host::App& app) { h->register_states_and_start(app); };
  l.on_event = [h](const host::App& app, const host::RunEvent& event) {
    switch (event.kind) {
      case host::RunEvent::Kind::ExitRequested:
        // Update work first: a download in progress must not hold the exit
        // up, and nothing is installed after the user quit. The watcher must
        // be gone before holds are released and the process ends; exit is
        // never vetoed.
        h->stop_updates(app);
        h->shutdown_supervisor(app);
        h->release_holds(app);
        break;
      case host::RunEvent::Kind::WindowDestroyed:
        if (event.window_label == config::kMainWindowLabel) h->close_helper(app);
        break;
      case host::RunEvent::Kind::Ready:
        break;
    }
  };
  l.on_second_launch = [](const host::App& app, const host::LaunchMessage&) {
    if (auto main = app.window(config::kMainWindowLabel)) main->focus();
  };
  return l;
}

Lifecycle services_lifecycle() {
  ServiceHooks hooks;
  hooks.register_states_and_start = [](const host::App& app) {
    app.manage(std::make_shared<watcher_supervisor::WatcherState>());
    app.manage(std::make_shared<stay_awake::StayAwakeState>(stay_awake::read_enabled(app)));
    app.manage(std::make_shared<updates::UpdateState>());
    watcher_supervisor::start(app);
  };
  hooks.stop_updates = [](const host::App& app) { updates::stop_for_exit(app); };
  hooks.shutdown_supervisor = [](const host::App& app) { watcher_supervisor::shutdown(app); };
  hooks.release_holds = [](const host::App& app) { stay_awake::release_all(app); };
  hooks.close_helper = [](const host::App& app) { window_names::close_helper(app); };
  return make_lifecycle(std::move(hooks));
}

}  // namespace perlune::app
