#pragma once
// Failed sign-in throttling: after too many failures within the window for
// one key (an e-mail address, or a client address), further attempts for
// that key are refused until the oldest failure leaves the window.
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace perlune::server::auth {

class Throttle {
 public:
  using Clock = std::chrono::steady_clock;

  Throttle(std::size_t max_failures, std::chrono::seconds window)
      : max_failures_(max_failures), window_(window) {}

  bool blocked(const std::string& key, Clock::time_point now);
  void record_failure(const std::string& key, Clock::time_point now);
  void clear(const std::string& key);

 private:
  void prune(std::deque<Clock::time_point>& q, Clock::time_point now) const;

  std::size_t max_failures_;
  std::chrono::seconds window_;
  std::mutex mutex_;
  std::map<std::string, std::deque<Clock::time_point>> failures_;
};

}  // namespace perlune::server::auth
