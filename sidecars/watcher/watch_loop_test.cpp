#include "sidecars/watcher/watch_loop.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>

#include <gtest/gtest.h>

#include "sidecars/watcher/sender.hpp"

#include "sidecars/watcher/fake_server_test_support.hpp"
#include "sidecars/watcher/log_capture_test_support.hpp"

namespace perlune::watcher {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::LogCapture;

// The window in front as the desktop gives it (title, program); nullopt for an
// empty desktop.
using Shown = std::optional<std::pair<std::string, std::string>>;

class FakePlatform final : public Platform {
 public:
  Result<Shown> window = Shown({"Report", "writer"});
  Result<double> idle = 3.5;
  Result<bool> locked = false;
  // What take_events() answers next; it then goes back to "nothing new".
  Result<bool> news = false;

  Result<void> read_front_window(Reading& reading) override {
    if (!window) return fail(window.error());
    if (*window) {
      reading.window_title = (*window)->first;
      reading.process_name = (*window)->second;
    }
    return {};
  }
  Result<double> idle_seconds() override { return idle; }
  Result<bool> screen_locked() override { return locked; }
  Result<bool> take_events() override { return std::exchange(news, false); }
};

// Waiting jumps the clock straight to the deadline. `at` runs scripted
// changes (server down, parent gone) once their time has come.
class FakeEvents final : public EventSource {
 public:
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::time_point{} + 100h;
  std::chrono::system_clock::time_point wall0 =
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 9h;
  std::chrono::steady_clock::time_point start = t;
  std::vector<std::chrono::steady_clock::time_point> waits;
  struct Step {
    std::chrono::seconds at;
    std::function<std::optional<StopReason>()> run;
    bool wakes = false;  // the desktop has news: the wait ends at this step
    bool done = false;
  };
  std::vector<Step> steps;

  void at(std::chrono::seconds when, std::function<std::optional<StopReason>()> run) {
    steps.push_back({when, std::move(run)});
  }
  void wake_at(std::chrono::seconds when, std::function<void()> run) {
    steps.push_back({when,
                     [run = std::move(run)] {
                       run();
                       return std::optional<StopReason>();
                     },
                     true});
  }

  std::chrono::steady_clock::time_point now() override { return t; }
  std::chrono::system_clock::time_point wall_now() override {
    return wall0 + std::chrono::duration_cast<std::chrono::system_clock::duration>(t - start);
  }
  std::optional<StopReason> wait_until(std::chrono::steady_clock::time_point deadline) override {
    waits.push_back(deadline);
    if (deadline < t) ADD_FAILURE() << "waited for a time already past";
    for (auto& s : steps) {
      if (!s.done && start + s.at <= deadline) {
        s.done = true;
        t = std::max(t, start + s.at);
        if (auto stop = s.run()) return stop;
        if (s.wakes) return std::nullopt;
      }
    }
    t = std::max(t, deadline);
    if (waits.size() > 100000) return StopReason::signalled;  // guard against a runaway loop
    return std::nullopt;
  }
};

// Hands each reading to a Sender at the loop's own time, so what reaches
// the server can be followed on the fake clock.
struct InlineOutbox final : Outbox {
  InlineOutbox(Sender& s, EventSource& e) : sender(s), events(e) {}
  void put(Reading reading) override {
    sender.take(std::move(reading));
    sender.send(events.now());
  }
  Sender& sender;
  EventSource& events;
};

struct WatchLoopTest : ::testing::Test {
  FakePlatform platform;
  FakeServer server;
  FakeEvents events;
  LogCapture logs;
  std::vector<std::string> lines;
  bool output_open = true;
  LoopOptions options{30s, 1024, 255};

