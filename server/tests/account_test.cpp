// Consent, activity, reports, export and deletion against the real server.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "server/tests/server_process.hpp"

namespace perlune::server::testing {
namespace {

// A reading time this many minutes ago (UTC, whole seconds); the server
// keeps readings for a week and refuses those dated ahead of its clock.
std::string minutes_ago(int minutes, const char* zone = "Z") {
  // A negative count gives a time ahead of now: -60 adds 3600 seconds. The zone text is only
  // appended and never shifts the time, so "+00:00" names the same instant as "Z", and "" yields a
  // timestamp with no zone at all.
  std::time_t t = std::time(nullptr) - minutes * 60;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return std::string(buf) + zone;
}

// One server process serves the whole suite, while each test signs up a user of its own. Data, log
// lines and mails therefore pile up across tests, and checks have to be tied to the test's own
// user, through the access token or the email address.
class Account : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new ServerProcess({.args = {}, .env = {{"PERLUNE_CONSENT_VERSION", "2"}}});
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // The counter outlives the fixture object, which gtest builds anew for each test, so the
    // addresses run account1, account2 and so on. A plain member would start afresh each time and
    // sign up the same address twice on the shared server.
    static int n = 0;
    user = sign_up(*server, "account" + std::to_string(++n) + "@example.com");
  }
  // A complete reading that the server accepts once consent is given and the time is in range.
  // Tests of bad input copy it and break one field.
  Json reading(const std::string& at, const std::string& process) const {
    return {{"recorded_at", at},
            {"process_name", process},
            {"window_title", "A title"},
            {"idle_seconds", 3.5},
            {"is_locked", false}};
  }
  static ServerProcess* server;
  TestUser user;
};
ServerProcess* Account::server = nullptr;

TEST_F(Account, ConsentGatesActivity) {
  // Comparing the whole object makes an extra or missing field fail as well as a wrong value. A
  // null version together with needs_decision true is the state before any answer.
  auto consent = server->get("/consent", user.access_token).json();
  EXPECT_EQ(consent, Json({{"monitoring_active", false},
                           {"activity_consent", false},
                           {"activity_consent_version", nullptr},
                           {"current_version", 2},
                           {"activity_consent_at", nullptr},
                           {"needs_decision", true}}));
  // This batch is posted before consent and again after its withdrawal, and must answer 403 both
  // times, so its fixed date is not what decides.
  Json batch = {{"readings", {reading("2026-12-01T10:00:00Z", "early")}}};
  EXPECT_EQ(server->post("/activity", batch, user.access_token).status, 403);

  auto yes = server->send_json("PUT", "/consent", {{"granted", true}}, user.access_token);
  ASSERT_EQ(yes.status, 200);
  EXPECT_EQ(yes.json()["monitoring_active"], true);
  EXPECT_EQ(yes.json()["needs_decision"], false);
  EXPECT_EQ(yes.json()["activity_consent_version"], 2);
  EXPECT_TRUE(yes.json()["activity_consent_at"].is_string());

  // Two batches; the newest reading comes first whatever the order of arrival.
  const std::string newest = minutes_ago(10);
  auto first = server->post(
      "/activity",
      {{"readings", {reading(newest, "newest"), reading(minutes_ago(70, "+00:00"), "older")}}},
      user.access_token);
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(first.json(), Json({{"accepted", 2}}));
  // Sent last but 40 minutes old, this reading must land between those of 10 and 70 minutes ago. A
  // list in order of arrival would put it at one end.
  EXPECT_EQ(server
                ->post("/activity", {{"readings", {reading(minutes_ago(40), "middle")}}},
                       user.access_token)
                .status,
            201);
  auto recent = server->get("/activity/recent", user.access_token).json();
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0]["process_name"], "newest");
  EXPECT_EQ(recent[1]["process_name"], "middle");
  EXPECT_EQ(recent[2]["process_name"], "older");
  // The server answers with milliseconds. Cutting at 19 characters drops the "Z", so a time sent
  // as 05:06:07Z is expected back as 05:06:07.000Z.
  EXPECT_EQ(recent[0]["recorded_at"], newest.substr(0, 19) + ".000Z");
  EXPECT_EQ(recent[0]["is_locked"], false);

  auto no = server->send_json("PUT", "/consent", {{"granted", false}}, user.access_token);
  EXPECT_EQ(no.json()["monitoring_active"], false);
  // A refusal counts as a decision too, so nothing is left to ask the user.
  EXPECT_EQ(no.json()["needs_decision"], false);
  EXPECT_EQ(server->post("/activity", batch, user.access_token).status, 403);
}

