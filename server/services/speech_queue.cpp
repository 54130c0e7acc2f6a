#include "server/services/speech_queue.hpp"

#include <algorithm>

namespace perlune::server::services {

SpeechQueue::SpeechQueue(Limits limits) : limits_(limits) {
  for (int i = 0; i < std::max(1, limits_.threads); ++i) threads_.emplace_back([this] { serve(); });
}

SpeechQueue::~SpeechQueue() {
  std::vector<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [user, line] : lines_) {
      for (auto& job : line.waiting) dropped.push_back(std::move(job));
      line.waiting.clear();
    }
    turns_.clear();
  }
  wake_.notify_all();
  for (auto& job : dropped) job(false);
  for (auto& t : threads_) t.join();
}

bool SpeechQueue::submit(const std::string& user_id, Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || count_ >= limits_.total) return false;
    Line& line = lines_[user_id];
    if (line.waiting.size() + (line.running ? 1 : 0) >= limits_.per_user) return false;
    if (line.waiting.empty()) turns_.push_back(user_id);
    line.waiting.push_back(std::move(job));
    ++count_;
  }
  wake_.notify_one();
  return true;
}

bool SpeechQueue::next(std::string& user_id, Job& job) {
  // The first user in turn with nothing running; the rest keep their places.
  for (auto it = turns_.begin(); it != turns_.end(); ++it) {
    Line& line = lines_[*it];
    if (line.running) continue;
    user_id = *it;
    job = std::move(line.waiting.front());
    line.waiting.pop_front();
    line.running = true;
    turns_.erase(it);
    // A user with more waiting goes to the back of the turns.
    if (!line.waiting.empty()) turns_.push_back(user_id);
    return true;
  }
  return false;
}

void SpeechQueue::serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    std::string user_id;
    Job job;
    wake_.wait(lock, [&] { return stopping_ || next(user_id, job); });
    if (!job) return;  // stopping, with nothing taken
    lock.unlock();
    job(true);
    job = nullptr;
    lock.lock();
    Line& line = lines_[user_id];
    line.running = false;
    --count_;
    if (line.waiting.empty()) lines_.erase(user_id);
    // The user's next job may start now, on any thread.
    wake_.notify_all();
  }
}

}  // namespace perlune::server::services
