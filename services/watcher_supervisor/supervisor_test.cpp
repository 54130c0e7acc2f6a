#include "services/watcher_supervisor/supervisor.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "services/testing/log_capture.hpp"

namespace perlune::watcher_supervisor {
namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;
using std::chrono::seconds;

// Waits for a condition that the code under test makes true on another
// thread; the bound only turns a hang into a failure.
template <class F>
bool eventually(F condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class FakeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::time_point(seconds(elapsed_.load()));
  }
  void advance(seconds by) { elapsed_ += by.count(); }

 private:
  std::atomic<long> elapsed_{1000};
};

// Timers that fire only when the test says so.
class ManualTimers final : public Timers {
 public:
  std::shared_ptr<void> start(seconds delay, std::function<void()> fire) override {
    std::lock_guard lock(mutex_);
    started_.push_back(delay);
    fire_ = std::move(fire);
    return nullptr;
  }
  std::vector<seconds> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  size_t count() { return started().size(); }
  void fire() {
    std::function<void()> fire;
    {
      std::lock_guard lock(mutex_);
      fire = fire_;
    }
    fire();
  }

 private:
  std::mutex mutex_;
  std::vector<seconds> started_;
  std::function<void()> fire_;
};

class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("supervisor_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "records");
    config_ = root_ / "config";
    script_ = root_ / "script";
    ::setenv("STAND_IN_RECORD_DIR", (root_ / "records").c_str(), 1);
    ::setenv("STAND_IN_SCRIPT", script_.c_str(), 1);
    ::setenv("BACKEND_URL", "http://127.0.0.1:9/api", 1);
    write_script("hang\n");
    state_ = std::make_shared<WatcherState>();
  }

  void TearDown() override {
    state_->shutdown();
    if (io_thread_.joinable()) io_thread_.join();
    // Any watcher still alive was killed by shutdown; wait so none outlives the test.
    for (pid_t pid : recorded_pids()) {
      eventually([&] { return ::kill(pid, 0) != 0; });
    }
    fs::remove_all(root_);
  }

  void write_script(const std::string& text) {
    std::ofstream(script_.string() + ".tmp") << text;
    fs::rename(script_.string() + ".tmp", script_);
  }
  void consent(bool on) { ASSERT_TRUE(settings::write_monitoring_enabled(config_, on).ok()); }
  void token(const std::string& t) {
    ASSERT_TRUE(settings::write_watcher_refresh_token(config_, t).ok());
  }

  void start(fs::path program = PERLUNE_STAND_IN_WATCHER) {
    Deps deps;
    deps.config_dir = [dir = config_] { return settings::ConfigDir(dir); };
    deps.program = std::move(program);
    deps.report_idle = [this](double s) {
      std::lock_guard lock(mutex_);
      idle_.push_back(s);
    };
    deps.sidecar_stopped = [this] { ++stopped_; };
    deps.clock = clock_;
    deps.timers = timers_;
    start_supervise(io_, state_, std::move(deps));
    // No work guard: run() returns exactly when the supervision task ends.
    io_thread_ = std::thread([this] { io_.run(); });
  }

  bool task_ended() {
    io_thread_.join();
    return true;
  }

  std::vector<pid_t> recorded_pids() {
    std::vector<pid_t> pids;
    if (!fs::exists(root_ / "records")) return pids;
    for (const auto& entry : fs::directory_iterator(root_ / "records")) {
      if (entry.path().extension() == ".env") pids.push_back(std::stoi(entry.path().stem()));
    }
    return pids;
  }
  size_t starts() { return recorded_pids().size(); }

  std::map<std::string, std::string> environment_of(pid_t pid) {
    std::map<std::string, std::string> env;
    std::ifstream in(root_ / "records" / (std::to_string(pid) + ".env"));
    std::string line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
  }

  std::vector<double> idle() {
    std::lock_guard lock(mutex_);
    return idle_;
  }

  testing::LogCapture log_{"watcher"};
  fs::path root_, config_, script_;
  std::shared_ptr<WatcherState> state_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<ManualTimers> timers_ = std::make_shared<ManualTimers>();
  boost::asio::io_context io_;
  std::thread io_thread_;
  std::mutex mutex_;
  std::vector<double> idle_;
  std::atomic<int> stopped_{0};
};

