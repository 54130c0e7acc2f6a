#pragma once
// The supervision task itself, over plain parameters so tests can give it a
// fake clock, manual timers and their own watcher program.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "desktop/settings/settings.hpp"
#include "host/sidecar/sidecar.hpp"
#include "services/watcher_supervisor/watcher_supervisor.hpp"

namespace boost::asio {
class io_context;
}

namespace perlune::watcher_supervisor {

inline constexpr std::uint64_t kMaxBackoffSeconds = 60;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
};

class Timers {
 public:
  virtual ~Timers() = default;
  // Calls `fire` once after the delay, from any thread, unless the returned
  // handle is dropped first.
  virtual std::shared_ptr<void> start(std::chrono::seconds delay, std::function<void()> fire) = 0;
};

using Launcher = std::function<Result<std::unique_ptr<host::sidecar::Child>>(
    const host::sidecar::Command&, host::sidecar::EventHandler)>;

struct Deps {
  std::function<settings::ConfigDir()> config_dir;
  std::filesystem::path program;  // the watcher executable
  std::function<void(double)> report_idle;
  std::function<void()> sidecar_stopped;
  Launcher launch;                 // none: the real launcher
  std::shared_ptr<Clock> clock;    // none: the monotonic clock
  std::shared_ptr<Timers> timers;  // none: timers on the runtime
  long parent_pid = 0;             // 0: this process
};

// Starts the task on the runtime; it ends only at shutdown.
void start_supervise(boost::asio::io_context& io, std::shared_ptr<WatcherState> state, Deps deps);

// The seconds of an "@idle " report, or none when the line is not a valid one.
std::optional<double> parse_idle_report(std::string_view line);
std::string_view trim_end(std::string_view text);

}  // namespace perlune::watcher_supervisor
