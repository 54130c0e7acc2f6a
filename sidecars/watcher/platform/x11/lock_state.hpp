#pragma once
// Screen lock and idle time over D-Bus: logind's LockedHint first, then the
// screensaver services of the desktop session; Mutter's idle monitor where
// the X server cannot see input (Wayland).
#include <memory>
#include <string>

#include "common/result.hpp"

namespace perlune::watcher::x11 {

class BusConnection;

class LockState {
 public:
  LockState();
  ~LockState();
  LockState(const LockState&) = delete;
  LockState& operator=(const LockState&) = delete;

  Result<bool> locked();
  Result<double> mutter_idle_seconds();

 private:
  std::unique_ptr<BusConnection> system_;
  std::unique_ptr<BusConnection> session_;
};

}  // namespace perlune::watcher::x11
