#include "sidecars/watcher/system_events.hpp"

#include <csignal>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace perlune::watcher {
namespace {

using namespace std::chrono_literals;

// A process standing in for the application that started the watcher.
pid_t start_parent() {
  const pid_t pid = fork();
  if (pid == 0) {
    for (;;) pause();
  }
  return pid;
}

struct Mode {
  const char* name;
  bool use_pidfd;
};
const Mode kModes[] = {{"pidfd", true}, {"polling", false}};

TEST(SystemEvents, NoticesWhenTheParentDies) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const pid_t parent = start_parent();
    ASSERT_GT(parent, 0);
    auto events = SystemEvents::open(parent, mode.use_pidfd, 50ms);
    ASSERT_TRUE(events.ok()) << events.error();
    EXPECT_EQ((*events)->watching_with_pidfd(), mode.use_pidfd);

    // Alive: the wait runs to its deadline.
    EXPECT_EQ((*events)->wait_until((*events)->now() + 100ms), std::nullopt);

    kill(parent, SIGKILL);
    // A polled pid stays taken until its zombie is reaped; a pidfd sees the
    // exit at once.
    if (!mode.use_pidfd) waitpid(parent, nullptr, 0);
    EXPECT_EQ((*events)->wait_until((*events)->now() + 20s), StopReason::parent_gone);
    if (mode.use_pidfd) waitpid(parent, nullptr, 0);
  }
}

TEST(SystemEvents, AParentAlreadyGoneIsRefusedAtStart) {
  const pid_t parent = start_parent();
  kill(parent, SIGKILL);
  waitpid(parent, nullptr, 0);
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    auto events = SystemEvents::open(parent, mode.use_pidfd);
    ASSERT_FALSE(events.ok());
    EXPECT_NE(events.error().find("not running"), std::string::npos);
  }
}

TEST(SystemEvents, TerminationSignalsEndTheWait) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    auto events = SystemEvents::open(getpid());
    ASSERT_TRUE(events.ok()) << events.error();
    kill(getpid(), sig);
    EXPECT_EQ((*events)->wait_until((*events)->now() + 20s), StopReason::signalled);
  }
}

}  // namespace
}  // namespace perlune::watcher
