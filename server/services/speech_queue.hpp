#pragma once
// Speech made for HTTP requests (a nudge read aloud) runs here, on threads
// of its own, never on the work pool: it waits seconds for the synthesiser,
// and the pool must keep answering everyone else meanwhile. Each user's
// jobs wait in a line of their own and the lines are served in turn, one
// job of a user at a time, so that one user's burst delays nobody else's
// first job. A job over the user's bound or the whole queue's is refused at
// once, for the caller to answer 503.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace perlune::server::services {

class SpeechQueue {
 public:
  struct Limits {
    std::size_t per_user = 2;  // running or waiting
    std::size_t total = 16;    // running or waiting, all users
    int threads = 2;
  };
  // Runs with true; with false when the queue stops before its turn came
  // (the job should answer its caller all the same).
  using Job = std::function<void(bool run)>;

  explicit SpeechQueue(Limits limits);
  // Drops the jobs that wait (each is told) and waits for those that run.
  ~SpeechQueue();
  SpeechQueue(const SpeechQueue&) = delete;
  SpeechQueue& operator=(const SpeechQueue&) = delete;

  // False, with the job untouched, when the user's line or the whole queue
  // is full.
  bool submit(const std::string& user_id, Job job);

 private:
  struct Line {
    std::deque<Job> waiting;
    bool running = false;
  };
  void serve();
  // Under mutex_: the next job in turn, or false when none may start.
  bool next(std::string& user_id, Job& job);

  const Limits limits_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Line> lines_;
  std::deque<std::string> turns_;  // users with waiting jobs, next first
  std::size_t count_ = 0;          // running and waiting
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: they start once the rest is built
};

}  // namespace perlune::server::services
