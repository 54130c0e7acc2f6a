#pragma once
// The application's responses to the host's lifecycle: the setup hook, the
// run-event callback and the second-launch callback.
#include <functional>

#include "host/host.hpp"

namespace perlune::app {

struct Lifecycle {
  std::function<void(const host::App&)> setup;
  std::function<void(const host::App&, const host::RunEvent&)> on_event;
  std::function<void(const host::App&, const host::LaunchMessage&)> on_second_launch;
};

// The hooks wired to the native services.
Lifecycle services_lifecycle();

// What the hooks call; the services supply the real ones, tests record calls.
struct ServiceHooks {
  std::function<void(const host::App&)> register_states_and_start;
  std::function<void(const host::App&)> stop_updates;
  std::function<void(const host::App&)> shutdown_supervisor;
  std::function<void(const host::App&)> release_holds;
  std::function<void(const host::App&)> close_helper;
};

Lifecycle make_lifecycle(ServiceHooks hooks);

}  // namespace perlune::app
