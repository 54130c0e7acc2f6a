#pragma once
// Screen lock over D-Bus: logind's LockedHint of this session first, then
// the desktop's screensaver service. A change announced by either makes
// event_fd() readable, so the watcher reads at once rather than at its next
// tick.
#include <mutex>
#include <string>

#include "common/result.hpp"
#include "sidecars/watcher/platform/dbus/bus_connection.hpp"

namespace perlune::watcher::dbus {

class LockState {
 public:
  LockState();
  ~LockState();
  LockState(const LockState&) = delete;
  LockState& operator=(const LockState&) = delete;

  Result<bool> locked();

  // Readable after a lock change was announced; -1 when none can be.
  int event_fd() const { return event_fd_; }
  // True when a change was announced since the last call.
  bool take_change();

 private:
  Result<bool> logind_hint();
  void announce();

  // The handlers use the fields above on GDBus's thread, so the buses are
  // declared last: they close first.
  int event_fd_ = -1;
  std::mutex path_mutex_;
  std::string session_path_;
  BusConnection system_{G_BUS_TYPE_SYSTEM};
  BusConnection session_{G_BUS_TYPE_SESSION};
};

}  // namespace perlune::watcher::dbus
