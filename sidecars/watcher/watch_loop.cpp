#include "sidecars/watcher/watch_loop.hpp"

#include <cmath>

#include <spdlog/logger.h>

#include "common/text.hpp"
#include "sidecars/watcher/text.hpp"

namespace perlune::watcher {

const char* describe(StopReason reason) {
  switch (reason) {
    case StopReason::parent_gone:
      return "parent process is gone";
    case StopReason::signalled:
      return "asked to stop";
    case StopReason::output_closed:
      return "standard output is closed";
    case StopReason::desktop_gone:
      return "the desktop session ended";
  }
  return "stopped";
}

std::string idle_line(double idle_seconds) {
  const double whole = std::floor(std::max(0.0, idle_seconds));
  return "@idle " + std::to_string(static_cast<long long>(whole));
}

WatchLoop::WatchLoop(Platform& platform, Outbox& outbox, EventSource& events, LineWriter write_line,
                     LoopOptions options, std::shared_ptr<spdlog::logger> log)
    : platform_(platform),
      outbox_(outbox),
      events_(events),
      write_line_(std::move(write_line)),
      options_(options),
      log_(std::move(log)) {}

StopReason WatchLoop::run() {
  auto next_reading = events_.now();
  for (;;) {
    const auto now = events_.now();
    if (now >= next_reading) {
      if (!take_reading()) return StopReason::output_closed;
      next_reading += options_.interval;
      // After a long stall (suspend, a slow request) keep the pace from now
      // rather than firing a burst of catch-up readings.
      if (next_reading <= now) next_reading = now + options_.interval;
    }
    if (auto stop = events_.wait_until(next_reading)) return *stop;

    auto news = platform_.take_events();
    if (!news) {
      log_->error("lost the desktop: {}", news.error());
      return StopReason::desktop_gone;
    }
    // A lock or unlock is read at once: the coach should not wait a whole
    // interval to learn that the user is back.
    if (*news) next_reading = events_.now();
  }
}

bool WatchLoop::readable(const char* what, const std::string* error, std::string& last_error) {
  if (error == nullptr) {
    if (!last_error.empty()) log_->info("{} readable again", what);
    last_error.clear();
    return true;
  }
  // Say so once per cause, not every interval.
  if (*error != last_error) log_->warn("{} unavailable: {}", what, *error);
  last_error = *error;
  return false;
}

template <class T>
std::optional<T> WatchLoop::known(const char* what, Result<T> value, std::string& last_error) {
  if (!readable(what, value ? nullptr : &value.error(), last_error)) return std::nullopt;
  return std::move(value.value());
}

bool WatchLoop::take_reading() {
  Reading reading;
  reading.recorded_at = events_.wall_now();
  const auto locked = known("lock state", platform_.screen_locked(), lock_error_);
  reading.is_locked = locked.value_or(false);
  auto idle = known("idle time", platform_.idle_seconds(), idle_error_);
  if (idle && (!std::isfinite(*idle) || *idle < 0)) idle.reset();

  // While the screen is locked the lock screen is what is in front; the
  // window behind it is not what the user is looking at.
  if (!reading.is_locked) {
    const auto window = platform_.read_front_window(reading);
    if (readable("front window", window ? nullptr : &window.error(), window_error_)) {
      reading.window_title =
          truncate_utf8(clean_title(repair_utf8(reading.window_title, Utf8Repair::each_byte)),
                        options_.max_title_bytes);
      reading.process_name =
          truncate_utf8(clean_title(repair_utf8(reading.process_name, Utf8Repair::each_byte)),
                        options_.max_process_bytes);
    } else {
      // Nothing half read is reported.
      reading.window_title.clear();
      reading.process_name.clear();
    }
  }

  // Without the idle time there is no idle line and no reading: the server
  // would take any number we made up as the user's presence.
  if (!idle) return true;
  reading.idle_seconds = *idle;
  if (!write_line_(idle_line(*idle))) return false;
  outbox_.put(std::move(reading));
  return true;
}

}  // namespace perlune::watcher
