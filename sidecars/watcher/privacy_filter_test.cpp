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
      {{"id", "r2"}, {"program", ""}, {"title", "*salary*"}, {"action", "hide_title"}}}},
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

TEST_F(PrivacyFilterTest, RulesThatCannotBeReadLetOnlyTheTimeLeave) {
  using nlohmann::json;
  const json keepass = {{"program", "keepassxc"}, {"action", "exclude"}};
  struct Case {
    const char* name;
    std::string answer;
    const char* logged;
  };
  const Case cases[] = {
      {"every rule unreadable",
       json{{"rules", {{{"program", 5}, {"action", "nonsense"}}}}, {"exclude_unknown", true}}
           .dump(),
       "(rule 1 has an unknown action)"},
      {"an unknown action beside a good rule",
       json{{"rules", {keepass, {{"title", "*pay*"}, {"action", "blur"}}}}}.dump(),
       "(rule 2 has an unknown action)"},
      {"no action", json{{"rules", {{{"program", "mail"}}}}}.dump(), "(rule 1 has no action)"},
      {"a rule that is not an object", json{{"rules", {keepass, "mail"}}}.dump(),
       "(rule 2 is not an object)"},
      {"a program that is not text",
       json{{"rules", {{{"program", json::array({"mail"})}, {"action", "exclude"}}}}}.dump(),
       "(rule 1 has a program that is not text)"},
      {"a pattern the matcher refuses",
       json{{"rules", {{{"program", "*"}, {"action", "exclude"}}}}}.dump(), "(rule 1: A pattern"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool exclude_unknown : {false, true}) {
      FakeServer s;
      LogCapture l;
      s.privacy_text = c.answer;
      Reporter reporter(s, "rt-good", BackoffPolicy{5s, 40s}, l.logger,
                        PrivacyFilter(exclude_unknown));
      ReadingBuffer b{10};
      b.push(window("mail", "Re: contract"));
      reporter.flush(b, t0);
      ASSERT_EQ(s.accepted.size(), 1u);
      EXPECT_EQ(s.accepted[0].value("excluded", false), true);
      EXPECT_EQ(s.bodies.back().find("Re: contract"), std::string::npos);
      EXPECT_EQ(s.bodies.back().find("mail"), std::string::npos);
      EXPECT_NE(l.text().find("the privacy rules cannot be read " + std::string(c.logged)),
                std::string::npos)
          << l.text();
    }
  }
}

TEST_F(PrivacyFilterTest, ReadableRulesLaterLetTitlesLeaveAgain) {
  server.privacy_text = R"({"rules":[{"program":"mail","action":"blur"}]})";
  server.expires_in = 60;
  Reporter reporter(server, "rt-good", BackoffPolicy{5s, 40s}, logs.logger);
  send(reporter, {window("code", "first.cpp")}, t0);
  EXPECT_FALSE(anywhere("first.cpp"));

  // A fetch that fails does not end the refusal.
  server.privacy_down = true;
  send(reporter, {window("code", "second.cpp")}, t0 + 2min);
  EXPECT_FALSE(anywhere("second.cpp"));

  server.privacy_down = false;
  server.privacy_text.reset();
  send(reporter, {window("code", "third.cpp")}, t0 + 4min);
  EXPECT_TRUE(anywhere("third.cpp"));
}

TEST_F(PrivacyFilterTest, ADeeplyNestedAnswerIsNoListOfRules) {
  PrivacyFilter filter(true);
  const std::string deep = std::string(300000, '[') + std::string(300000, ']');
  auto taken = filter.update(R"({"rules":[],"note":)" + deep + "}");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "the answer is not a JSON object nested at most 64 levels deep");
  EXPECT_FALSE(filter.known());
}

}  // namespace
}  // namespace perlune::watcher
