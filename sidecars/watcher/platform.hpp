#pragma once
// What the watcher asks of the desktop. Each value may be unknown; an unknown
// value is reported as such and never guessed. Implementations only look at
// window metadata, the input idle counter and the lock flag: never at
// keystrokes, pixels or page contents.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "sidecars/watcher/reading.hpp"

namespace perlune::watcher {

class Platform {
 public:
  virtual ~Platform() = default;
  // Fills the reading's window_title (as the desktop gives it; empty when the
  // window has no name) and process_name (empty when unknown). Both stay
  // empty when no window is in front (an empty desktop).
  virtual Result<void> read_front_window(Reading& reading) = 0;
  // Seconds since the last keyboard or mouse input.
  virtual Result<double> idle_seconds() = 0;
  virtual Result<bool> screen_locked() = 0;

  // Descriptors that become readable when the desktop has news (a Wayland
  // compositor's events, an announced lock change).
  virtual std::vector<int> event_fds() { return {}; }
  // Takes that news in without blocking. True when the lock state changed,
  // so a reading is due now; an error when the desktop is gone for good
  // (the session ended).
  virtual Result<bool> take_events() { return false; }
};

// The desktop this process runs in: X11, or a Wayland compositor with what
// it and the desktop's services offer. Says in one log line which. Values
// that cannot be read yet fail on their own while the others are reported.
Result<std::unique_ptr<Platform>> open_platform();

}  // namespace perlune::watcher