TEST_F(Account, BadActivityBatchesAreRefusedWhole) {
  // Without consent the posts below would answer 403, and the readings themselves would not be
  // what is tested.
  server->send_json("PUT", "/consent", {{"granted", true}}, user.access_token);
  Json good = reading(minutes_ago(1), "ok");
  // Each variant differs from the good reading in one field, so a 422 can be pinned on that field.
  Json no_zone = good, wrong_idle = good, no_lock = good, ahead = good, bad_offset = good;
  no_zone["recorded_at"] = minutes_ago(1, "");
  wrong_idle["idle_seconds"] = "3";
  no_lock.erase("is_locked");
  // Dated ahead of the server's clock by more than a few minutes, it would
  // outlive the purge of old readings.
  ahead["recorded_at"] = minutes_ago(-60);
  // The offset has the right shape but impossible numbers, so checking the pattern alone would let
  // it through.
  bad_offset["recorded_at"] = minutes_ago(1, "+99:99");
  for (const Json& bad : {no_zone, wrong_idle, no_lock, ahead, bad_offset}) {
    // The good reading comes first in the batch. A server that stored readings as it went would
    // leave it behind, and the check for an empty list below would show it.
    auto r = server->post("/activity", {{"readings", {good, bad}}}, user.access_token);
    EXPECT_EQ(r.status, 422) << bad.dump();
  }
  EXPECT_EQ(server->post("/activity", {{"readings", "nope"}}, user.access_token).status, 422);
  EXPECT_TRUE(server->get("/activity/recent", user.access_token).json().empty());
  // An empty list is a valid batch that stores nothing, unlike a value that is not a list.
  EXPECT_EQ(server->post("/activity", {{"readings", Json::array()}}, user.access_token)
                .json()["accepted"],
            0);
}

TEST_F(Account, SnoozeAndReports) {
  EXPECT_EQ(server->post("/nudges/snooze", {{"minutes", 30}}, user.access_token).status, 204);
  EXPECT_EQ(server->post("/nudges/snooze", {{"minutes", 0}}, user.access_token).status, 422);
  EXPECT_EQ(server->post("/nudges/snooze", {{"minutes", "30"}}, user.access_token).status, 422);
  // The snooze is read back through the export: a string while it is set, null once it has been
  // deleted.
  auto snoozed = server->get("/export", user.access_token).json()["nudge_snoozed_until"];
  EXPECT_TRUE(snoozed.is_string());
  EXPECT_EQ(server->del("/nudges/snooze", user.access_token).status, 204);
  EXPECT_TRUE(server->get("/export", user.access_token).json()["nudge_snoozed_until"].is_null());

  auto report = server->post("/reports",
                             {{"source", "assistant_message"},
                              {"source_id", nullptr},
                              {"content", "bad advice"},
                              {"reason", " rude "}},
                             user.access_token);
  ASSERT_EQ(report.status, 201) << report.body;
  EXPECT_EQ(report.json()["reason"], "rude");
  // The two long reasons mark the limit: 2000 characters are accepted and 2001 refused. The other
  // refusals come from an unknown source and from missing content.
  struct Case {
    Json body;
    int status;
  } cases[] = {
      {{{"source", "email"}, {"content", "x"}}, 422},
      {{{"source", "nudge"}, {"content", "x"}, {"reason", std::string(2001, 'r')}}, 422},
      {{{"source", "nudge"}, {"content", "x"}, {"reason", std::string(2000, 'r')}}, 201},
      {{{"source", "nudge"}}, 422},
  };
  for (const auto& c : cases) {
    // The failure message shows only the first 80 characters of the body, since two of the cases
    // carry a reason of 2000 or more.
    EXPECT_EQ(server->post("/reports", c.body, user.access_token).status, c.status)
        << c.body.dump().substr(0, 80);
  }
}