TEST(IdleReport, ParsesOnlyFiniteNonNegativeSeconds) {
  struct Case {
    const char* line;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"@idle 120", 120.0},
      {"@idle  7.5 ", 7.5},
      {"@idle \t7.5\t", 7.5},
      {"@idle 0", 0.0},
      {"@idle -0", 0.0},
      {"@idle 42\r", 42.0},
      {"@idle 1e3", 1000.0},
      {"@idle -1", std::nullopt},
      {"@idle NaN", std::nullopt},
      {"@idle nan", std::nullopt},
      {"@idle inf", std::nullopt},
      {"@idle -inf", std::nullopt},
      {"@idle 1e999", std::nullopt},
      {"@idle", std::nullopt},
      {"@idle ", std::nullopt},
      {"@idlex 5", std::nullopt},
      {"@idle 5 s", std::nullopt},
      {"@idle 0x10", std::nullopt},
      {" @idle 5", std::nullopt},
      {"@IDLE 5", std::nullopt},
      {"idle 5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_idle_report(c.line), c.seconds) << c.line;
}

TEST_F(SupervisorTest, WithoutConsentTheWatcherNeverStartsUntilConsentArrives) {
  token("refresh-1");
  start();
  ASSERT_TRUE(eventually([&] {
    return log_->contains(level_enum::info, "monitoring not consented to; sidecar will not start");
  }));
  state_->request_restart();
  ASSERT_TRUE(eventually(
      [&] { return log_->count("monitoring not consented to; sidecar will not start") == 2; }));
  EXPECT_EQ(starts(), 0u);
  EXPECT_FALSE(state_->is_running());

  consent(true);
  state_->request_restart();
  ASSERT_TRUE(eventually([&] { return starts() == 1; }));
  EXPECT_TRUE(timers_->started().empty());  // at once, no back-off
  EXPECT_TRUE(eventually([&] { return state_->is_running(); }));
  EXPECT_TRUE(log_->contains(level_enum::info, "sidecar started"));

  const auto env = environment_of(recorded_pids()[0]);
  EXPECT_EQ(env.at("BACKEND_URL"), "http://127.0.0.1:9/api");
  EXPECT_EQ(env.at("WATCHER_REFRESH_TOKEN"), "refresh-1");
  EXPECT_EQ(env.at("WATCHER_EXCLUDE_UNKNOWN"), "0");
  EXPECT_EQ(env.at("PERLUNE_PARENT_PID"), std::to_string(::getpid()));
  EXPECT_EQ(env.at("STAND_IN_SCRIPT"), script_.string());  // our own environment is kept
}

TEST_F(SupervisorTest, WaitsForATokenAndStartsAsSoonAsOneIsStored) {
  consent(true);
  token("");
  start();
  ASSERT_TRUE(eventually(
      [&] { return log_->contains(level_enum::info, "no credentials yet; waiting for login"); }));
  EXPECT_EQ(starts(), 0u);
  token("fresh-token");
  state_->request_restart();
  ASSERT_TRUE(eventually([&] { return starts() == 1; }));
  EXPECT_EQ(environment_of(recorded_pids()[0]).at("WATCHER_REFRESH_TOKEN"), "fresh-token");

  // The exclude-by-default choice reaches the next watcher started.
  ASSERT_TRUE(settings::write_watcher_exclude_unknown(config_, true).ok());
  state_->request_restart();  // ends this run; the next waits for its back-off
  ASSERT_TRUE(eventually([&] { return timers_->count() == 1; }));
  timers_->fire();
  ASSERT_TRUE(eventually([&] { return starts() == 2; }));
  std::multiset<std::string> seen;
  for (pid_t pid : recorded_pids()) seen.insert(environment_of(pid).at("WATCHER_EXCLUDE_UNKNOWN"));
  EXPECT_EQ(seen, (std::multiset<std::string>{"0", "1"}));
}

TEST_F(SupervisorTest, AWatcherThatKeepsFailingBacksOffUpToAMinute) {
  consent(true);
  token("t");
  write_script("exit 1\n");
  start();
  const std::vector<seconds> expected = {seconds(1),  seconds(2),  seconds(4),  seconds(8),
                                         seconds(16), seconds(32), seconds(60), seconds(60)};
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(eventually([&] { return timers_->count() == i + 1; })) << i;
    EXPECT_EQ(starts(), i + 1);
    EXPECT_FALSE(state_->is_running());
    timers_->fire();
    ASSERT_TRUE(eventually([&] {
      return log_->contains(level_enum::warn, "restarting after backoff " +
                                                  std::to_string(expected[i].count()) + "s");
    }));
  }
  EXPECT_EQ(timers_->started(), expected);
  EXPECT_TRUE(log_->contains(level_enum::warn, "sidecar terminated code=1 signal=none"));
  EXPECT_GE(stopped_.load(), 8);
}

