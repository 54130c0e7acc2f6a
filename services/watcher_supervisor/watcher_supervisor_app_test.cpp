#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "host/app_core.hpp"
#include "host/testing/fake_platform.hpp"
#include "services/stay_awake/stay_awake.hpp"
#include "services/testing/log_capture.hpp"
#include "services/watcher_supervisor/watcher_supervisor.hpp"

namespace perlune::watcher_supervisor {
namespace {

class CountingProvider final : public stay_awake::platform::HoldProvider {
 public:
  class CountedHold final : public stay_awake::platform::Hold {
   public:
    explicit CountedHold(int& released) : released_(released) {}
    ~CountedHold() override { ++released_; }

   private:
    int& released_;
  };
  Result<std::unique_ptr<stay_awake::platform::Hold>> acquire(const std::string&) override {
    return std::unique_ptr<stay_awake::platform::Hold>(std::make_unique<CountedHold>(released));
  }
  int released = 0;
};

struct Fixture {
  std::shared_ptr<host::testing::FakePlatform> platform =
      std::make_shared<host::testing::FakePlatform>();
  boost::asio::io_context io;
  host::App app = host::make_app(platform, host::Paths{}, io);
};

TEST(SupervisorOverTheApp, WithoutRegisteredStateEverythingIsHarmless) {
  Fixture f;
  request_restart(f.app);
  EXPECT_FALSE(is_running(f.app));
  EXPECT_FALSE(is_shutting_down(f.app));
  shutdown(f.app);
  stay_awake::report_idle(f.app, 1.0);
  stay_awake::sidecar_stopped(f.app);
  stay_awake::release_all(f.app);
}

TEST(SupervisorOverTheApp, ShutdownMarksTheStateAndReleasesTheHoldOnce) {
  testing::LogCapture log("stay_awake");
  Fixture f;
  auto provider = std::make_shared<CountingProvider>();
  auto watcher = std::make_shared<WatcherState>();
  auto awake = std::make_shared<stay_awake::StayAwakeState>(
      true, provider, stay_awake::StayAwakeState::Calls::OnCaller);
  f.app.manage(watcher);
  f.app.manage(awake);
  stay_awake::report_idle(f.app, 12.0);
  ASSERT_NE(awake->inner.hold, nullptr);

  shutdown(f.app);  // as the exit handling does, followed by a second release
  stay_awake::release_all(f.app);
  EXPECT_TRUE(is_shutting_down(f.app));
  EXPECT_EQ(awake->inner.hold, nullptr);
  EXPECT_EQ(provider->released, 1);
  EXPECT_EQ(log->count("hold released (app exit)"), 1u);
}

}  // namespace
}  // namespace perlune::watcher_supervisor
