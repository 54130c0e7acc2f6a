#pragma once
// What the watcher asks of the desktop. Each value may be unknown; an unknown
// value is reported as such and never guessed. Implementations only look at
// window metadata, the input idle counter and the lock flag: never at
// keystrokes, pixels or page contents.
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace perlune::watcher {

struct FrontWindow {
  std::string title;         // UTF-8; empty when the window has no name
  std::string process_name;  // empty when unknown
};

class Platform {
 public:
  virtual ~Platform() = default;
  // Ok(nullopt) means "no window is in front" (an empty desktop).
  virtual Result<std::optional<FrontWindow>> front_window() = 0;
  // Seconds since the last keyboard or mouse input.
  virtual Result<double> idle_seconds() = 0;
  virtual Result<bool> screen_locked() = 0;
};

// The desktop this process runs in (X11 on Linux). Connections are made on
// first use and again after a failure, so a value that cannot be read yet
// fails on its own while the others are still reported.
Result<std::unique_ptr<Platform>> open_platform();

}  // namespace perlune::watcher
