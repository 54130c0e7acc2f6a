// watcher: started by the desktop application with the user's consent.
// Environment in (BACKEND_URL, WATCHER_REFRESH_TOKEN, PERLUNE_PARENT_PID),
// "@idle <seconds>" lines and plain log lines out on standard output.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "common/logging.hpp"
#include "sidecars/watcher/config.hpp"
#include "sidecars/watcher/http_transport.hpp"
#include "sidecars/watcher/platform.hpp"
#include "sidecars/watcher/reporter.hpp"
#include "sidecars/watcher/sender.hpp"
#include "sidecars/watcher/system_events.hpp"
#include "sidecars/watcher/watch_loop.hpp"

namespace {

// A day of readings at the normal pace.
constexpr std::size_t kUnsentReadings = 2880;

bool write_stdout_line(const std::string& line) {
  // The same stream the log lines use (from the sending thread too); one
  // write per line, so the two never interleave mid-line.
  const std::string whole = line + '\n';
  if (std::fwrite(whole.data(), 1, whole.size(), stdout) != whole.size()) return false;
  return std::fflush(stdout) == 0;
}

// Leaves without waiting for a request in flight: readings not yet sent go
// with the process, as they would when the application kills it.
[[noreturn]] void leave(int code) {
  std::fflush(stdout);
  std::_Exit(code);
}

int run() {
  using namespace perlune::watcher;
  auto log = perlune::logging::get("watcher");

  auto config = load_config(process_env());
  if (!config) {
    log->error("cannot start: {}", config.error());
    return 2;
  }
  const int parent = config->parent_pid.value_or(static_cast<int>(getppid()));
  auto events = SystemEvents::open(parent);
  if (!events) {
    log->info("exiting: {}", events.error());
    return 0;
  }
  if (!(*events)->watching_with_pidfd())
    log->info("process descriptors unavailable; checking the parent process periodically");

  auto platform = open_platform();
  if (!platform) {
    log->error("cannot start: {}", platform.error());
    return 2;
  }
  (*events)->wake_on((*platform)->event_fds());
  HttpTransport transport(config->backend);
  Reporter reporter(transport, config->refresh_token, BackoffPolicy{}, log,
                    PrivacyFilter(config->exclude_unknown));
  SendingThread outbox(reporter, kUnsentReadings, log);
  LoopOptions options;
  options.interval = config->interval;
  WatchLoop loop(**platform, outbox, **events, write_stdout_line, options, log);

  log->info("watching every {}s, reporting to {}", config->interval.count(),
            config->backend.display());
  const StopReason reason = loop.run();
  log->info("exiting: {}", describe(reason));
  // The supervisor starts it again after its back-off, into whatever
  // session there is by then.
  leave(reason == StopReason::desktop_gone ? 2 : 0);
}

}  // namespace

int main() {
  // A closed standard output shows up as a failed write, not a fatal signal.
  std::signal(SIGPIPE, SIG_IGN);
  perlune::logging::init();
  try {
    return run();
  } catch (const std::exception& e) {
    perlune::logging::get("watcher")->error("stopped by an unexpected error: {}", e.what());
    return 1;
  }
}
