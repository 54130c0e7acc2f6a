/*
 * Stands in for the real windowing layer so that code written against Window and Platform can run
 * in a test. FakePlatform hands out FakeWindow records by label and keeps closed ones, so a test
 * can still look at them afterwards. Its methods take one mutex, which lets worker threads post
 * work while the test thread calls drain() to run it.
 */
#pragma once
// A platform for unit tests: windows are plain records, work posted to the
// "main thread" waits in a queue until the test drains it, and emitted events
// and exit requests are recorded.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/app.hpp"

namespace perlune::host::testing {

class FakeWindow : public Window {
 public:
  explicit FakeWindow(WindowOptions options) : options_(std::move(options)) {}
  std::string label() const override { return options_.label; }
  void show() override { ++shown; }
  void focus() override { ++focused; }
  void unminimise() override { ++unminimised; }
  // Only sets the flag: the record stays in the platform's map, where window() then reports it as
  // missing and create_window() may replace it.
  void close() override { closed = true; }
  void set_position(Position p) override { position = p; }
  Position outer_position() const override { return position; }
  std::optional<Monitor> current_monitor() const override {
    return Monitor{{0, 0}, 1920, 1080, 1.0};
  }

  const WindowOptions& options() const { return options_; }
  int shown = 0;
  int focused = 0;
  int unminimised = 0;
  bool closed = false;
  Position position;

 private:
  WindowOptions options_;
};

class FakePlatform : public Platform {
 public:
  std::shared_ptr<Window> window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows.find(std::string(label));
    if (it == windows.end() || it->second->closed) return nullptr;
    return it->second;
  }
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override {
    std::lock_guard lock(mutex_);
    // Indexing makes an empty slot for a new label. A closed window's slot is reused, while anyone
    // still holding the old pointer keeps the old record.
    auto& slot = windows[options.label];
    if (slot && !slot->closed) return fail("a window labelled " + options.label + " exists");
    slot = std::make_shared<FakeWindow>(options);
    return std::shared_ptr<Window>(slot);
  }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    emitted.emplace_back(std::string(event), payload);
  }
  void run_on_main(std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    cv_.notify_all();
  }
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_codes.push_back(code);
  }
  void request_restart() override {
    std::lock_guard lock(mutex_);
    ++restarts;
  }

  // Runs queued main-thread work; waits for at least one item when asked.
  void drain(bool wait_for_one = false) {
    std::unique_lock lock(mutex_);
    // Blocks without a time limit, so ask for it only when some thread is sure to post work.
    if (wait_for_one) cv_.wait(lock, [&] { return !queue_.empty(); });
    while (!queue_.empty()) {
      auto work = std::move(queue_.front());
      queue_.pop_front();
      // The lock is released while the item runs, because the item may call back into this
      // platform and the mutex is not recursive. Work it posts lands in the queue and runs in this
      // same drain.
      lock.unlock();
      work();
      lock.lock();
    }
  }

  // The mutex is private, so a test should read these fields directly only while no other thread
  // is using the platform.
  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;
  std::vector<int> exit_codes;
  int restarts = 0;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace perlune::host::testing
