/*
 * Runs one io_context on a fixed set of threads from construction until stop. A worker re-enters
 * run() after a task throws and leaves once the context is stopped.
 */
#include "host/runtime.hpp"

#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "common/logging.hpp"

namespace perlune::host {

namespace asio = boost::asio;

struct Runtime::Impl {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::vector<std::thread> threads;
};

Runtime::Runtime(unsigned threads) : impl_(std::make_unique<Impl>()) {
  // The guard counts as pending work; without it run() would return as soon as the queue was empty
  // and the workers would end.
  impl_->guard.emplace(impl_->io.get_executor());
  for (unsigned i = 0; i < threads; ++i) {
    impl_->threads.emplace_back([io = &impl_->io] {
      for (;;) {
        try {
          io->run();
          return;
        } catch (const std::exception& e) {
          // A task that throws must not take the whole runtime down.
          logging::get("perlune::host::runtime")->error("a task failed: {}", e.what());
        }
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

asio::io_context& Runtime::io() { return impl_->io; }

void Runtime::stop() {
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  // Clearing the list lets the destructor call stop() again after an explicit stop.
  impl_->threads.clear();
}

void post_work(asio::io_context& io, std::function<void()> work) {
  asio::post(io, std::move(work));
}

}  // namespace perlune::host
