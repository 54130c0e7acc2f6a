/*
 * Checks the hold logic against fake power providers, and the settings file against a temporary
 * folder. Most state tests run the power calls on the test's own thread, so the result can be
 * inspected as soon as a setter returns. The test with the slow provider uses the real worker
 * thread instead, and blocks the provider to show that neither the caller nor the mutex waits for
 * it. The file tests cover the fallback to on, the exact text written and the errors passed back.
 */
#include "services/stay_awake/stay_awake.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <sstream>

#include "services/testing/log_capture.hpp"
#include "tests/support/files.hpp"

namespace perlune::stay_awake {
namespace {

namespace fs = std::filesystem;
using spdlog::level::level_enum;

// Counts begun and ended holds; can be told to refuse.
class FakeProvider final : public platform::HoldProvider {
 public:
  struct Counts {
    int acquired = 0;
    int released = 0;
    std::string last_reason;
  };
  // Its destructor stands for the end of the hold, so the released count rises whenever the state
  // lets one go.
  class FakeHold final : public platform::Hold {
   public:
    explicit FakeHold(Counts& counts) : counts_(counts) {}
    ~FakeHold() override { ++counts_.released; }

   private:
    // Refers into the provider, which therefore has to outlive its holds.
    Counts& counts_;
  };

  Result<std::unique_ptr<platform::Hold>> acquire(const std::string& reason) override {
    // A refusal counts nothing, so the acquired count means holds really handed out.
    if (refuse) return fail("no power manager");
    ++counts.acquired;
    counts.last_reason = reason;
    return std::unique_ptr<platform::Hold>(std::make_unique<FakeHold>(counts));
  }

  Counts counts;
  bool refuse = false;
};

struct Fixture {
  // Declared before the state because the state's initializer uses it, and because it is then
  // destroyed after the state, whose last hold still writes to the counts.
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  StayAwakeState state{true, provider, StayAwakeState::Calls::OnCaller};
  // Reads the record without the lock, which is fine here as no worker thread exists in this mode.
  bool held() { return state.inner.hold != nullptr; }
};

TEST(Reconcile, HoldsOnlyWhenEnabledReportingAndRecentlyActive) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    bool enabled;
    bool sidecar;
    std::optional<double> idle;
    bool held;
  };
  // The rows 2699.9 and 2700.0 pin the limit from both sides. The NaN row shows that an unusable
  // reading does not hold, and the rows with 10.0 that a recent input is not enough when switched
  // off or without a watcher.
  const Case cases[] = {
      {true, true, 0.0, true},     {true, true, 2699.9, true}, {true, true, 2700.0, false},
      {true, true, 9000.0, false}, {true, true, nan, false},   {true, true, std::nullopt, false},
      {false, true, 10.0, false},  {true, false, 10.0, false}, {false, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto provider = std::make_shared<FakeProvider>();
    StayAwakeState state(c.enabled, provider, StayAwakeState::Calls::OnCaller);
    // Written straight into the record, so the single reconcile below sees the finished
    // combination rather than steps towards it.
    state.inner.sidecar = c.sidecar;
    state.inner.idle = c.idle;
    state.reconcile();
    EXPECT_EQ(state.inner.hold != nullptr, c.held)
        << c.enabled << c.sidecar << (c.idle ? *c.idle : -1.0);
    // Zero acquisitions also rules out a hold that was taken and dropped again within the call.
    EXPECT_EQ(provider->counts.acquired, c.held ? 1 : 0);
  }
}

TEST(StayAwake, IdleReportsTakeAndDropTheHoldAtFortyFiveMinutes) {
  testing::LogCapture log("stay_awake");
  Fixture f;
  report_idle(f.state, 10.0);
  EXPECT_TRUE(f.held());
  EXPECT_EQ(f.provider->counts.last_reason, "Perlune is listening for nudges");
  EXPECT_TRUE(log->contains(level_enum::info, "hold acquired"));

  report_idle(f.state, 2699.9);
  EXPECT_TRUE(f.held());
  EXPECT_EQ(f.provider->counts.acquired, 1);  // kept, not taken again

  // Exactly the limit, where the strict comparison first fails. The message shows the double
  // 2700.0 as 2700.
  report_idle(f.state, 2700.0);
  EXPECT_FALSE(f.held());
  EXPECT_TRUE(
      log->contains(level_enum::info, "hold released (enabled=true, sidecar=true, idle=2700)"));

  report_idle(f.state, 3.5);  // the user is back
  EXPECT_TRUE(f.held());
  EXPECT_EQ(f.provider->counts.acquired, 2);
}

TEST(StayAwake, AStoppedWatcherDropsTheHoldUntilItsNextReport) {
  testing::LogCapture log("stay_awake");
  Fixture f;
  report_idle(f.state, 1.0);
  ASSERT_TRUE(f.held());
  sidecar_stopped(f.state);
  EXPECT_FALSE(f.held());
  // The old reading has to go as well, or a later start would be judged by a stale idle time.
  EXPECT_FALSE(f.state.inner.idle.has_value());
  EXPECT_TRUE(
      log->contains(level_enum::info, "hold released (enabled=true, sidecar=false, idle=none)"));
  // Enabled was already true, and with no watcher and no idle time the record still asks for
  // nothing.
  apply_enabled(f.state, true);  // a change of choice alone brings nothing back
  EXPECT_FALSE(f.held());
  report_idle(f.state, 1.0);
  EXPECT_TRUE(f.held());
}

TEST(StayAwake, SwitchedOffNeverHoldsAndSwitchingOnHoldsAtOnce) {
  Fixture f;
  apply_enabled(f.state, false);
  report_idle(f.state, 5.0);
  report_idle(f.state, 6.0);
  EXPECT_FALSE(f.held());
  EXPECT_EQ(f.provider->counts.acquired, 0);
  // An empty optional compares unequal to 6.0, so this also proves a value is present. Reports are
  // recorded while switched off, which is what lets the switch below take a hold without waiting
  // for a new one.
  EXPECT_EQ(f.state.inner.idle, 6.0);
  EXPECT_TRUE(f.state.inner.sidecar);

  apply_enabled(f.state, true);
  EXPECT_TRUE(f.held());
  apply_enabled(f.state, false);
  EXPECT_FALSE(f.held());
  EXPECT_EQ(f.provider->counts.released, 1);
}

TEST(StayAwake, AFailedAcquireIsLoggedAndRetriedOnTheNextInput) {
  testing::LogCapture log("stay_awake");
  Fixture f;
  f.provider->refuse = true;
  report_idle(f.state, 1.0);
  // The refusal ends settle with no hold stored, so the next report finds one wanted and missing
  // and tries again.
  EXPECT_FALSE(f.held());
  EXPECT_TRUE(log->contains(level_enum::warn, "could not acquire hold: no power manager"));
  f.provider->refuse = false;
  report_idle(f.state, 2.0);
  EXPECT_TRUE(f.held());
}

TEST(StayAwake, ReleaseAllEndsTheHoldExactlyOnce) {
  testing::LogCapture log("stay_awake");
  Fixture f;
  report_idle(f.state, 1.0);
  release_all(f.state);
  // Returns early because the record is already marked as exited; the counts below would show a
  // second release.
  release_all(f.state);
  EXPECT_FALSE(f.held());
  EXPECT_EQ(f.provider->counts.released, 1);
  EXPECT_EQ(log->count("hold released (app exit)"), 1u);
  // The other fields stay as they were.
  EXPECT_TRUE(f.state.inner.sidecar);
  // Only the exit flag blocks the hold now: a watcher and an idle time of 1.0 would otherwise ask
  // for one.
  EXPECT_EQ(f.state.inner.idle, 1.0);
}

// A power service on a slow bus: every begin and end of a hold waits until
// the test lets it go (or, should nothing ever let it go, a while).
class SlowProvider final : public platform::HoldProvider {
 public:
  class SlowHold final : public platform::Hold {
   public:
    explicit SlowHold(SlowProvider& owner) : owner_(owner) {}
    // Ending a hold passes through the same gate as beginning one, so a hold taken and dropped
    // makes two calls.
    ~SlowHold() override { owner_.call(); }

