#pragma once
// The parts a Linux desktop is read through. A session puts one of each
// together (see session.hpp); each part may come from a different source,
// say the window from a shell extension and the idle time from Wayland.
#include <optional>

#include "common/result.hpp"
#include "sidecars/watcher/platform.hpp"

namespace perlune::watcher::linux_desktop {

class WindowReader {
 public:
  virtual ~WindowReader() = default;
  // As Platform::read_front_window.
  virtual Result<void> read_front_window(Reading& reading) = 0;
};

class IdleReader {
 public:
  virtual ~IdleReader() = default;
  virtual Result<double> idle_seconds() = 0;
};

}  // namespace perlune::watcher::linux_desktop
