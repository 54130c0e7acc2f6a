#include "shell/commands/commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/config/app_config.hpp"
#include "desktop/config/build_settings.hpp"
#include "desktop/settings/settings.hpp"
#include "host/app_core.hpp"
#include "host/testing/fake_platform.hpp"
#include "services/stay_awake/stay_awake.hpp"
#include "services/testing/log_capture.hpp"
#include "services/updates/updates.hpp"
#include "services/watcher_supervisor/signals.hpp"
#include "services/watcher_supervisor/watcher_supervisor.hpp"
#include "tests/support/files.hpp"

namespace perlune::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using test_support::read_file;

host::WindowOptions labelled(const std::string& label) {
  host::WindowOptions options;
  options.label = label;
  return options;
}

class NoHolds final : public stay_awake::platform::HoldProvider {
 public:
  Result<std::unique_ptr<stay_awake::platform::Hold>> acquire(const std::string&) override {
    return fail("no power manager here");
  }
};

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("commands_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DOWNLOAD_DIR", (root_ / "Downloads").c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", (root_ / "Documents").c_str(), 1);
    ::unsetenv("BACKEND_URL");
    ::unsetenv("API_KEY");
    host::Paths paths;
    paths.bundle_id = "com.example.perlune-test";
    app_.emplace(host::make_app(platform_, paths, io_));
    config_dir_ = root_ / "config" / "com.example.perlune-test";
    watcher_ = std::make_shared<watcher_supervisor::WatcherState>();
    watcher_->signals().bind(io_.get_executor());
    app_->manage(watcher_);
  }
  void TearDown() override { fs::remove_all(root_); }

  Result<json> call(const std::string& name, json args = json::object()) {
    for (const auto& command : table_) {
      if (command.name == name) return command.run(host::CommandCall{*app_, "main", args});
    }
    ADD_FAILURE() << "no command " << name;
    return fail("no command");
  }

  // Whether a restart was requested since the last look (and forgets it).
  bool restart_requested() {
    bool woke = false;
    boost::asio::co_spawn(
        io_,
        [&]() -> boost::asio::awaitable<void> {
          co_await watcher_->signals().wait(
              {.restart = true, .shutdown = false, .child = false, .timer = std::nullopt});
          woke = true;
        },
        boost::asio::detached);
    io_.restart();
    io_.poll();
    const bool requested = woke;
    if (!woke) {  // let the waiter finish
      watcher_->request_restart();
      io_.restart();
      io_.poll();
    }
    return requested;
  }

  fs::path root_, config_dir_;
  std::shared_ptr<host::testing::FakePlatform> platform_ =
      std::make_shared<host::testing::FakePlatform>();
  boost::asio::io_context io_;
  std::optional<host::App> app_;
  std::shared_ptr<watcher_supervisor::WatcherState> watcher_;
  host::CommandTable table_ = table();
};

TEST(CommandTable, HasEveryCommandWithItsArgumentsAndThread) {
  struct Expected {
    std::string name;
    std::vector<std::pair<std::string, host::ArgType>> args;
    bool async;
  };
  using T = host::ArgType;
  const std::vector<Expected> expected = {
      {"get_api_config", {}, false},
      {"get_monitoring_enabled", {}, false},
      {"set_monitoring_enabled", {{"enabled", T::Boolean}}, false},
      {"get_watcher_running", {}, false},
      {"set_watcher_refresh_token", {{"token", T::String}}, false},
      {"clear_watcher_refresh_token", {}, false},
      {"set_watcher_exclude_unknown", {{"enabled", T::Boolean}}, false},
      {"save_export", {{"fileName", T::String}, {"contents", T::String}}, false},
      {"stay_awake_supported", {}, false},
      {"get_stay_awake_enabled", {}, false},
      {"set_stay_awake_enabled", {{"enabled", T::Boolean}}, false},
      {"window_names_allowed", {}, false},
      {"ask_for_window_names", {}, true},
      {"close_window_names_helper", {}, false},
      {"check_for_update", {}, true},
      {"apply_update", {}, true},
  };
  const host::CommandTable t = table();
  ASSERT_EQ(t.size(), expected.size());
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].name, expected[i].name);
    ASSERT_EQ(t[i].args.size(), expected[i].args.size()) << t[i].name;
    for (size_t a = 0; a < t[i].args.size(); ++a) {
      EXPECT_EQ(t[i].args[a].name, expected[i].args[a].first) << t[i].name;
      EXPECT_EQ(t[i].args[a].type, expected[i].args[a].second) << t[i].name;
    }
    EXPECT_EQ(t[i].async, expected[i].async) << t[i].name;
    EXPECT_TRUE(static_cast<bool>(t[i].run)) << t[i].name;
  }
}