TEST_F(SupervisorTest, ARunOfAMinuteOrMoreResetsTheBackOff) {
  consent(true);
  token("t");
  write_script("exit 1\n");
  start();
  ASSERT_TRUE(eventually([&] { return timers_->count() == 1; }));
  timers_->fire();
  ASSERT_TRUE(eventually([&] { return timers_->count() == 2; }));
  const fs::path go = root_ / "go";
  write_script("wait-file " + go.string() + "\nexit 0\n");
  timers_->fire();  // back-off 2 ran out; the third run waits for "go"
  ASSERT_TRUE(eventually([&] { return starts() == 3; }));
  clock_->advance(seconds(60));
  std::ofstream(go) << "";
  ASSERT_TRUE(eventually([&] { return timers_->count() == 3; }));
  EXPECT_EQ(timers_->started()[2], seconds(1));

  // A short run keeps doubling.
  timers_->fire();
  ASSERT_TRUE(eventually([&] { return timers_->count() == 4; }));
  EXPECT_EQ(timers_->started()[3], seconds(2));
}

TEST_F(SupervisorTest, ARestartDuringBackOffStartsAtOnceWithBackOffOne) {
  consent(true);
  token("t");
  write_script("exit 1\n");
  start();
  for (size_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(eventually([&] { return timers_->count() == i; }));
    if (i < 3) timers_->fire();
  }
  ASSERT_EQ(timers_->started()[2], seconds(4));
  state_->request_restart();
  ASSERT_TRUE(eventually([&] { return timers_->count() == 4; }));
  EXPECT_EQ(starts(), 4u);
  EXPECT_EQ(timers_->started()[3], seconds(1));
}

TEST_F(SupervisorTest, ARestartDuringARunKillsTheWatcherAndBacksOff) {
  consent(true);
  token("t");
  start();
  ASSERT_TRUE(eventually([&] { return starts() == 1 && state_->is_running(); }));
  const pid_t first = recorded_pids()[0];

  state_->request_restart();
  ASSERT_TRUE(eventually([&] { return timers_->count() == 1; }));
  EXPECT_TRUE(log_->contains(level_enum::info, "restart requested; killing child"));
  EXPECT_EQ(::kill(first, 0), -1);  // killed and reaped before the back-off began
  EXPECT_FALSE(state_->is_running());
  EXPECT_EQ(timers_->started()[0], seconds(1));
  EXPECT_EQ(stopped_.load(), 1);
  for (const auto& line : log_->lines()) {  // the killed watcher's end is not logged
    EXPECT_EQ(line.text.rfind("sidecar terminated", 0), std::string::npos) << line.text;
  }

  // Another request while backing off starts the next watcher at once.
  state_->request_restart();
  ASSERT_TRUE(eventually([&] { return starts() == 2 && state_->is_running(); }));
  EXPECT_EQ(timers_->count(), 1u);
}

TEST_F(SupervisorTest, IdleReportsFeedStayAwakeAndOtherLinesAreLogged) {
  consent(true);
  token("t");
  write_script(
      "raw @idle 120\\n\n"
      "raw @idle  7.5 \\n\n"
      "raw @idle 0\\r\\n\n"
      "raw @idle -1\\n@idle NaN\\n@idle inf\\n\n"
      "raw @idle\\n@idlex 5\\n\n"
      "raw @idle 42\\r\n"
      "raw not a report   \\n\n"
      "raw bytes \\xff here\\n\n"
      "err something went wrong  \n"
      "out done\n"
      "hang\n");
  start();
  ASSERT_TRUE(eventually([&] { return log_->contains(level_enum::info, "done"); }));
  EXPECT_EQ(idle(), (std::vector<double>{120.0, 7.5, 0.0, 42.0}));
  for (const char* line : {"@idle -1", "@idle NaN", "@idle inf", "@idle", "@idlex 5",
                           "not a report", "bytes \xEF\xBF\xBD here"}) {
    EXPECT_TRUE(log_->contains(level_enum::info, line)) << line;
  }
  EXPECT_TRUE(log_->contains(level_enum::warn, "something went wrong"));
  EXPECT_FALSE(log_->contains(level_enum::info, "@idle 120"));
}

