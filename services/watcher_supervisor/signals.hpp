#pragma once
// Everything that can wake the supervisor task: restart and shutdown
// requests, its back-off timer and the running watcher's events. Producers
// call from any thread; the task waits on its strand.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "host/sidecar/sidecar.hpp"

namespace perlune::watcher_supervisor {

class Signals {
 public:
  // Events of one run that may wait unread; a flooding watcher then blocks
  // on its own full pipe instead of filling our memory.
  static constexpr size_t kMaxQueuedEvents = 256;

  struct Want {
    bool restart = false;
    bool shutdown = false;
    bool child = false;
    std::optional<std::uint64_t> timer;  // the generation of the timer waited for
  };
  struct Wake {
    enum class Kind { Restart, Shutdown, Timer, Child };
    Kind kind;
    host::sidecar::Event event;  // for Child
  };

  // The strand the waiting task runs on; before this, signals are only kept.
  void bind(boost::asio::any_io_executor strand);

  void restart();
  void shutdown();  // stays set
  void timer_fired(std::uint64_t generation);

  // Events of one watcher run: begin_run gives its id; events tagged with an
  // older id are dropped.
  std::uint64_t begin_run();
  void end_run();
  void child_event(std::uint64_t run, host::sidecar::Event event);

  // Waits on the bound strand for the first wanted wake-up. A restart request
  // is checked before watcher events; one made while nobody waits is kept for
  // the next wait.
  boost::asio::awaitable<Wake> wait(Want want);

 private:
  std::optional<Wake> take_locked(const Want& want);
  void poke();

  std::mutex mutex_;
  std::condition_variable room_;
  bool restart_ = false;
  bool shutdown_ = false;
  std::optional<std::uint64_t> fired_;
  std::uint64_t run_ = 0;
  std::uint64_t last_run_ = 0;
  std::deque<host::sidecar::Event> events_;
  std::optional<boost::asio::any_io_executor> strand_;
  std::shared_ptr<boost::asio::steady_timer> bell_;  // used on the strand only
};

}  // namespace perlune::watcher_supervisor
