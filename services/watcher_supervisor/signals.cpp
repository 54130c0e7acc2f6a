#include "services/watcher_supervisor/signals.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace perlune::watcher_supervisor {

namespace asio = boost::asio;

void Signals::bind(asio::any_io_executor strand) {
  std::lock_guard lock(mutex_);
  strand_ = strand;
  bell_ = std::make_shared<asio::steady_timer>(strand, asio::steady_timer::time_point::max());
}

void Signals::poke() {
  std::optional<asio::any_io_executor> strand;
  std::shared_ptr<asio::steady_timer> bell;
  {
    std::lock_guard lock(mutex_);
    strand = strand_;
    bell = bell_;
  }
  if (!strand) return;
  // The waiter checks its conditions and starts waiting in one strand step,
  // so a cancel posted here cannot fall between the two.
  asio::post(*strand, [bell] { bell->cancel(); });
}

void Signals::restart() {
  {
    std::lock_guard lock(mutex_);
    restart_ = true;
  }
  poke();
}

void Signals::shutdown() {
  {
    std::lock_guard lock(mutex_);
    shutdown_ = true;
  }
  poke();
}

void Signals::timer_fired(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    fired_ = generation;
  }
  poke();
}

std::uint64_t Signals::begin_run() {
  std::lock_guard lock(mutex_);
  events_.clear();
  run_ = ++last_run_;
  return run_;
}

void Signals::end_run() {
  {
    std::lock_guard lock(mutex_);
    run_ = 0;
    events_.clear();
  }
  room_.notify_all();
}

void Signals::child_event(std::uint64_t run, host::sidecar::Event event) {
  {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return run_ != run || events_.size() < kMaxQueuedEvents; });
    if (run_ != run) return;
    events_.push_back(std::move(event));
  }
  poke();
}

std::optional<Signals::Wake> Signals::take_locked(const Want& want) {
  if (want.restart && restart_) {
    restart_ = false;
    return Wake{Wake::Kind::Restart, {}};
  }
  if (want.shutdown && shutdown_) return Wake{Wake::Kind::Shutdown, {}};
  if (want.timer && fired_ == want.timer) {
    fired_.reset();
    return Wake{Wake::Kind::Timer, {}};
  }
  if (want.child && !events_.empty()) {
    Wake wake{Wake::Kind::Child, std::move(events_.front())};
    events_.pop_front();
    room_.notify_all();
    return wake;
  }
  return std::nullopt;
}

asio::awaitable<Signals::Wake> Signals::wait(Want want) {
  for (;;) {
    std::shared_ptr<asio::steady_timer> bell;
    {
      std::lock_guard lock(mutex_);
      if (auto wake = take_locked(want)) co_return std::move(*wake);
      bell = bell_;
    }
    boost::system::error_code ignored;
    co_await bell->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

}  // namespace perlune::watcher_supervisor
