// Privacy rules, retention and deleting activity against the real server.
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "server/tests/server_process.hpp"

namespace perlune::server::testing {
namespace {

// Formats the moment `minutes` before now as UTC text in whole seconds, used both for recorded_at
// and for the `since` queries. A day is 1440 minutes, so 3 * 24 * 60 gives a time three days back.
std::string minutes_ago(int minutes) {
  std::time_t t = std::time(nullptr) - minutes * 60;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The idle and lock values are fixed, so readings built here differ just in time, program and
// title, the parts that the rules and retention act on.
Json reading(const std::string& at, const std::string& program, const std::string& title) {
  return {{"recorded_at", at},
          {"process_name", program},
          {"window_title", title},
          {"idle_seconds", 2},
          {"is_locked", false}};
}

// One server process serves the whole suite, so tests are kept apart by user, not by database: the
// rules, settings and readings that a test counts belong to the account SetUp made for it.
class Privacy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new ServerProcess(ServerOptions{}); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // Static because GoogleTest builds a new fixture object for each test; a plain member would
    // start at 0 again and sign up the same email twice.
    static int n = 0;
    user = sign_up(*server, "privacy" + std::to_string(++n) + "@example.com");
    ASSERT_EQ(server->send_json("PUT", "/consent", {{"granted", true}}, user.access_token).status,
              200);
  }
  // Asks the server anew on each call, so a check after a deletion or a settings change sees the
  // current state.
  Json recent() const { return server->get("/activity/recent", user.access_token).json(); }
  static ServerProcess* server;
  TestUser user;
};
ServerProcess* Privacy::server = nullptr;

TEST_F(Privacy, DefaultsAreListedAndRulesAreTheOwnersOnly) {
  auto list = server->get("/privacy", user.access_token);
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.json()["retention_days"], 7);
  EXPECT_EQ(list.json()["exclude_unknown"], false);
  // The defaults are searched for, not indexed, so a longer default list or another order does not
  // break the test.
  bool password_manager = false, incognito = false;
  // A named copy is needed: list.json() returns a temporary, and looping over an element of it
  // would leave the loop reading freed memory.
  const Json listed = list.json();
  for (const auto& r : listed["rules"]) {
    if (r["program"] == "keepass*" && r["action"] == "exclude") password_manager = true;
    if (r["title"] == "*(Incognito)*" && r["action"] == "hide_title") incognito = true;
  }
  EXPECT_TRUE(password_manager && incognito) << list.body;

  auto added = server->post(
      "/privacy/rules", {{"program", "thunderbird"}, {"action", "hide_title"}}, user.access_token);
  ASSERT_EQ(added.status, 201) << added.body;
  const std::string id = added.json()["id"];
  // A stranger gets 404 for both PUT and DELETE, the same status the owner gets below for a rule
  // that is gone, so the answer does not reveal that the id exists.
  auto other = sign_up(*server, "privacy-other@example.com");
  EXPECT_EQ(server
                ->send_json("PUT", "/privacy/rules/" + id,
                            {{"program", "x"}, {"action", "exclude"}}, other.access_token)
                .status,
            404);
  EXPECT_EQ(server->del("/privacy/rules/" + id, other.access_token).status, 404);
  auto edited = server->send_json(
      "PUT", "/privacy/rules/" + id,
      {{"program", "thunderbird"}, {"title", "*Re:*"}, {"action", "exclude"}}, user.access_token);
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_EQ(edited.json()["action"], "exclude");
  EXPECT_EQ(server->del("/privacy/rules/" + id, user.access_token).status, 204);
  // Deleting twice is not silently accepted: the second call finds nothing and says so.
  EXPECT_EQ(server->del("/privacy/rules/" + id, user.access_token).status, 404);
}

TEST_F(Privacy, BadRulesAreRefusedWithTheLimitNamed) {
  struct Case {
    Json body;
    const char* says;
  };
  // Each body breaks one rule and is paired with a phrase the refusal must contain. The blank
  // title " " counts as no title, which leaves that rule with nothing to match on. The length 8
  // keeps the NUL inside "fire\0fox"; without it the string would end at "fire" and be a valid
  // program name.
  const Case cases[] = {
      {{{"program", std::string(10000, 'a')}, {"action", "exclude"}}, "at most 200 characters"},
      {{{"title", "*"}, {"action", "exclude"}}, "only *"},
      {{{"program", ""}, {"title", " "}, {"action", "exclude"}}, "needs a program name"},
      {{{"program", "mail"}, {"action", "delete"}}, "hide_title"},
      {{{"program", 7}, {"action", "exclude"}}, "must be text"},
      {{{"program", std::string("fire\0fox", 8)}, {"action", "exclude"}}, "NUL"},
  };
  for (const auto& c : cases) {
    auto r = server->post("/privacy/rules", c.body, user.access_token);
    EXPECT_EQ(r.status, 422) << c.body.dump();
    EXPECT_NE(r.body.find(c.says), std::string::npos) << r.body;
  }
  // Up to the limit, then a plain refusal.
  const int existing =
      static_cast<int>(server->get("/privacy", user.access_token).json()["rules"].size());
  // The default rules count towards the limit, so the loop starts from the number already there.
  // With 12 rules it would add 88, i running from 12 to 99, and the next post would be the 101st.
  for (int i = existing; i < 100; ++i) {
    ASSERT_EQ(
        server
            ->post("/privacy/rules", {{"program", "p" + std::to_string(i)}, {"action", "exclude"}},
                   user.access_token)
            .status,
        201);
  }
  auto over = server->post("/privacy/rules", {{"program", "one-more"}, {"action", "exclude"}},
                           user.access_token);
  EXPECT_EQ(over.status, 422);
  EXPECT_NE(over.body.find("at most 100 rules"), std::string::npos) << over.body;
}

