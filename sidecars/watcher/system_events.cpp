#include "sidecars/watcher/system_events.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace perlune::watcher {
namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

Result<std::unique_ptr<SystemEvents>> SystemEvents::open(int parent_pid, bool use_pidfd,
                                                         std::chrono::milliseconds poll_fallback) {
  std::unique_ptr<SystemEvents> events(new SystemEvents());
  events->parent_pid_ = parent_pid;
  events->original_ppid_ = static_cast<int>(getppid());
  events->poll_fallback_ = poll_fallback;

  if (use_pidfd) {
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, parent_pid, 0);
    if (fd >= 0) {
      events->pidfd_ = static_cast<int>(fd);
    } else if (errno == ESRCH) {
      return fail("parent process " + std::to_string(parent_pid) + " is not running");
    }
#endif
  }
  if (events->pidfd_ < 0 && !events->parent_alive())
    return fail("parent process " + std::to_string(parent_pid) + " is not running");

  // Termination signals arrive as readable data, so the loop can finish
  // the current step and leave through one path.
  const sigset_t set = stop_signals();
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
    return fail(std::string("cannot block signals: ") + std::strerror(errno));
  events->signalfd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (events->signalfd_ < 0) return fail(std::string("signalfd: ") + std::strerror(errno));
  return events;
}

SystemEvents::~SystemEvents() {
  if (pidfd_ >= 0) close(pidfd_);
  if (signalfd_ >= 0) close(signalfd_);
  const sigset_t set = stop_signals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

std::chrono::steady_clock::time_point SystemEvents::now() {
  return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point SystemEvents::wall_now() {
  return std::chrono::system_clock::now();
}

bool SystemEvents::parent_alive() const {
  // Reparenting means the process that started us has gone, even if its pid
  // was already handed to someone else.
  if (parent_pid_ == original_ppid_ && static_cast<int>(getppid()) != original_ppid_) return false;
  return kill(parent_pid_, 0) == 0 || errno == EPERM;
}

std::optional<StopReason> SystemEvents::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::vector<pollfd> fds = {{signalfd_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
  for (int fd : wake_fds_) fds.push_back({fd, POLLIN, 0});
  for (;;) {
    for (auto& f : fds) f.revents = 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
    auto wait = std::max(left, std::chrono::milliseconds(0));
    if (pidfd_ < 0) wait = std::min(wait, poll_fallback_);
    const int timeout = static_cast<int>(std::min<long long>(wait.count(), 24LL * 3600 * 1000));

    // A negative descriptor (no pidfd) is skipped by poll().
    const int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) return StopReason::signalled;
    if (ready > 0) {
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        if (read(signalfd_, &info, sizeof info) > 0) return StopReason::signalled;
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) return StopReason::parent_gone;
      for (std::size_t i = 2; i < fds.size(); ++i)
        if (fds[i].revents != 0) return std::nullopt;
    }
    if (pidfd_ < 0 && !parent_alive()) return StopReason::parent_gone;
    if (now() >= deadline) return std::nullopt;
  }
}

}  // namespace perlune::watcher