  StopReason run_until(std::chrono::seconds end, std::string token = "rt-good") {
    events.at(end, [] { return std::optional<StopReason>(StopReason::parent_gone); });
    Reporter reporter(server, std::move(token), BackoffPolicy{5s, 60s}, logs.logger);
    Sender sender(reporter, 2880, logs.logger);
    InlineOutbox outbox(sender, events);
    WatchLoop loop(
        platform, outbox, events,
        [this](const std::string& line) {
          if (!output_open) return false;
          lines.push_back(line);
          return true;
        },
        options, logs.logger);
    return loop.run();
  }
  std::vector<std::string> accepted_times() const {
    std::vector<std::string> out;
    for (const auto& r : server.accepted) out.push_back(r.at("recorded_at"));
    return out;
  }
};

TEST_F(WatchLoopTest, OneReadingAndOneIdleLinePerInterval) {
  EXPECT_EQ(run_until(95s), StopReason::parent_gone);
  EXPECT_EQ(lines, (std::vector<std::string>{"@idle 3", "@idle 3", "@idle 3", "@idle 3"}));
  EXPECT_EQ(accepted_times(),
            (std::vector<std::string>{"2026-12-15T09:00:00Z", "2026-12-15T09:00:30Z",
                                      "2026-12-15T09:01:00Z", "2026-12-15T09:01:30Z"}));
  ASSERT_FALSE(server.accepted.empty());
  const auto& r = server.accepted.front();
  EXPECT_EQ(r.at("window_title"), "Report");
  EXPECT_EQ(r.at("process_name"), "writer");
  EXPECT_EQ(r.at("idle_seconds"), 3);
  EXPECT_EQ(r.at("is_locked"), false);
  // Between readings the loop sleeps until the next one; it never spins.
  for (std::size_t i = 1; i < events.waits.size(); ++i)
    EXPECT_GE(events.waits[i] - events.waits[i - 1], 30s);
}

TEST_F(WatchLoopTest, ALockChangeIsReadAtOnceNotAtTheNextTick) {
  events.wake_at(40s, [this] {
    platform.locked = true;
    platform.news = true;
  });
  events.wake_at(50s, [this] {
    platform.locked = false;
    platform.news = true;
  });
  // Other news from the desktop (a window's new title) takes no reading.
  events.wake_at(55s, [] {});
  run_until(85s);
  EXPECT_EQ(accepted_times(),
            (std::vector<std::string>{"2026-12-15T09:00:00Z", "2026-12-15T09:00:30Z",
                                      "2026-12-15T09:00:40Z", "2026-12-15T09:00:50Z",
                                      "2026-12-15T09:01:20Z"}));
  ASSERT_EQ(server.accepted.size(), 5u);
  EXPECT_EQ(server.accepted[2].at("is_locked"), true);
  EXPECT_EQ(server.accepted[2].at("window_title"), "");
  EXPECT_EQ(server.accepted[3].at("is_locked"), false);
  EXPECT_EQ(server.accepted[3].at("window_title"), "Report");
}

TEST_F(WatchLoopTest, ALostDesktopEndsTheLoopWithItsReason) {
  events.wake_at(45s, [this] { platform.news = fail("lost the Wayland compositor: Broken pipe"); });
  EXPECT_EQ(run_until(300s), StopReason::desktop_gone);
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_NE(logs.text().find("lost the desktop: lost the Wayland compositor: Broken pipe"),
            std::string::npos);
}

TEST_F(WatchLoopTest, ReadingsOutliveAnOutageAndArriveInOrder) {
  events.at(10s, [this] {
    server.down = true;
    return std::nullopt;
  });
  events.at(200s, [this] {
    server.down = false;
    return std::nullopt;
  });
  run_until(260s);
  std::vector<std::string> expected;
  for (int s = 0; s <= 240; s += 30) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "2026-12-15T09:%02d:%02dZ", s / 60, s % 60);
    expected.push_back(buf);
  }
  EXPECT_EQ(accepted_times(), expected);
  EXPECT_EQ(lines.size(), 9u) << "idle lines keep coming through the outage";
}

TEST_F(WatchLoopTest, ARefusedTokenStopsSendingButNotTheIdleLines) {
  run_until(125s, "rt-stale");
  EXPECT_EQ(server.requests.size(), 1u);
  EXPECT_EQ(lines.size(), 5u);
  EXPECT_NE(logs.text().find("no longer sent"), std::string::npos);
}

TEST_F(WatchLoopTest, UnknownValuesAreReportedAsUnknownNeverGuessed) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    std::vector<std::string> lines;
    nlohmann::json title, process, idle, locked;
    const char* logged;
  };
  const Case cases[] = {
      {"idle unknown",
       [](FakePlatform& p) { p.idle = fail("no screen-saver extension"); },
       {},
       nullptr,
       nullptr,
       nullptr,
       false,
       "idle time unavailable: no screen-saver extension"},
      {"window unknown",
       [](FakePlatform& p) { p.window = fail("Wayland session"); },
       {"@idle 3"},
       "",
       "",
       3,
       false,
       "front window unavailable: Wayland session"},
      {"no window in front",
       [](FakePlatform& p) { p.window = Shown(); },
       {"@idle 3"},
       "",
       "",
       3,
       false,
       nullptr},
      {"lock unknown",
       [](FakePlatform& p) { p.locked = fail("no bus"); },
       {"@idle 3"},
       "Report",
       "writer",
       3,
       false,
       "lock state unavailable: no bus"},
      {"locked", [](FakePlatform& p) { p.locked = true; }, {"@idle 3"}, "", "", 3, true, nullptr},
      {"negative idle",
       [](FakePlatform& p) { p.idle = -4.0; },
       {},
       nullptr,
       nullptr,
       nullptr,
       false,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform p;
    c.setup(p);
    FakeServer s;
    FakeEvents e;
    LogCapture l;
    std::vector<std::string> out;
    e.at(10s, [] { return std::optional<StopReason>(StopReason::parent_gone); });
    Reporter reporter(s, "rt-good", BackoffPolicy{}, l.logger);
    Sender sender(reporter, 10, l.logger);
    InlineOutbox outbox(sender, e);
    WatchLoop loop(
        p, outbox, e,
        [&](const std::string& line) {
          out.push_back(line);
          return true;
        },
        options, l.logger);
    loop.run();
    EXPECT_EQ(out, c.lines);
    if (c.logged) {
      EXPECT_NE(l.text().find(c.logged), std::string::npos) << l.text();
    }
    if (c.title.is_null()) {
      EXPECT_TRUE(s.accepted.empty()) << "a reading without idle time is not sent";
      continue;
    }
    ASSERT_EQ(s.accepted.size(), 1u);
    EXPECT_EQ(s.accepted[0].at("window_title"), c.title);
    EXPECT_EQ(s.accepted[0].at("process_name"), c.process);
    EXPECT_EQ(s.accepted[0].at("idle_seconds"), c.idle);
    EXPECT_EQ(s.accepted[0].at("is_locked"), c.locked);
  }
}