// The five readings go from oldest to newest and come back in reverse, so got[4] is the
// thunderbird one and got[0] the one marked excluded by the sender. All five are kept: exclusion
// blanks a reading's names but leaves its place in time.
TEST_F(Privacy, ReadingsFromAnOldWatcherObeyTheRulesOnArrival) {
  // Added before the readings are sent, because they are judged by the rules in force when they
  // arrive.
  ASSERT_EQ(server
                ->post("/privacy/rules", {{"program", "thunderbird"}, {"action", "hide_title"}},
                       user.access_token)
                .status,
            201);
  auto sent =
      server->post("/activity",
                   {{"readings",
                     {reading(minutes_ago(4), "thunderbird", "Re: salary offer"),
                      reading(minutes_ago(3), "KeePassXC", "Passwords.kdbx"),
                      reading(minutes_ago(2), "firefox", "Bank - Google Chrome (Incognito)"),
                      reading(minutes_ago(1), "code", "main.cpp"),
                      {{"recorded_at", minutes_ago(0)},
                       {"excluded", true},
                       {"idle_seconds", 1},
                       {"is_locked", false}}}}},
                   user.access_token);
  ASSERT_EQ(sent.status, 201) << sent.body;
  auto got = recent();
  ASSERT_EQ(got.size(), 5u) << got.dump();
  // Newest first.
  EXPECT_EQ(got[0]["excluded"], true);
  EXPECT_EQ(got[1]["window_title"], "main.cpp");
  EXPECT_EQ(got[1]["excluded"], false);
  // The default "*(Incognito)*" rule matches on the title alone, so the program name stays and the
  // title is emptied.
  EXPECT_EQ(got[2]["process_name"], "firefox");
  EXPECT_EQ(got[2]["window_title"], "");
  // "KeePassXC" falls under the default "keepass*", which shows that matching ignores case. An
  // exclude rule empties the program name as well as the title.
  EXPECT_EQ(got[3]["process_name"], "");
  EXPECT_EQ(got[3]["window_title"], "");
  EXPECT_EQ(got[3]["excluded"], true);
  EXPECT_EQ(got[4]["process_name"], "thunderbird");
  EXPECT_EQ(got[4]["window_title"], "");
  // The export is searched as raw text, so the hidden title would be found in whatever field it
  // had been kept.
  EXPECT_EQ(server->get("/export", user.access_token).body.find("salary"), std::string::npos);
}

// Unlike a rule, which is refused for a NUL, a reading is cleaned and stored. The length 6 covers
// the five characters of "co\0de" and the literal's own ending NUL, so both an inner and a
// trailing NUL must go to leave "code".
TEST_F(Privacy, ANulInAWindowsNamesIsDroppedAndTheReadingKept) {
  auto sent = server->post(
      "/activity",
      {{"readings", {reading(minutes_ago(1), std::string("co\0de", 6), std::string("ma\0in", 6))}}},
      user.access_token);
  ASSERT_EQ(sent.status, 201) << sent.body;
  auto got = recent();
  ASSERT_EQ(got.size(), 1u) << got.dump();
  EXPECT_EQ(got[0]["process_name"], "code");
  EXPECT_EQ(got[0]["window_title"], "main");
}

// The steps build on each other: three readings, aged three days, 30 minutes and 5 minutes, are
// removed one at a time by retention, by a deletion with `since`, and by a deletion without it.
// The cut-offs lie minutes away from the ages, so a slow run does not change the counts.
TEST_F(Privacy, ShorterRetentionAndDeletingActivityTakeEffectAtOnce) {
  ASSERT_EQ(server
                ->post("/activity",
                       {{"readings",
                         {reading(minutes_ago(3 * 24 * 60), "code", "old"),
                          reading(minutes_ago(30), "code", "recent"),
                          reading(minutes_ago(5), "code", "newest")}}},
                       user.access_token)
                .status,
            201);
  auto preview = server->post("/privacy/rules/preview?since=" + minutes_ago(60),
                              {{"title", "*NEWEST*"}, {"action", "hide_title"}}, user.access_token);
  ASSERT_EQ(preview.status, 200) << preview.body;
  // `since` leaves the three-day-old reading out, so the total is 2; "*NEWEST*" matches "newest"
  // whatever the case.
  EXPECT_EQ(preview.json(), Json({{"matched", 1}, {"total", 2}}));
  auto bad =
      server->send_json("PUT", "/privacy/settings", {{"retention_days", 2}}, user.access_token);
  EXPECT_EQ(bad.status, 422);
  auto set =
      server->send_json("PUT", "/privacy/settings", {{"retention_days", 1}}, user.access_token);
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.json()["retention_days"], 1);
  // No wait comes between the new setting and this check: the three-day-old reading must be gone
  // from the very next answer.
  EXPECT_EQ(recent().size(), 2u);

  auto today = server->del("/activity?since=" + minutes_ago(10), user.access_token);
  ASSERT_EQ(today.status, 200) << today.body;
  EXPECT_EQ(today.json()["deleted"], 1);
  ASSERT_EQ(recent().size(), 1u);
  EXPECT_EQ(recent()[0]["window_title"], "recent");
  // Without `since` the deletion covers whatever is left, here the one reading from 30 minutes
  // ago.
  EXPECT_EQ(server->del("/activity", user.access_token).json()["deleted"], 1);
  EXPECT_TRUE(recent().empty());

  // Deleting activity leaves the privacy settings alone: the one-day retention and the rules are
  // still exported.
  auto exported = server->get("/export", user.access_token).json();
  EXPECT_EQ(exported["privacy"]["retention_days"], 1);
  EXPECT_FALSE(exported["privacy"]["rules"].empty());
}

}  // namespace
}  // namespace perlune::server::testing
