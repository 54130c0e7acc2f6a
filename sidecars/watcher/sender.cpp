#include "sidecars/watcher/sender.hpp"

#include <utility>
#include <vector>

#include <spdlog/logger.h>

namespace perlune::watcher {

Sender::Sender(Reporter& reporter, std::size_t capacity, std::shared_ptr<spdlog::logger> log)
    : reporter_(reporter), buffer_(capacity), log_(std::move(log)) {}

void Sender::take(Reading reading) {
  if (reporter_.refused()) return;
  if (buffer_.push(std::move(reading)) && !overflow_logged_) {
    overflow_logged_ = true;
    log_->warn("reading buffer full ({} readings); dropping the oldest until sending resumes",
               buffer_.capacity());
  }
}

std::optional<Sender::Clock::time_point> Sender::send(Clock::time_point now) {
  reporter_.flush(buffer_, now);
  if (reporter_.refused() && !refusal_logged_) {
    refusal_logged_ = true;
    log_->warn("readings are no longer sent; idle reports continue");
  }
  if (buffer_.empty()) {
    overflow_logged_ = false;
    return std::nullopt;
  }
  return reporter_.next_attempt();
}

SendingThread::SendingThread(Reporter& reporter, std::size_t capacity,
                             std::shared_ptr<spdlog::logger> log)
    : sender_(reporter, capacity, std::move(log)), handed_(capacity) {
  thread_ = std::thread([this] { run(); });
}

SendingThread::~SendingThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SendingThread::put(Reading reading) {
  {
    std::lock_guard lock(mutex_);
    handed_.push(std::move(reading));
  }
  wake_.notify_one();
}

void SendingThread::run() {
  std::optional<Sender::Clock::time_point> retry;
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto woken = [this] { return stopping_ || !handed_.empty(); };
    if (retry) {
      wake_.wait_until(lock, *retry, woken);
    } else {
      wake_.wait(lock, woken);
    }
    if (stopping_) return;
    std::vector<Reading> arrived = handed_.peek(handed_.size());
    handed_.clear();
    // Requests are made without the lock, so put() never waits for them.
    lock.unlock();
    for (auto& reading : arrived) sender_.take(std::move(reading));
    retry = sender_.send(Sender::Clock::now());
    lock.lock();
  }
}

}  // namespace perlune::watcher
