#include "services/window_names/window_names.hpp"

#include "common/logging.hpp"
#include "services/watcher_supervisor/watcher_supervisor.hpp"
#include "services/window_names/platform/trust.hpp"

namespace perlune::window_names {

namespace {
std::atomic<std::uint8_t> g_last{kUnchecked};
}  // namespace

bool allowed(const host::App& app) {
  const bool trusted = platform::is_trusted();
  if (note_trust(g_last, trusted)) watcher_supervisor::request_restart(app);
  return trusted;
}

Result<void> ask(const host::App& app) {
  if (!platform::needs_permission()) {
    return fail("window titles need no permission on this system");
  }
  platform::prompt_for_trust();
  show_helper(app);
  return open_settings();
}

void done(const host::App& app) {
  close_helper(app);
  if (auto main = app.window("main")) {
    main->unminimise();
    main->show();
    main->focus();
  }
}

void close_helper(const host::App& app) {
  if (auto helper = app.window(kHelperLabel)) helper->close();
}

void show_helper(const host::App& app) {
  // Windows belong to the main thread; ask runs on a worker.
  app.platform().run_on_main([app] {
    if (auto existing = app.window(kHelperLabel)) {
      existing->show();
      return;
    }
    host::WindowOptions options = helper_options();
    if (auto main = app.window("main")) {
      if (auto monitor = main->current_monitor()) options.position = helper_position(*monitor);
    }
    auto created = app.platform().create_window(options);
    if (!created) {
      logging::get("perlune::services::window_names")
          ->warn("window-names helper did not open: {}", created.error());
    }
  });
}

Result<void> open_settings() { return platform::open_settings(); }

}  // namespace perlune::window_names
