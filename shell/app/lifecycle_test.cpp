#include "shell/app/lifecycle.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "host/app_core.hpp"
#include "host/runtime.hpp"
#include "host/testing/fake_platform.hpp"
#include "services/stay_awake/stay_awake.hpp"
#include "services/updates/updates.hpp"
#include "services/watcher_supervisor/watcher_supervisor.hpp"

namespace perlune::app {
namespace {

using host::RunEvent;

class LifecycleTest : public ::testing::Test {
 protected:
  host::Runtime runtime{1};
  std::shared_ptr<host::testing::FakePlatform> platform =
      std::make_shared<host::testing::FakePlatform>();
  host::App app = host::make_app(platform, host::Paths{"com.example.lifecycle"}, runtime.io());
  std::vector<std::string> calls;

  Lifecycle recording() {
    return make_lifecycle({
        [this](const host::App&) { calls.push_back("setup"); },
        [this](const host::App&) { calls.push_back("stop_updates"); },
        [this](const host::App&) { calls.push_back("shutdown_supervisor"); },
        [this](const host::App&) { calls.push_back("release_holds"); },
        [this](const host::App&) { calls.push_back("close_helper"); },
    });
  }
};

TEST_F(LifecycleTest, RunEventsReachExactlyTheirServices) {
  auto l = recording();
  struct Case {
    RunEvent event;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{RunEvent::Kind::Ready, "", 0}, {}},
      {{RunEvent::Kind::ExitRequested, "", 0},
       {"stop_updates", "shutdown_supervisor", "release_holds"}},
      {{RunEvent::Kind::ExitRequested, "", 3},
       {"stop_updates", "shutdown_supervisor", "release_holds"}},
      {{RunEvent::Kind::WindowDestroyed, "main", 0}, {"close_helper"}},
      {{RunEvent::Kind::WindowDestroyed, "window-names", 0}, {}},
      {{RunEvent::Kind::WindowDestroyed, "Main", 0}, {}},
  };
  for (const auto& c : cases) {
    calls.clear();
    l.on_event(app, c.event);
    EXPECT_EQ(calls, c.expected) << static_cast<int>(c.event.kind) << " " << c.event.window_label;
  }
}

TEST_F(LifecycleTest, SecondLaunchFocusesMainWhenItExists) {
  auto l = recording();
  l.on_second_launch(app, {{"perlune"}, "/"});  // no window: nothing happens
  host::WindowOptions helper;
  helper.label = "window-names";
  ASSERT_TRUE(platform->create_window(helper));
  host::WindowOptions main;
  main.label = "main";
  ASSERT_TRUE(platform->create_window(main));
  l.on_second_launch(app, {{"perlune", "quellmark://x"}, "/elsewhere"});
  EXPECT_EQ(platform->windows["main"]->focused, 1);
  EXPECT_EQ(platform->windows["window-names"]->focused, 0);
  EXPECT_TRUE(calls.empty());
}

class ServicesLifecycleTest : public LifecycleTest {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("perlune-life-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
};

TEST_F(ServicesLifecycleTest, SetupRegistersTheStatesAndExitStopsTheSupervisor) {
  for (bool stored_off : {false, true}) {
    host::App fresh = host::make_app(platform, host::Paths{"com.example.lifecycle"}, runtime.io());
    if (stored_off) {
      ASSERT_TRUE(stay_awake::write_enabled(fresh.paths().app_config_dir(), false));
    }
    auto l = services_lifecycle();
    l.setup(fresh);
    ASSERT_NE(fresh.try_state<watcher_supervisor::WatcherState>(), nullptr);
    ASSERT_NE(fresh.try_state<stay_awake::StayAwakeState>(), nullptr);
    ASSERT_NE(fresh.try_state<updates::UpdateState>(), nullptr);
    EXPECT_EQ(stay_awake::is_enabled(fresh), !stored_off);
    // No credentials: nothing runs, and exit completes at once.
    EXPECT_FALSE(watcher_supervisor::is_running(fresh));
    l.on_event(fresh, {RunEvent::Kind::ExitRequested, "", 0});
    EXPECT_TRUE(watcher_supervisor::is_shutting_down(fresh));
    // A second exit request does nothing more and does not fail.
    l.on_event(fresh, {RunEvent::Kind::ExitRequested, "", 0});
    EXPECT_FALSE(watcher_supervisor::is_running(fresh));
  }
}

}  // namespace
}  // namespace perlune::app
