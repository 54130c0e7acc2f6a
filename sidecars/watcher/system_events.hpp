#pragma once
// The real event source: sleeps in poll() until the next deadline, the end of
// the parent process (a pidfd) or a termination signal (a signalfd).
#include <chrono>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "sidecars/watcher/watch_loop.hpp"

namespace perlune::watcher {

class SystemEvents final : public EventSource {
 public:
  // Watches `parent_pid`. When pidfds are unavailable (old kernels, seccomp)
  // or `use_pidfd` is false, the parent is checked every `poll_fallback`,
  // often enough to leave within a second of the parent's end.
  static Result<std::unique_ptr<SystemEvents>> open(
      int parent_pid, bool use_pidfd = true,
      std::chrono::milliseconds poll_fallback = std::chrono::milliseconds(500));
  ~SystemEvents() override;
  SystemEvents(const SystemEvents&) = delete;
  SystemEvents& operator=(const SystemEvents&) = delete;

  std::chrono::steady_clock::time_point now() override;
  std::chrono::system_clock::time_point wall_now() override;
  std::optional<StopReason> wait_until(std::chrono::steady_clock::time_point deadline) override;

  bool watching_with_pidfd() const { return pidfd_ >= 0; }
  // Also wakes when one of these becomes readable (the desktop's news).
  void wake_on(std::vector<int> fds) { wake_fds_ = std::move(fds); }

 private:
  SystemEvents() = default;
  bool parent_alive() const;

  int parent_pid_ = 0;
  int original_ppid_ = 0;
  int pidfd_ = -1;
  int signalfd_ = -1;
  std::vector<int> wake_fds_;
  std::chrono::milliseconds poll_fallback_{500};
};

}  // namespace perlune::watcher
