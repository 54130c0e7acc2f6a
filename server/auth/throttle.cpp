#include "server/auth/throttle.hpp"

namespace perlune::server::auth {

void Throttle::prune(std::deque<Clock::time_point>& q, Clock::time_point now) const {
  while (!q.empty() && now - q.front() >= window_) q.pop_front();
}

bool Throttle::blocked(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return false;
  prune(it->second, now);
  if (it->second.empty()) {
    failures_.erase(it);
    return false;
  }
  return it->second.size() >= max_failures_;
}

void Throttle::record_failure(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto& q = failures_[key];
  prune(q, now);
  q.push_back(now);
  // Bound memory per key: only the newest failures matter.
  while (q.size() > max_failures_) q.pop_front();
  // Drop idle keys now and then so the map does not grow without bound.
  if (failures_.size() > 10000) {
    for (auto i = failures_.begin(); i != failures_.end();) {
      prune(i->second, now);
      i = i->second.empty() ? failures_.erase(i) : std::next(i);
    }
  }
}

void Throttle::clear(const std::string& key) {
  std::lock_guard lock(mutex_);
  failures_.erase(key);
}

}  // namespace perlune::server::auth