TEST_F(CommandsTest, EverySuccessfulSettingsWriteRequestsARestart) {
  for (int round = 0; round < 2; ++round) {  // the same value again still restarts
    auto set = call("set_monitoring_enabled", {{"enabled", true}});
    ASSERT_TRUE(set.ok()) << set.error();
    EXPECT_EQ(set.value(), json(nullptr));
    EXPECT_TRUE(restart_requested()) << round;
  }
  EXPECT_EQ(read_file(config_dir_ / "monitoring.json"), R"({"enabled":true})");
  EXPECT_EQ(call("get_monitoring_enabled").value(), json(true));

  ASSERT_TRUE(call("set_watcher_refresh_token", {{"token", ""}}).ok());
  EXPECT_TRUE(restart_requested());
  EXPECT_EQ(read_file(config_dir_ / "watcher_creds.json"), R"({"refresh_token":""})");

  ASSERT_TRUE(call("clear_watcher_refresh_token").ok());
  EXPECT_TRUE(restart_requested());
  EXPECT_FALSE(fs::exists(config_dir_ / "watcher_creds.json"));
  ASSERT_TRUE(call("clear_watcher_refresh_token").ok());  // nothing stored: still fine
  EXPECT_TRUE(restart_requested());

  EXPECT_FALSE(restart_requested());  // reads request nothing
}

TEST_F(CommandsTest, TheExcludeByDefaultChoiceIsKeptWithoutARestart) {
  EXPECT_FALSE(settings::read_watcher_exclude_unknown(config_dir_));
  for (bool enabled : {true, false, true}) {
    ASSERT_TRUE(call("set_watcher_exclude_unknown", {{"enabled", enabled}}).ok());
    EXPECT_EQ(settings::read_watcher_exclude_unknown(config_dir_), enabled);
    // The running watcher gets the choice from the server; no restart.
    EXPECT_FALSE(restart_requested());
  }
}

TEST_F(CommandsTest, AFailedWriteAnswersItsMessageAndRequestsNoRestart) {
  std::ofstream(root_ / "config") << "a file where the folder should be";
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"set_monitoring_enabled", {{"enabled", true}}},
           {"set_watcher_refresh_token", {{"token", "t"}}},
           {"set_watcher_exclude_unknown", {{"enabled", true}}},
           {"set_stay_awake_enabled", {{"enabled", false}}}}) {
    auto result = call(name, args);
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_FALSE(result.error().empty()) << name;
    EXPECT_FALSE(restart_requested()) << name;
  }
}

TEST_F(CommandsTest, ATokenTheWatcherCouldNotBeGivenIsRefusedAndNothingChanges) {
  ASSERT_TRUE(call("set_watcher_refresh_token", {{"token", "rt-good"}}).ok());
  EXPECT_TRUE(restart_requested());
  const std::string stored = read_file(config_dir_ / "watcher_creds.json");

  struct Case {
    std::string token;
    std::string error;
  };
  const Case cases[] = {
      {std::string(30 * 1024 * 1024, 'a'), "the refresh token is longer than 8192 bytes"},
      {std::string(8193, 'a'), "the refresh token is longer than 8192 bytes"},
      {std::string("rt\0x", 4), "the refresh token holds a NUL character"},
      {"rt\xff", "the refresh token is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto result = call("set_watcher_refresh_token", {{"token", c.token}});
    ASSERT_FALSE(result.ok()) << c.error;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(restart_requested()) << c.error;
    EXPECT_EQ(read_file(config_dir_ / "watcher_creds.json"), stored);
  }
  // The longest token allowed reads back whole.
  const std::string longest(8192, 'b');
  ASSERT_TRUE(call("set_watcher_refresh_token", {{"token", longest}}).ok());
  EXPECT_EQ(settings::read_watcher_creds(config_dir_).refresh_token, longest);
}

TEST(CommandTable, TheHelperWindowMayCallWhatItsPageNeedsAndNothingElse) {
  std::vector<std::string> helper;
  for (const auto& command : table()) {
    EXPECT_TRUE(config::window_may_call("main", command.name)) << command.name;
    if (config::window_may_call("window-names", command.name)) helper.push_back(command.name);
  }
  EXPECT_EQ(helper,
            (std::vector<std::string>{"window_names_allowed", "close_window_names_helper"}));
}

TEST_F(CommandsTest, ApiConfigFallsBackToTheProductionOrigin) {
  auto config = call("get_api_config");
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config.value(), (json{{"base_url", build::kProductionApiOrigin}, {"api_key", ""}}));
  ::setenv("BACKEND_URL", "http://127.0.0.1:8123", 1);
  EXPECT_EQ(call("get_api_config").value().at("base_url"), "http://127.0.0.1:8123");
  ::unsetenv("BACKEND_URL");
}

