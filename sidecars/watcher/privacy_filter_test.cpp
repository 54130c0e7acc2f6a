// The privacy rules against the scripted server: fetched with each token,
// applied before a reading is sent, the last ones kept when a fetch fails.
#include "sidecars/watcher/privacy_filter.hpp"

#include <gtest/gtest.h>

#include "sidecars/watcher/fake_server_test_support.hpp"
#include "sidecars/watcher/log_capture_test_support.hpp"
#include "sidecars/watcher/reporter.hpp"

namespace perlune::watcher {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::LogCapture;
using Clock = Reporter::Clock;

Reading window(std::string program, std::string title) {
  Reading r;
  r.process_name = std::move(program);
  r.window_title = std::move(title);
  r.idle_seconds = 4;
  return r;
}

const nlohmann::json kRules = {
    {"rules",
     {{{"id", "r1"}, {"program", "keepassxc"}, {"title", ""}, {"action", "exclude"}},
      {{"id", "r2"}, {"program", ""}, {"title", "*salary*"}, {"action", "hide_title"}},
      {{"id", "r3"}, {"program", "*"}, {"title", ""}, {"action", "exclude"}},  // never accepted
      {{"id", "r4"}, {"program", 5}, {"action", "nonsense"}}}},
    {"exclude_unknown", false}};

struct PrivacyFilterTest : ::testing::Test {
  FakeServer server;
  LogCapture logs;
  ReadingBuffer buffer{1000};
  Clock::time_point t0 = Clock::time_point{} + 1000h;

  void send(Reporter& reporter, std::vector<Reading> readings, Clock::time_point now) {
    for (auto& r : readings) buffer.push(std::move(r));
    reporter.flush(buffer, now);
  }
  bool anywhere(const std::string& text) const {
    for (const auto& b : server.bodies) {
      if (b.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(PrivacyFilterTest, AnExcludedProgramsTitleNeverLeavesAndHiddenTitlesGoBlank) {
  server.privacy = kRules;
  Reporter reporter(server, "rt-good", BackoffPolicy{5s, 40s}, logs.logger);
  send(reporter,
       {window("keepassxc", "Bank passwords.kdbx"), window("code", "salary review.xlsx"),
        window("code", "main.cpp")},
       t0);
  ASSERT_EQ(server.fetches.size(), 1u);
  EXPECT_EQ(server.fetches[0].path, "/privacy");
  ASSERT_EQ(server.accepted.size(), 3u);
  EXPECT_EQ(server.accepted[0], (nlohmann::json{{"recorded_at", server.accepted[0]["recorded_at"]},
                                                {"excluded", true},
                                                {"idle_seconds", 4},
                                                {"is_locked", false}}));
  EXPECT_EQ(server.accepted[1]["process_name"], "code");
  EXPECT_EQ(server.accepted[1]["window_title"], "");
  EXPECT_EQ(server.accepted[2]["window_title"], "main.cpp");
  EXPECT_FALSE(anywhere("Bank passwords"));
  EXPECT_FALSE(anywhere("keepassxc"));
  EXPECT_FALSE(anywhere("salary"));
}

TEST_F(PrivacyFilterTest, AFailedFetchKeepsTheLastRulesAndANewTokenBringsNewOnes) {
  server.privacy = kRules;
  server.expires_in = 60;
  Reporter reporter(server, "rt-good", BackoffPolicy{5s, 40s}, logs.logger);
  send(reporter, {window("code", "a")}, t0);

  server.privacy_down = true;
  send(reporter, {window("keepassxc", "vault one")}, t0 + 2min);
  EXPECT_EQ(server.fetches.size(), 2u);
  EXPECT_FALSE(anywhere("vault one"));

  server.privacy_down = false;
  server.privacy = {{"rules", nlohmann::json::array()}, {"exclude_unknown", false}};
  send(reporter, {window("keepassxc", "vault two")}, t0 + 4min);
  EXPECT_EQ(server.fetches.size(), 3u);
  EXPECT_TRUE(anywhere("vault two"));  // the user removed the rule
}

TEST_F(PrivacyFilterTest, UnknownRulesSendEverythingUnlessTheUserExcludesByDefault) {
  struct Case {
    bool exclude_unknown;
    bool title_sent;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    FakeServer s;
    s.privacy_down = true;
    Reporter reporter(s, "rt-good", BackoffPolicy{5s, 40s}, logs.logger,
                      PrivacyFilter(c.exclude_unknown));
    ReadingBuffer b{10};
    b.push(window("mail", "Re: contract"));
    reporter.flush(b, t0);
    ASSERT_EQ(s.accepted.size(), 1u);
    EXPECT_EQ(s.bodies.back().find("Re: contract") != std::string::npos, c.title_sent);
    EXPECT_EQ(s.accepted[0].value("excluded", false), !c.title_sent);
  }
}

}  // namespace
}  // namespace perlune::watcher