TEST_F(Account, ExportHoldsEveryRecordAndNoSecrets) {
  server->send_json("PUT", "/consent", {{"granted", true}}, user.access_token);
  const std::string task =
      server->post("/tasks", {{"title", "Exported task"}}, user.access_token).json()["id"];
  server->post("/tasks/" + task + "/comments", {{"body", "a note"}}, user.access_token);
  server->post("/goals", {{"title", "Exported goal"}}, user.access_token);
  server->post("/activity", {{"readings", {reading(minutes_ago(5), "editor")}}}, user.access_token);
  server->post("/reports", {{"source", "nudge"}, {"content", "x"}}, user.access_token);
  auto r = server->get("/export", user.access_token);
  ASSERT_EQ(r.status, 200);
  auto e = r.json();
  EXPECT_EQ(e["user"]["email"], user.email);
  EXPECT_EQ(e["tasks"][0]["title"], "Exported task");
  EXPECT_EQ(e["comments"][0]["body"], "a note");
  EXPECT_EQ(e["goals"][0]["title"], "Exported goal");
  EXPECT_EQ(e["activity_events"][0]["process_name"], "editor");
  EXPECT_EQ(e["reports"].size(), 1u);
  // Nothing in this test creates messages or nudges, so only the presence of the two lists is
  // checked.
  EXPECT_TRUE(e["messages"].is_array());
  EXPECT_TRUE(e["nudges"].is_array());
  EXPECT_EQ(e["consent"]["activity_consent"], true);
  // Encoded Argon2 hashes begin with "$argon2". Searching the raw body finds such a hash, or the
  // refresh token below, in whatever field it might appear.
  EXPECT_EQ(r.body.find("argon2"), std::string::npos);
  EXPECT_EQ(r.body.find(user.refresh_token), std::string::npos);
}

TEST_F(Account, DeleteDataCountsAndKeepsTheAccount) {
  const std::string task =
      server->post("/tasks", {{"title", "One"}}, user.access_token).json()["id"];
  server->post("/tasks", {{"title", "Two different"}}, user.access_token);
  server->post("/tasks/" + task + "/comments", {{"body", "c"}}, user.access_token);
  server->post("/reports", {{"source", "nudge"}, {"content", "x"}}, user.access_token);
  server->post("/reports", {{"source", "nudge"}, {"content", "y"}}, user.access_token);
  // This has to succeed, or the later check that the thunderbird rule is gone would pass without
  // the rule ever having existed.
  ASSERT_EQ(server
                ->post("/privacy/rules", {{"program", "thunderbird"}, {"action", "exclude"}},
                       user.access_token)
                .status,
            201);
  ASSERT_EQ(server
                ->send_json("PUT", "/nudges/quiet-hours", {{"start", "22:00"}, {"end", "07:00"}},
                            user.access_token)
                .status,
            200);
  ASSERT_EQ(server->post("/auth/forgot-password", {{"email", user.email}}).status, 204);
  const std::string reset_link =
      token_from_outbox(server->data_dir(), user.email, "quellmark://reset-password?token=");
  // The token is taken now because the deletion clears the mails. With an empty token the final
  // 400 would say nothing about the deletion.
  ASSERT_FALSE(reset_link.empty());

  auto wrong =
      server->post("/account/delete-data", {{"password", "not my password"}}, user.access_token);
  EXPECT_EQ(wrong.status, 400);
  // The call with the wrong password must have deleted nothing.
  EXPECT_EQ(server->get("/tasks", user.access_token).json().size(), 2u);

  auto r = server->post("/account/delete-data", {{"password", user.password}}, user.access_token);
  ASSERT_EQ(r.status, 200) << r.body;
  auto deleted = r.json()["deleted"];
  // The counts match what was created above: two tasks, one comment, two reports and one set of
  // quiet hours.
  EXPECT_EQ(deleted["tasks"], 2);
  EXPECT_EQ(deleted["comments"], 1);
  EXPECT_EQ(deleted["reports"], 2);
  EXPECT_EQ(deleted["quiet_hours"], 1);
  EXPECT_GE(deleted["privacy_rules"].get<int>(), 1);  // the defaults and the one added
  EXPECT_TRUE(server->get("/tasks", user.access_token).json().empty());
  EXPECT_EQ(server->get("/auth/me", user.access_token).status, 200);
  // The user's rules, quiet hours and the mails (with their reset link) went
  // too; the default rules are back.
  auto privacy = server->get("/privacy", user.access_token).json();
  // Turns true when a rule's program is exactly the text "keepass*", taken as the sign that the
  // defaults are back. The star is compared as a character, not as a pattern.
  bool password_managers = false;
  for (const auto& rule : privacy["rules"]) {
    EXPECT_NE(rule["program"], "thunderbird") << privacy;
    password_managers = password_managers || rule["program"] == "keepass*";
  }
  EXPECT_TRUE(password_managers) << privacy;
  EXPECT_EQ(server->get("/nudges/quiet-hours", user.access_token).json()["start"], nullptr);
  EXPECT_TRUE(
      token_from_outbox(server->data_dir(), user.email, "quellmark://reset-password?token=")
          .empty());
  // The token was copied before the deletion, so this shows that the server no longer honours it,
  // not merely that the mail is gone.
  EXPECT_EQ(server
                ->post("/auth/reset-password",
                       {{"token", reset_link}, {"new_password", "taken over now"}})
                .status,
            400);
}

