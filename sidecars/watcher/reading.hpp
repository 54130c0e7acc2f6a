#pragma once
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace perlune::watcher {

// One reading, the one shape it has on its way to the server: the platform
// fills the window fields, the loop the time, idle time and lock state, the
// privacy rules may exclude it, and activity_body() serialises it.
struct Reading {
  std::chrono::system_clock::time_point recorded_at;
  std::string process_name;
  std::string window_title;
  double idle_seconds = 0;
  bool is_locked = false;
  bool excluded = false;  // a privacy rule kept only the time
};

// The JSON body of POST /activity for these readings.
std::string activity_body(const std::vector<Reading>& readings);

// Unsent readings, oldest first. When full, the oldest reading gives way:
// recent activity matters more to the coach than a long outage's start.
class ReadingBuffer {
 public:
  explicit ReadingBuffer(std::size_t capacity);

  // Returns true when an older reading had to be dropped to make room.
  bool push(Reading reading);
  // Up to `max` of the oldest readings, left in place.
  std::vector<Reading> peek(std::size_t max) const;
  // Removes the `n` oldest readings (those a successful send covered).
  void pop(std::size_t n);
  void clear() { items_.clear(); }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  std::size_t capacity() const { return capacity_; }

 private:
  std::size_t capacity_;
  std::deque<Reading> items_;
};

}  // namespace perlune::watcher
