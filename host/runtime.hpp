#pragma once
// The worker runtime: one Boost.Asio io_context run by a small pool of
// threads. Asio headers stay inside runtime.cpp.
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace perlune::host {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 2);
  ~Runtime();  // stops and joins
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io();
  // Abandons queued work and joins the workers; running handlers finish.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Queues work on the runtime (any thread).
void post_work(boost::asio::io_context& io, std::function<void()> work);

}  // namespace perlune::host