TEST_F(Account, DeleteAccountRemovesEverythingAndEndsTokens) {
  server->post("/tasks", {{"title", "Gone soon"}}, user.access_token);
  EXPECT_EQ(server->post("/account/delete", {{"password", "wrong one"}}, user.access_token).status,
            400);
  EXPECT_EQ(
      server->post("/account/delete", {{"password", user.password}}, user.access_token).status,
      204);
  // Both tokens were issued before the deletion and must stop working at once, not when they
  // expire.
  EXPECT_EQ(server->get("/auth/me", user.access_token).status, 401);
  EXPECT_EQ(server->post("/auth/refresh", {{"refresh_token", user.refresh_token}}).status, 401);
  EXPECT_EQ(
      server->post("/auth/login", {{"email", user.email}, {"password", user.password}}).status,
      401);
  // No mail of the account (its address, its links) stays in the outbox, and
  // the log never names the address.
  for (const auto& mail :
       std::filesystem::directory_iterator(std::filesystem::path(server->data_dir()) / "outbox")) {
    std::ifstream in(mail.path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find(user.email), std::string::npos) << mail.path();
  }
  EXPECT_EQ(server->log().find(user.email), std::string::npos);
  // The address is free again.
  EXPECT_EQ(
      server->post("/auth/signup", {{"email", user.email}, {"password", "a new start"}}).status,
      201);
}

TEST(ActivityRetention, ReadingsOlderThanSevenDaysAreDeleted) {
  // The test restarts its server, so it runs one of its own and not the one shared by the Account
  // suite.
  ServerProcess server;
  auto user = sign_up(server, "retention@example.com");
  server.send_json("PUT", "/consent", {{"granted", true}}, user.access_token);
  auto at = [](std::chrono::hours ago) {
    auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return std::string(buf);
  };
  Json batch = {{"readings", Json::array()}};
  // The ages are 192, 169, 144 and 0 hours against a limit of 168, so "just over" is past it by
  // one hour. Each pair deduces to int and const char*, which lets names of different lengths
  // share one list.
  for (auto [hours, name] : {std::pair{24 * 8, "eight days"}, std::pair{24 * 7 + 1, "just over"},
                             std::pair{24 * 6, "six days"}, std::pair{0, "now"}}) {
    batch["readings"].push_back({{"recorded_at", at(std::chrono::hours(hours))},
                                 {"process_name", name},
                                 {"window_title", ""},
                                 {"idle_seconds", 0},
                                 {"is_locked", false}});
  }
  // Readings past the limit are still accepted on upload, so the 201 covers all four.
  ASSERT_EQ(server.post("/activity", batch, user.access_token).status, 201);
  // Once the server is back, the two old readings must be gone. The access token from before the
  // restart must still work, as the next call uses it.
  server.restart();
  auto recent = server.get("/activity/recent", user.access_token).json();
  ASSERT_EQ(recent.size(), 2u) << recent.dump();
  EXPECT_EQ(recent[0]["process_name"], "now");
  EXPECT_EQ(recent[1]["process_name"], "six days");
}

TEST(AccountDeletionSwitchedOff, Answers503WithAStringDetail) {
  ServerProcess server({.args = {}, .env = {{"PERLUNE_ACCOUNT_DELETION", "false"}}});
  auto user = sign_up(server, "keeper@example.com");
  // The password is right, so the 503 comes from the switch and not from a failed check.
  for (const char* path : {"/account/delete-data", "/account/delete"}) {
    auto r = server.post(path, {{"password", user.password}}, user.access_token);
    EXPECT_EQ(r.status, 503) << path;
    EXPECT_TRUE(r.json()["detail"].is_string()) << r.body;
  }
  EXPECT_EQ(server.get("/auth/me", user.access_token).status, 200);
}

}  // namespace
}  // namespace perlune::server::testing
