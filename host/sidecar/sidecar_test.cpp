/*
 * Exercises line splitting on in-memory chunks and process launching with real programs such as
 * /bin/sh and /bin/cat. In the launch tests, events arrive on the launcher's reader thread and
 * pile up in a mutex-guarded collector, while the test thread blocks until the closing event.
 * Where a child is started, results are read after that wait, since output and exit status arrive
 * asynchronously. The collector is declared ahead of the child handle because the callback keeps a
 * raw pointer to it.
 */
#include "host/sidecar/sidecar.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace perlune::host::sidecar {
namespace {

using Kind = Event::Kind;

// One splitter takes all chunks in turn, so a line or a CRLF pair may straddle a boundary; finish
// then flushes an unterminated tail.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
  LineSplitter splitter;
  std::vector<std::string> lines;
  auto take = [&](std::string line) { lines.push_back(std::move(line)); };
  for (const auto& c : chunks) splitter.feed(c, take);
  splitter.finish(take);
  return lines;
}

TEST(LineSplitter, EndsLinesAtLfCrAndCrlf) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  // In "a\r\r\nb" the first CR ends "a", the second ends an empty line, and the LF only completes
  // that CRLF, giving "a", "", "b".
  const Case cases[] = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a\r\nb\r\n"}, {"a", "b"}},
      {{"a\rb\r"}, {"a", "b"}},
      {{"a\n\nb"}, {"a", "", "b"}},
      {{"a\r\r\nb"}, {"a", "", "b"}},
      {{"a\r", "\nb\n"}, {"a", "b"}},  // CRLF split across reads
      {{"par", "tial"}, {"partial"}},
      {{""}, {}},
      {{"\n"}, {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.lines);
}

TEST(LineSplitter, CutsRunawayLines) {
  // With a limit of 65536, the 131075 x's come out as 65536, 65536 and 3.
  const auto lines = split({std::string(LineSplitter::kMaxLine * 2 + 3, 'x') + "\n"});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), LineSplitter::kMaxLine);
  EXPECT_EQ(lines[1].size(), LineSplitter::kMaxLine);
  EXPECT_EQ(lines[2], "xxx");
}

struct Collector {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Event> events;
  bool closed = false;

  EventHandler handler() {
    return [this](Event e) {
      std::lock_guard lock(mutex);
      if (e.kind == Kind::Closed) closed = true;
      events.push_back(std::move(e));
      changed.notify_all();
    };
  }
  // Waits for the end of the stream; a generous bound turns a hang into a failure.
  bool wait_closed() {
    std::unique_lock lock(mutex);
    // The predicate also covers a stream that closed before the wait began.
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return closed; });
  }
  std::vector<std::string> lines(Kind kind) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.kind == kind) out.push_back(e.line);
    }
    return out;
  }
  // Without a Terminated event this returns a default Event, whose kind is Closed, so checking the
  // kind tells the two apart.
  Event terminated() {
    std::lock_guard lock(mutex);
    for (const auto& e : events) {
      if (e.kind == Kind::Terminated) return e;
    }
    return Event{};
  }
};

Command shell(const std::string& script) { return Command{"/bin/sh", {"-c", script}, {}}; }

TEST(Spawn, DeliversBothStreamsLineByLineAndTheExitCode) {
  Collector c;
  auto child =
      spawn(shell("printf 'one\\r\\ntwo\\rthree'; printf 'bad \\377\\n' >&2; exit 3"), c.handler());
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(c.wait_closed());
  EXPECT_EQ(c.lines(Kind::Stdout), (std::vector<std::string>{"one", "two", "three"}));
  // Octal 377 is byte 0xFF, never valid in UTF-8; the expected line holds U+FFFD, encoded as EF BF
  // BD, in its place.
  EXPECT_EQ(c.lines(Kind::Stderr), (std::vector<std::string>{"bad \xEF\xBF\xBD"}));
  const Event end = c.terminated();
  EXPECT_EQ(end.kind, Kind::Terminated);
  EXPECT_EQ(end.code, 3);
  EXPECT_EQ(end.signal, std::nullopt);
  EXPECT_EQ(c.events.back().kind, Kind::Closed);
}

