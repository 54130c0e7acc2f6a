/*
 * Runs the registered jobs one after another on a single thread, so a long job holds up the
 * others. The mutex guards the job list and the stop flag, and between passes the thread sleeps
 * until the earliest due time or until stop() wakes it. stop() waits for a running job to end.
 */
#include "server/app/scheduler.hpp"

#include "common/logging.hpp"

namespace perlune::server::app {

Scheduler::~Scheduler() { stop(); }

void Scheduler::every(std::string name, std::chrono::seconds period, std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(Job{std::move(name), period, std::move(job), std::chrono::steady_clock::now()});
}

void Scheduler::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
}

void Scheduler::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Scheduler::loop() {
  static auto log = logging::get("perlune::server::scheduler");
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    auto now = std::chrono::steady_clock::now();
    auto next = now + std::chrono::hours(24);
    for (auto& job : jobs_) {
      if (job.next <= now) {
        // Counted from this pass, so missed turns are dropped: with a 20 s period, a 50 s run is
        // followed by one run, not two.
        job.next = now + job.period;
        // Unlocked so that stop() can set its flag during a long job. The loop still holds a
        // reference into jobs_, so every() must not add to it now.
        lock.unlock();
        try {
          job.run();
        } catch (const std::exception& e) {
          log->error("background job {} failed: {}", job.name, e.what());
        } catch (...) {
          log->error("background job {} failed", job.name);
        }
        lock.lock();
        if (stopping_) return;
      }
      next = std::min(next, job.next);
    }
    wake_.wait_until(lock, next, [this] { return stopping_; });
  }
}

}  // namespace perlune::server::app
