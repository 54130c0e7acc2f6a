#include "services/watcher_supervisor/supervisor.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <exception>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/logging.hpp"
#include "services/watcher_supervisor/signals.hpp"

namespace perlune::watcher_supervisor {

namespace asio = boost::asio;
using host::sidecar::Event;
using Wake = Signals::Wake;

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return trim_end(text);
}

std::string show(const std::optional<int>& value) {
  return value ? std::to_string(*value) : std::string("none");
}

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

class RuntimeTimers final : public Timers {
 public:
  explicit RuntimeTimers(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  std::shared_ptr<void> start(std::chrono::seconds delay, std::function<void()> fire) override {
    auto timer = std::make_shared<asio::steady_timer>(executor_, delay);
    timer->async_wait([timer, fire = std::move(fire)](boost::system::error_code ec) {
      if (!ec) fire();
    });
    // Dropping the handle cancels; it is dropped on the supervisor's strand,
    // which is the timer's executor.
    return std::shared_ptr<void>(nullptr, [timer](void*) { timer->cancel(); });
  }

 private:
  asio::any_io_executor executor_;
};

struct Task {
  std::shared_ptr<WatcherState> state;
  Deps deps;
  std::shared_ptr<spdlog::logger> log = logging::get("watcher");

  Signals& signals() { return state->signals(); }

  void handle_stdout(const std::string& line) {
    if (auto seconds = parse_idle_report(line)) {
      deps.report_idle(*seconds);
      return;
    }
    log->info("{}", trim_end(line));
  }

  // Runs the watcher once; an error only when it could not be started.
  asio::awaitable<Result<void>> spawn_once() {
    const auto dir = deps.config_dir();
    const settings::ApiConfig api = settings::read_api_config(dir);
    const settings::WatcherCreds creds = settings::read_watcher_creds(dir);
    host::sidecar::Command command;
    command.program = deps.program;
    command.env = {
        {"BACKEND_URL", api.base_url},
        {"WATCHER_REFRESH_TOKEN", creds.refresh_token},
        {"WATCHER_EXCLUDE_UNKNOWN", settings::read_watcher_exclude_unknown(dir) ? "1" : "0"},
        {kParentPidVariable, std::to_string(deps.parent_pid)}};

    const std::uint64_t run = signals().begin_run();
    std::shared_ptr<WatcherState> keep = state;
    auto child = deps.launch(
        command, [keep, run](Event event) { keep->signals().child_event(run, std::move(event)); });
    if (!child) {
      signals().end_run();
      co_return fail(child.error());
    }
    log->info("sidecar started");
    state->set_child(std::move(child.value()));

    if (state->is_shutting_down()) {
      if (auto taken = state->take_child()) (void)taken->kill();
      signals().end_run();
      co_return Result<void>{};
    }

    for (;;) {
      Wake wake = co_await signals().wait(
          {.restart = true, .shutdown = false, .child = true, .timer = std::nullopt});
      if (wake.kind == Wake::Kind::Restart) {
        log->info("restart requested; killing child");
        if (auto taken = state->take_child()) (void)taken->kill();
        // Wait for the end so the next watcher never overlaps this one.
        for (;;) {
          Wake drained = co_await signals().wait(
              {.restart = false, .shutdown = false, .child = true, .timer = std::nullopt});
          if (drained.event.kind == Event::Kind::Terminated ||
              drained.event.kind == Event::Kind::Closed) {
            break;
          }
        }
        signals().end_run();
        co_return Result<void>{};
      }
      Event& event = wake.event;
      switch (event.kind) {
        case Event::Kind::Stdout:
          handle_stdout(event.line);
          continue;
        case Event::Kind::Stderr:
          log->warn("{}", trim_end(event.line));
          continue;
        case Event::Kind::Error:
          log->error("{}", event.line);
          continue;
        case Event::Kind::Terminated:
          log->warn("sidecar terminated code={} signal={}", show(event.code), show(event.signal));
          break;
        case Event::Kind::Closed:
          break;
      }
      break;
    }
    (void)state->take_child();
    signals().end_run();
    co_return Result<void>{};
  }

  asio::awaitable<void> supervise() {
    std::uint64_t backoff = 1;
    std::uint64_t timer_generation = 0;
    for (;;) {
      if (state->is_shutting_down()) {
        log->info("supervisor exiting (app shutdown)");
        co_return;
      }
      const auto dir = deps.config_dir();
      const char* reason = nullptr;
      if (!settings::read_monitoring_enabled(dir)) {
        reason = "monitoring not consented to; sidecar will not start";
      } else if (settings::read_watcher_creds(dir).refresh_token.empty()) {
        reason = "no credentials yet; waiting for login";
      }
      if (reason != nullptr) {
        log->info("{}", reason);
        Wake wake = co_await signals().wait(
            {.restart = true, .shutdown = true, .child = false, .timer = std::nullopt});
        if (wake.kind == Wake::Kind::Shutdown) co_return;
        backoff = 1;
        continue;
      }

      const auto started = deps.clock->now();
      Result<void> ran = co_await spawn_once();
      if (!ran) {
        log->error("failed to spawn sidecar: {}", ran.error());
      } else {
        const auto lasted =
            std::chrono::duration_cast<std::chrono::seconds>(deps.clock->now() - started);
        if (lasted.count() >= 60) backoff = 1;
      }
      deps.sidecar_stopped();
      if (state->is_shutting_down()) co_return;

      const std::uint64_t generation = ++timer_generation;
      std::shared_ptr<void> timer = deps.timers->start(
          std::chrono::seconds(backoff),
          [keep = state, generation] { keep->signals().timer_fired(generation); });
      Wake wake = co_await signals().wait(
          {.restart = true, .shutdown = true, .child = false, .timer = generation});
      timer.reset();
      switch (wake.kind) {
        case Wake::Kind::Timer:
          log->warn("restarting after backoff {}s", backoff);
          backoff = std::min(backoff * 2, kMaxBackoffSeconds);
          break;
        case Wake::Kind::Restart:
          backoff = 1;
          break;
        case Wake::Kind::Shutdown:
        case Wake::Kind::Child:
          co_return;
      }
    }
  }
};

}  // namespace

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<double> parse_idle_report(std::string_view line) {
  line = trim_end(line);
  constexpr std::string_view kPrefix = "@idle ";
  if (line.size() < kPrefix.size() || line.substr(0, kPrefix.size()) != kPrefix) {
    return std::nullopt;
  }
  const std::string_view number = trim(line.substr(kPrefix.size()));
  if (number.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

void start_supervise(asio::io_context& io, std::shared_ptr<WatcherState> state, Deps deps) {
  auto strand = asio::make_strand(io);
  state->signals().bind(strand);
  if (!deps.launch) deps.launch = host::sidecar::spawn;
  if (!deps.clock) deps.clock = std::make_shared<SteadyClock>();
  if (!deps.timers) deps.timers = std::make_shared<RuntimeTimers>(strand);
  if (deps.parent_pid == 0) deps.parent_pid = static_cast<long>(::getpid());
  if (!deps.report_idle) deps.report_idle = [](double) {};
  if (!deps.sidecar_stopped) deps.sidecar_stopped = [] {};
  auto task = std::make_shared<Task>(Task{std::move(state), std::move(deps)});
  asio::co_spawn(
      strand, [task]() -> asio::awaitable<void> { co_await task->supervise(); },
      [task](std::exception_ptr error) {
        if (!error) return;
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          task->log->error("supervisor stopped: {}", e.what());
        } catch (...) {
          task->log->error("supervisor stopped");
        }
      });
}

}  // namespace perlune::watcher_supervisor