TEST(Spawn, AddsAndReplacesEnvironmentVariables) {
  ::setenv("SIDECAR_TEST_KEPT", "kept", 1);
  ::setenv("SIDECAR_TEST_REPLACED", "old", 1);
  Collector c;
  Command command = shell(
      "echo \"$SIDECAR_TEST_KEPT|$SIDECAR_TEST_REPLACED|$SIDECAR_TEST_ADDED\";"
      " env | grep -c '^SIDECAR_TEST_REPLACED='");
  command.env = {{"SIDECAR_TEST_REPLACED", "new"}, {"SIDECAR_TEST_ADDED", "a=b c"}};
  auto child = spawn(command, c.handler());
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(c.wait_closed());
  // The count of 1 shows that the old entry was replaced, not left beside the new one.
  EXPECT_EQ(c.lines(Kind::Stdout), (std::vector<std::string>{"kept|new|a=b c", "1"}));
}

TEST(Spawn, KillEndsTheProcessWithSigkillAndFailsOnceReaped) {
  Collector c;
  // exec puts sleep in the shell's own process, so the signal hits it directly and no orphan keeps
  // the pipes open.
  auto child = spawn(shell("echo ready; exec sleep 600"), c.handler());
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(child.value()->kill().ok());
  ASSERT_TRUE(c.wait_closed());
  EXPECT_EQ(c.terminated().signal, SIGKILL);
  EXPECT_EQ(c.terminated().code, std::nullopt);
  EXPECT_FALSE(child.value()->kill().ok());
}

TEST(Spawn, DroppingTheHandleClosesStandardInput) {
  Collector c;
  // cat ends only when its input closes.
  auto child = spawn(Command{"/bin/cat", {}, {}}, c.handler());
  ASSERT_TRUE(child.ok()) << child.error();
  child.value().reset();
  ASSERT_TRUE(c.wait_closed());
  EXPECT_EQ(c.terminated().code, 0);
}

TEST(Spawn, TheEndIsSeenEvenWhenAGrandchildKeepsThePipes) {
  Collector c;
  // The background sleep inherits the output pipes, so waiting for end of file would outlast the
  // 30-second bound. Its printed pid lets the test kill it afterwards.
  auto child = spawn(shell("sleep 600 & echo $!; exit 0"), c.handler());
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(c.wait_closed());
  EXPECT_EQ(c.terminated().code, 0);
  const auto lines = c.lines(Kind::Stdout);
  ASSERT_EQ(lines.size(), 1u);
  ::kill(static_cast<pid_t>(std::stol(lines[0])), SIGKILL);
}

TEST(Spawn, AMissingProgramIsAnErrorNotAChild) {
  Collector c;
  auto child = spawn(Command{"/nonexistent/watcher", {}, {}}, c.handler());
  ASSERT_FALSE(child.ok());
  EXPECT_NE(child.error().find("No such file or directory"), std::string::npos) << child.error();
  EXPECT_NE(child.error().find("/nonexistent/watcher"), std::string::npos);
}

TEST(Spawn, TheChildDiesWithTheThreadThatStartedIt) {
  Collector c;
  // Only a placeholder, overwritten by the thread; join makes that write visible here.
  Result<std::unique_ptr<Child>> child = fail("not started");
  // The parent-death signal setting survives exec but is not inherited across fork, so exec keeps
  // sleep covered by it.
  std::thread parent([&] { child = spawn(shell("echo up; exec sleep 600"), c.handler()); });
  parent.join();
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(c.wait_closed());
  EXPECT_EQ(c.terminated().signal, SIGKILL);
}

}  // namespace
}  // namespace perlune::host::sidecar