TEST_F(SupervisorTest, AFloodingWatcherIsReadToTheEndAndStillRestartable) {
  consent(true);
  token("t");
  write_script("flood 20000\nout flood over\nhang\n");
  start();
  ASSERT_TRUE(eventually([&] { return log_->contains(level_enum::info, "flood over"); }));
  EXPECT_TRUE(log_->contains(level_enum::info, "line 19999"));
  state_->request_restart();
  ASSERT_TRUE(eventually([&] { return timers_->count() == 1; }));
}

TEST_F(SupervisorTest, ShutdownKillsTheWatcherAndEndsTheTask) {
  consent(true);
  token("t");
  start();
  ASSERT_TRUE(eventually([&] { return starts() == 1 && state_->is_running(); }));
  const pid_t watcher = recorded_pids()[0];
  state_->shutdown();
  EXPECT_FALSE(state_->is_running());
  ASSERT_TRUE(task_ended());
  EXPECT_TRUE(eventually([&] { return ::kill(watcher, 0) != 0; }));
  EXPECT_TRUE(log_->contains(level_enum::warn, "sidecar terminated code=none signal=9"));
  EXPECT_EQ(starts(), 1u);
  EXPECT_TRUE(timers_->started().empty());
  EXPECT_EQ(stopped_.load(), 1);
  EXPECT_TRUE(state_->is_shutting_down());
  // Requests after shutdown start nothing.
  state_->request_restart();
  EXPECT_EQ(starts(), 1u);
}

TEST_F(SupervisorTest, ShutdownEndsTheIdleAndBackOffWaits) {
  consent(false);
  start();
  ASSERT_TRUE(eventually([&] {
    return log_->contains(level_enum::info, "monitoring not consented to; sidecar will not start");
  }));
  state_->shutdown();
  EXPECT_TRUE(task_ended());
  EXPECT_FALSE(log_->contains(level_enum::info, "supervisor exiting (app shutdown)"));
}

TEST_F(SupervisorTest, ShutdownDuringBackOffEndsWithoutAnotherStart) {
  consent(true);
  token("t");
  write_script("exit 2\n");
  start();
  ASSERT_TRUE(eventually([&] { return timers_->count() == 1; }));
  state_->shutdown();
  EXPECT_TRUE(task_ended());
  EXPECT_EQ(starts(), 1u);
}

TEST_F(SupervisorTest, ATaskStartedAfterShutdownExitsAtOnce) {
  consent(true);
  token("t");
  state_->shutdown();
  start();
  EXPECT_TRUE(task_ended());
  EXPECT_TRUE(log_->contains(level_enum::info, "supervisor exiting (app shutdown)"));
  EXPECT_EQ(starts(), 0u);
}

TEST_F(SupervisorTest, AWatcherThatCannotStartIsRetriedOnTheBackOff) {
  consent(true);
  token("t");
  start(root_ / "missing-watcher");
  ASSERT_TRUE(eventually([&] { return timers_->count() == 1; }));
  const auto lines = log_->lines();
  const std::string prefix = "failed to spawn sidecar: ";
  const bool logged = std::any_of(lines.begin(), lines.end(), [&](const testing::LogLine& l) {
    return l.level == level_enum::err && l.text.rfind(prefix, 0) == 0 &&
           l.text.find("missing-watcher") != std::string::npos;
  });
  EXPECT_TRUE(logged);
  EXPECT_EQ(stopped_.load(), 1);
  timers_->fire();
  ASSERT_TRUE(eventually([&] { return timers_->count() == 2; }));
  EXPECT_EQ(timers_->started()[1], seconds(2));  // a start failure does not reset
}

}  // namespace
}  // namespace perlune::watcher_supervisor