TEST_F(WatchLoopTest, AnUnavailableValueIsLoggedOncePerCause) {
  platform.idle = fail("no screen-saver extension");
  events.at(100s, [this] {
    platform.idle = 7.0;
    return std::nullopt;
  });
  run_until(185s);
  const std::string text = logs.text();
  const auto first = text.find("idle time unavailable");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("idle time unavailable", first + 1), std::string::npos);
  EXPECT_NE(text.find("idle time readable again"), std::string::npos);
  EXPECT_EQ(lines, (std::vector<std::string>{"@idle 7", "@idle 7", "@idle 7"}));
}

TEST_F(WatchLoopTest, TitlesAreCleanedAndBounded) {
  options.max_title_bytes = 8;
  options.max_process_bytes = 6;
  platform.window = Shown({" Caf\xE9\n\xE2\x80\x94 menu ", "ed\xFFitor"});
  run_until(10s);
  ASSERT_EQ(server.accepted.size(), 1u);
  // "Caf" + U+FFFD (3 bytes) + " " fills 7 bytes; the dash would not fit.
  EXPECT_EQ(server.accepted[0].at("window_title"), "Caf\xEF\xBF\xBD ");
  EXPECT_EQ(server.accepted[0].at("process_name"), "ed\xEF\xBF\xBDi");
}

TEST_F(WatchLoopTest, StopsWhenStandardOutputIsGone) {
  events.at(45s, [this] {
    output_open = false;
    return std::nullopt;
  });
  EXPECT_EQ(run_until(1000s), StopReason::output_closed);
  EXPECT_EQ(lines.size(), 2u);
}

// A server that holds every reading post until it is let go.
class HeldServer final : public Transport {
 public:
  Result<HttpResponse> post_json(const std::string& path, const std::string& bearer,
                                 const std::string& json_body) override {
    std::unique_lock lock(mutex_);
    if (path == "/activity") {
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return let_go_; });
    }
    auto answer = server_.post_json(path, bearer, json_body);
    changed_.notify_all();
    return answer;
  }
  Result<HttpResponse> get_json(const std::string& path, const std::string& bearer) override {
    std::lock_guard lock(mutex_);
    return server_.get_json(path, bearer);
  }
  void wait_until_holding() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_ > 0; });
  }
  bool still_holding() {
    std::lock_guard lock(mutex_);
    return !let_go_ && held_ == 1 && server_.accepted.empty();
  }
  std::vector<nlohmann::json> let_go_and_wait_for(std::size_t readings) {
    std::unique_lock lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return server_.accepted.size() >= readings; });
    return server_.accepted;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  FakeServer server_;
  int held_ = 0;
  bool let_go_ = false;
};

TEST_F(WatchLoopTest, AServerThatDoesNotAnswerNeverHoldsUpTheReadings) {
  HeldServer held;
  Reporter reporter(held, "rt-good", BackoffPolicy{5s, 60s}, logs.logger);
  SendingThread outbox(reporter, 2880, logs.logger);
  // The first post is held before the loop takes its second reading.
  events.at(10s, [&held] {
    held.wait_until_holding();
    return std::nullopt;
  });
  events.at(95s, [] { return std::optional<StopReason>(StopReason::parent_gone); });
  WatchLoop loop(
      platform, outbox, events,
      [this](const std::string& line) {
        lines.push_back(line);
        return true;
      },
      options, logs.logger);

  // Every reading is taken and the loop ends on time while the server still
  // sits on the first request.
  EXPECT_EQ(loop.run(), StopReason::parent_gone);
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_TRUE(held.still_holding());

  const auto accepted = held.let_go_and_wait_for(4);
  std::vector<std::string> times;
  for (const auto& r : accepted) times.push_back(r.at("recorded_at"));
  EXPECT_EQ(times, (std::vector<std::string>{"2026-12-15T09:00:00Z", "2026-12-15T09:00:30Z",
                                             "2026-12-15T09:01:00Z", "2026-12-15T09:01:30Z"}));
}

TEST(IdleLine, WholeSecondsAfterThePrefix) {
  EXPECT_EQ(idle_line(0), "@idle 0");
  EXPECT_EQ(idle_line(119.99), "@idle 119");
  EXPECT_EQ(idle_line(86400.2), "@idle 86400");
}

}  // namespace
}  // namespace perlune::watcher