   private:
    SlowProvider& owner_;
  };

  Result<std::unique_ptr<platform::Hold>> acquire(const std::string&) override {
    call();
    return std::unique_ptr<platform::Hold>(std::make_unique<SlowHold>(*this));
  }

  // Counts the call as entered before it waits and as ended afterwards, so a test can tell a call
  // in progress from a finished one. The wait gives up the mutex, which lets the test open the
  // gate or read the counts meanwhile. After 20 seconds it goes on even with the gate closed, so a
  // mistake fails the test instead of hanging it.
  void call() {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
    ++ended_;
    changed_.notify_all();
  }
  void set_open(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }
  // Waits until `count` calls have begun (or a while); answers how many have.
  int wait_entered(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_ >= count; });
    return entered_;
  }
  void wait_ended(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return ended_ >= count; });
  }
  int ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int entered_ = 0, ended_ = 0;
};

// Closes the gate, makes a change and then looks at three things: the caller came back, the power
// call is under way, and the mutex is free during it.
TEST(StayAwake, PowerCallsHoldUpNeitherTheCallerNorTheLock) {
  struct Case {
    const char* name;
    bool enabled;
    bool held_before;                             // a hold exists when the change comes
    std::function<void(StayAwakeState&)> change;  // what the caller does
    bool held_after;
  };
  const Case cases[] = {
      {"an idle report takes the hold", true, false, [](auto& s) { report_idle(s, 5.0); }, true},
      {"switching on takes the hold", false, false, [](auto& s) { apply_enabled(s, true); }, true},
      {"switching off drops the hold", true, true, [](auto& s) { apply_enabled(s, false); }, false},
      {"a stopped watcher drops the hold", true, true, [](auto& s) { sidecar_stopped(s); }, false},
      {"the exit drops the hold", true, true, [](auto& s) { release_all(s); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = std::make_shared<SlowProvider>();
    // The number of power calls expected so far, compared with the provider's own counts.
    int calls = 0;
    {
      // No call mode is given, so the default applies and the calls run on the worker.
      StayAwakeState state(c.enabled, provider);
      if (c.held_before) {
        report_idle(state, 1.0);
        ASSERT_EQ(provider->wait_entered(++calls), calls);
        // The worker may not have stored the hold yet when this returns. That does no harm, since
        // settle reads the record again after storing it and still drops it once.
        provider->wait_ended(calls);
      } else {
        // Prepares the record without a reconcile, so the change under test causes the first power
        // call.
        std::lock_guard lock(state.mutex);
        state.inner.sidecar = true;
        state.inner.idle = 1.0;
      }
      // Closed only now, so the setup call could pass and the call caused by the change gets
      // stuck.
      provider->set_open(false);
      c.change(state);
      // The change has returned; its power call runs (and waits) elsewhere.
      const int ended_on_return = provider->ended();
      // Makes sure the worker is inside the provider before the mutex is tried; earlier, a free
      // mutex would prove nothing.
      ASSERT_EQ(provider->wait_entered(calls + 1), calls + 1);
      EXPECT_EQ(ended_on_return, calls) << "the caller waited for the power call";
      {
        // Trying instead of waiting turns a mutex held across the call into a failed check rather
        // than a stall.
        std::unique_lock lock(state.mutex, std::try_to_lock);
        EXPECT_TRUE(lock.owns_lock()) << "the lock is held across the power call";
      }
      provider->set_open(true);
      // Now 1 for a change that took the first hold and 2 for one that dropped an existing hold.
      // Destroying the state then adds a call only in the first case, giving 2 either way.
      provider->wait_ended(++calls);
    }
    // Ending the state ends a hold still there: one more call when it was kept.
    EXPECT_EQ(provider->ended(), calls + (c.held_after ? 1 : 0));
  }
}

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("stay_awake_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers but does not create the folder, so tests can start with no file and see a
    // write create its folder.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void put(const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / kSettingsFile, std::ios::binary) << text;
  }
  std::string file() { return test_support::read_file(dir_ / kSettingsFile); }
  fs::path dir_;
};

TEST_F(SettingsFileTest, ReadsTheFlagAndTreatsAnythingInvalidAsOn) {
  EXPECT_TRUE(read_enabled(settings::ConfigDir(dir_)));  // no file
  EXPECT_TRUE(read_enabled(settings::ConfigDir(fail("no config dir"))));
  struct Case {
    std::string text;
    bool enabled;
  };
  // Surrounding whitespace and other keys are accepted. The rows with a repeated key or trailing
  // text carry false, so their answer of true can only come from the fallback.
  const Case cases[] = {
      {R"({"enabled":false})", false},
      {R"({"enabled":true})", true},
      {" {\"enabled\": false}\n", false},
      {R"({"enabled":false,"other":1})", false},
      {"{}", true},
      {"", true},
      {R"({"enabled":"false"})", true},
      {R"({"enabled":null})", true},
      {R"({"enabled":0})", true},
      {R"({"enabled":false,"enabled":false})", true},
      {R"({"enabled":false} x)", true},
      {"[false]", true},
  };
  for (const auto& c : cases) {
    put(c.text);
    EXPECT_EQ(read_enabled(settings::ConfigDir(dir_)), c.enabled) << c.text;
  }
}

TEST_F(SettingsFileTest, WritesTheCompactRecordCreatingTheFolder) {
  ASSERT_TRUE(write_enabled(settings::ConfigDir(dir_ / "nested"), false).ok());
  // file() reads below dir_, so it has to point at the folder just written.
  dir_ = dir_ / "nested";
  EXPECT_EQ(file(), R"({"enabled":false})");
  // The new text is one character shorter than the old, so a file overwritten without being cut
  // would show a leftover brace.
  ASSERT_TRUE(write_enabled(settings::ConfigDir(dir_), true).ok());
  EXPECT_EQ(file(), R"({"enabled":true})");
  ASSERT_TRUE(write_enabled(settings::ConfigDir(dir_), true).ok());
  EXPECT_EQ(file(), R"({"enabled":true})");
}

TEST_F(SettingsFileTest, AFailedWriteAnswersTheMessage) {
  put("");
  // The parent here is a regular file, so no folder can be created at this path, whatever rights
  // the test has.
  const fs::path blocked = dir_ / kSettingsFile / "below";
  auto written = write_enabled(settings::ConfigDir(blocked), false);
  ASSERT_FALSE(written.ok());
  EXPECT_FALSE(written.error().empty());
  // A directory that is itself an error comes back with its message unchanged.
  auto no_dir = write_enabled(settings::ConfigDir(fail("no config dir")), false);
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.error(), "no config dir");
}

}  // namespace
}  // namespace perlune::stay_awake
