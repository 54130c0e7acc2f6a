#include "server/services/speech_queue.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace perlune::server::services {
namespace {

// Jobs that say when they start and wait until the test lets them finish.
class Gate {
 public:
  SpeechQueue::Job job(const std::string& name) {
    return [this, name](bool run) {
      std::unique_lock lock(mutex_);
      (run ? started_ : dropped_).push_back(name);
      changed_.notify_all();
      if (run) changed_.wait(lock, [&] { return open_; });
    };
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until `n` jobs have started; their names in order.
  std::vector<std::string> started(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_.size() >= n; });
    return started_;
  }
  std::vector<std::string> dropped(std::size_t n = 0) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return dropped_.size() >= n; });
    return dropped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_, dropped_;
  bool open_ = false;
};

// One user's burst neither runs two at once nor keeps another user's first
// job waiting behind it; over a bound the answer is an immediate no.
TEST(SpeechQueue, UsersTakeTurnsWithinBounds) {
  Gate gate;
  {
    SpeechQueue queue({.per_user = 2, .total = 3, .threads = 2});
    ASSERT_TRUE(queue.submit("ann", gate.job("ann 1")));
    ASSERT_EQ(gate.started(1), std::vector<std::string>{"ann 1"});
    ASSERT_TRUE(queue.submit("ann", gate.job("ann 2")));
    EXPECT_FALSE(queue.submit("ann", gate.job("ann 3")));  // her line is full
    // The second thread is free, but Ann's second job waits for her first.
    ASSERT_TRUE(queue.submit("bob", gate.job("bob 1")));
    EXPECT_EQ(gate.started(2), (std::vector<std::string>{"ann 1", "bob 1"}));
    EXPECT_FALSE(queue.submit("cid", gate.job("cid 1")));  // the queue is full
    gate.open();
    EXPECT_EQ(gate.started(3), (std::vector<std::string>{"ann 1", "bob 1", "ann 2"}));
  }
  EXPECT_TRUE(gate.dropped().empty());
}

TEST(SpeechQueue, StoppingTellsTheJobsThatWaited) {
  Gate gate;
  // The running job is let finish only once the waiting ones were told.
  std::thread opener([&] {
    gate.dropped(2);
    gate.open();
  });
  {
    SpeechQueue queue({.per_user = 2, .total = 8, .threads = 1});
    ASSERT_TRUE(queue.submit("ann", gate.job("ann 1")));
    ASSERT_EQ(gate.started(1).size(), 1u);
    ASSERT_TRUE(queue.submit("bob", gate.job("bob 1")));
    ASSERT_TRUE(queue.submit("bob", gate.job("bob 2")));
  }
  opener.join();
  EXPECT_EQ(gate.started(1), std::vector<std::string>{"ann 1"});
  EXPECT_EQ(gate.dropped(), (std::vector<std::string>{"bob 1", "bob 2"}));
}

}  // namespace
}  // namespace perlune::server::services
