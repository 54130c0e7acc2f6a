#pragma once
// Periodic background jobs (activity retention, the nudge engine's ticks) on
// one thread of their own, away from the network threads. Jobs must not
// throw; a job that does is logged and keeps its schedule.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace perlune::server::app {

class Scheduler {
 public:
  Scheduler() = default;
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Runs job once at start() and then every period. Register before start().
  void every(std::string name, std::chrono::seconds period, std::function<void()> job);
  void start();
  void stop();

 private:
  struct Job {
    std::string name;
    std::chrono::seconds period;
    std::function<void()> run;
    std::chrono::steady_clock::time_point next;
  };
  void loop();

  std::vector<Job> jobs_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace perlune::server::app