TEST_F(CommandsTest, SaveExportWritesIntoDownloads) {
  auto saved = call("save_export", {{"fileName", "perlune-export-2025-01-31.json"},
                                    {"contents", "{\"tasks\":[]}"}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(saved.value(), (root_ / "Downloads" / "perlune-export-2025-01-31.json").string());
  EXPECT_EQ(read_file(root_ / "Downloads" / "perlune-export-2025-01-31.json"), "{\"tasks\":[]}");
  auto rejected = call("save_export", {{"fileName", "../x.json"}, {"contents", ""}});
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error(), "invalid file name");
}

TEST_F(CommandsTest, StayAwakeCommandsStoreTheChoiceAndApplyIt) {
  EXPECT_EQ(call("stay_awake_supported").value(), json(true));
  // Before the state exists the file answers.
  EXPECT_EQ(call("get_stay_awake_enabled").value(), json(true));
  ASSERT_TRUE(call("set_stay_awake_enabled", {{"enabled", false}}).ok());
  EXPECT_EQ(read_file(config_dir_ / "stay_awake.json"), R"({"enabled":false})");
  EXPECT_EQ(call("get_stay_awake_enabled").value(), json(false));

  auto state = std::make_shared<stay_awake::StayAwakeState>(
      stay_awake::read_enabled(*app_), std::make_shared<NoHolds>(),
      stay_awake::StayAwakeState::Calls::OnCaller);
  app_->manage(state);
  EXPECT_FALSE(state->inner.enabled);
  ASSERT_TRUE(call("set_stay_awake_enabled", {{"enabled", true}}).ok());
  EXPECT_TRUE(state->inner.enabled);
  EXPECT_EQ(call("get_stay_awake_enabled").value(), json(true));
  EXPECT_FALSE(restart_requested());
}

TEST_F(CommandsTest, WindowTitlesNeedNoPermissionHere) {
  EXPECT_EQ(call("window_names_allowed").value(), json(true));
  EXPECT_EQ(call("window_names_allowed").value(), json(true));
  EXPECT_FALSE(restart_requested());  // trusted from the first check: nothing to restart
  auto asked = call("ask_for_window_names");
  ASSERT_FALSE(asked.ok());
  EXPECT_EQ(asked.error(), "window titles need no permission on this system");
  EXPECT_TRUE(platform_->windows.find("window-names") == platform_->windows.end());
}

TEST_F(CommandsTest, ClosingTheHelperBringsTheMainWindowForward) {
  ASSERT_TRUE(platform_->create_window(labelled("main")).ok());
  auto main = platform_->windows.at("main");
  EXPECT_EQ(call("close_window_names_helper").value(), json(nullptr));  // no helper open
  EXPECT_EQ(main->unminimised, 1);
  EXPECT_EQ(main->shown, 1);
  EXPECT_EQ(main->focused, 1);

  ASSERT_TRUE(platform_->create_window(labelled("window-names")).ok());
  auto helper = platform_->windows.at("window-names");
  ASSERT_TRUE(call("close_window_names_helper").ok());
  EXPECT_TRUE(helper->closed);
  EXPECT_FALSE(main->closed);
  EXPECT_EQ(main->focused, 2);
}

TEST_F(CommandsTest, ArgumentsTheBridgeShouldHaveRefusedStillOnlyAnswerAnError) {
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, json>>{{"set_monitoring_enabled", json::object()},
                                                 {"set_monitoring_enabled", {{"enabled", "yes"}}},
                                                 {"set_watcher_refresh_token", {{"token", 5}}},
                                                 {"save_export", {{"fileName", nullptr}}},
                                                 {"set_stay_awake_enabled", json::array()}}) {
    auto answer = call(name, args);
    EXPECT_FALSE(answer.ok()) << name << " " << args.dump();
  }
  EXPECT_FALSE(fs::exists(config_dir_ / "monitoring.json"));
  EXPECT_FALSE(restart_requested());
}

TEST_F(CommandsTest, WatcherStatusAndUpdatesAnswer) {
  EXPECT_EQ(call("get_watcher_running").value(), json(false));
  app_->manage(std::make_shared<updates::UpdateState>());
  testing::LogCapture log(updates::kLogTarget);
  // No release is reachable from a test: the check still answers a status
  // without an update, and installing answers why it cannot.
  auto status = call("check_for_update");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value(), json({{"channel", "self"}, {"ready", nullptr}, {"required", false}}));
  auto applied = call("apply_update");
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(platform_->restarts, 0);
  // The reason is the updater's own, the one the failed check logged.
  EXPECT_TRUE(
      log->contains(spdlog::level::warn,
                    "update check failed; continuing on the current version: " + applied.error()))
      << applied.error();
  if (std::string(build::kUpdatePublicKey).empty()) {
    EXPECT_EQ(applied.error(), "no update public key is configured");
  }
}

}  // namespace
}  // namespace perlune::commands
