#include "services/watcher_supervisor/watcher_supervisor.hpp"

#include "common/logging.hpp"
#include "host/sidecar/sidecar.hpp"
#include "services/watcher_supervisor/signals.hpp"

namespace perlune::watcher_supervisor {

WatcherState::WatcherState() : signals_(std::make_shared<Signals>()) {}
WatcherState::~WatcherState() = default;

bool WatcherState::is_running() const {
  std::lock_guard lock(child_mutex_);
  return child_ != nullptr;
}

bool WatcherState::is_shutting_down() const {
  std::lock_guard lock(flag_mutex_);
  return shutting_down_;
}

void WatcherState::request_restart() { signals_->restart(); }

void WatcherState::shutdown() {
  {
    std::lock_guard lock(flag_mutex_);
    shutting_down_ = true;
  }
  {
    std::lock_guard lock(child_mutex_);
    if (auto child = std::exchange(child_, nullptr)) {
      if (auto killed = child->kill(); !killed) {
        logging::get("watcher")->warn("kill failed: {}", killed.error());
      }
    }
  }
  signals_->shutdown();
}

void WatcherState::set_child(std::unique_ptr<host::sidecar::Child> child) {
  std::unique_ptr<host::sidecar::Child> previous;
  std::lock_guard lock(child_mutex_);
  previous = std::exchange(child_, std::move(child));
}

std::unique_ptr<host::sidecar::Child> WatcherState::take_child() {
  std::lock_guard lock(child_mutex_);
  return std::exchange(child_, nullptr);
}

}  // namespace perlune::watcher_supervisor
