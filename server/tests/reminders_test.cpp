// Reminder times on tasks, the reminder nudge and its answers, against the
// real server (on SQLite, and once more on PostgreSQL).
#include <gtest/gtest.h>

#include <chrono>

#include "server/tests/server_process.hpp"

namespace perlune::server::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Tests share one server but not a user. Each starts with a new account and so with no tasks or
// nudges, which is why they can expect exact counts and read the first list element without
// searching.
class Reminders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A zone without daylight saving, so "tomorrow" is exactly a day on.
    ServerOptions options;
    options.env = {{"PERLUNE_TIME_ZONE", "+05:30"}};
    server = new ServerProcess(options);
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // Static, so the number carries on from one fixture object to the next and the emails stay
    // different.
    static int n = 0;
    user = sign_up(*server, "remind" + std::to_string(++n) + "@example.com");
  }
  // Uses EXPECT because ASSERT needs a function that returns void. On a refusal the test is marked
  // as failed and goes on with the error body.
  Json make_task(const Json& body) const {
    auto r = server->post("/tasks", body, user.access_token);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json();
  }
  HttpResponse patch(const std::string& id, const Json& body) const {
    return server->send_json("PATCH", "/tasks/" + id, body, user.access_token);
  }
  // Keeps just the nudges of type "reminder", so nudges of another kind cannot disturb the counts.
  // An answered reminder leaves the pending list and is no longer returned.
  Json reminders() const {
    Json out = Json::array();
    for (const auto& n : server->get("/nudges/pending", user.access_token).json()) {
      if (n["nudge_type"] == "reminder") out.push_back(n);
    }
    return out;
  }
  HttpResponse answer(const std::string& nudge_id, const Json& body) const {
    return server->send_json("POST", "/nudges/" + nudge_id + "/answer", body, user.access_token);
  }
  // Reads the server's UTC times with or without milliseconds. For "14:15:00.250Z" ms becomes 250;
  // for "14:15:00Z", as iso_utc writes it, sscanf stops at the missing dot and ms stays 0.
  static Clock::time_point parse(const Json& text) {
    std::tm tm{};
    int ms = 0;
    std::sscanf(text.get<std::string>().c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon,
                &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms);
    // struct tm counts years from 1900 and months from 0, so 2030-01 becomes 130 and 0. timegm
    // then reads the fields as UTC, where mktime would apply the local zone.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return Clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
  }
  static ServerProcess* server;
  TestUser user;
};
ServerProcess* Reminders::server = nullptr;

TEST_F(Reminders, ATimeWithAZoneIsKeptInUtcShownEverywhereAndCleared) {
  // 15:15 at +01:00 is 14:15 in UTC. The answer to the creation, the single task, the list and the
  // export must all give this same text.
  auto t = make_task({{"title", "Call the plumber"}, {"remind_at", "2030-01-04T15:15:00+01:00"}});
  EXPECT_EQ(t["remind_at"], "2030-01-04T14:15:00.000Z");
  const std::string id = t["id"];
  EXPECT_EQ(server->get("/tasks/" + id, user.access_token).json()["remind_at"],
            "2030-01-04T14:15:00.000Z");
  EXPECT_EQ(server->get("/tasks", user.access_token).json()[0]["remind_at"],
            "2030-01-04T14:15:00.000Z");
  EXPECT_EQ(server->get("/export", user.access_token).json()["tasks"][0]["remind_at"],
            "2030-01-04T14:15:00.000Z");
  // Other changes leave it; null clears it.
  EXPECT_EQ(patch(id, {{"title", "Call the plumber back"}}).json()["remind_at"],
            "2030-01-04T14:15:00.000Z");
  auto cleared = patch(id, {{"remind_at", nullptr}});
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  EXPECT_TRUE(cleared.json()["remind_at"].is_null());
  EXPECT_TRUE(make_task({{"title", "No reminder"}})["remind_at"].is_null());
}

// Every value is tried both as a change to an existing task and in a new one, since the two
// requests could check it differently.
TEST_F(Reminders, UnreadableOrAbsurdTimesAreRefusedByName) {
  const std::string id = make_task({{"title", "Stretch"}})["id"];
  const std::string unreadable =
      "`remind_at` must be a date and time with a zone, such as 2026-03-01T15:15:00+01:00, or "
      "null";
  const std::string absurd = "`remind_at` must fall between the years 2000 and 2099";
  // 25:00 and 30 February have the right shape but do not exist, so a check of the pattern alone
  // would let them through. The last two lie just outside the allowed years: one second before
  // 2000, and the first second of 2100.
  const std::pair<Json, std::string> cases[] = {
      {"tomorrow at 3", unreadable},
      {"2030-01-04", unreadable},
      {"2030-01-04T15:15:00", unreadable},  // no zone
      {"2030-01-04T25:00:00Z", unreadable},
      {"2030-02-30T10:00:00Z", unreadable},
      {42, unreadable},
      {Json::object(), unreadable},
      {"1999-12-31T23:59:59Z", absurd},
      {"2100-01-01T00:00:00Z", absurd},
  };
  for (const auto& [value, detail] : cases) {
    auto r = patch(id, {{"remind_at", value}});
    EXPECT_EQ(r.status, 422) << value.dump() << " " << r.body;
    EXPECT_EQ(r.json()["detail"], detail) << value.dump();
    auto c = server->post("/tasks", {{"title", "Other"}, {"remind_at", value}}, user.access_token);
    EXPECT_EQ(c.status, 422) << value.dump();
  }
  // Refusals must leave no trace: the task still has no reminder, and none of the refused posts
  // created a second task.
  EXPECT_TRUE(server->get("/tasks/" + id, user.access_token).json()["remind_at"].is_null());
  EXPECT_EQ(server->get("/tasks", user.access_token).json().size(), 1u);
}

// No monitoring consent: reminders the user asked for come without it.
TEST_F(Reminders, ATimeThatHasComeRaisesItsReminderAtOnceAndOnlyOnce) {
  const std::string id = make_task({{"title", "Call the plumber"}})["id"];
  // Two tasks that must stay silent: one whose time passed 61 minutes ago, and one that is already
  // done. They keep the list empty before the real case, so the later counts belong to the plumber
  // task alone.
  make_task({{"title", "Old news"}, {"remind_at", iso_utc(Clock::now() - 61min)}});
  make_task(
      {{"title", "Finished"}, {"status", "done"}, {"remind_at", iso_utc(Clock::now() - 1min)}});
  EXPECT_TRUE(reminders().empty());

  // Kept in a variable because the same text is sent again below; a fresh Clock::now() could give
  // another second and so a new reminder.
  const auto at = iso_utc(Clock::now() - 1min);
  ASSERT_EQ(patch(id, {{"remind_at", at}}).status, 200);
  auto raised = reminders();
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0]["content"], "Reminder: **Call the plumber**");
  EXPECT_EQ(raised[0]["task_id"], id);
  // The reminder also appears once in the voice messages, marked there by nudge_kind.
  auto messages = server->get("/voice/messages", user.access_token).json()["messages"];
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["nudge_kind"], "reminder");
  // Saving the task again, or the same time again, raises nothing more.
  patch(id, {{"title", "Call the plumber"}});
  patch(id, {{"remind_at", at}});
  EXPECT_EQ(reminders().size(), 1u);
  // A new time is a new reminder.
  patch(id, {{"remind_at", iso_utc(Clock::now() - 30s)}});
  EXPECT_EQ(reminders().size(), 2u);
}

TEST_F(Reminders, DoneInTenMinutesAndTomorrowChangeTheTaskOnce) {
  // Creates a task, gives it a time two minutes past and returns the task id, the id of its
  // reminder and that time. The reminder is picked by task id, so the result does not depend on
  // what else is pending.
  auto raise = [&](const std::string& title) {
    const std::string id = make_task({{"title", title}})["id"];
    const auto at = iso_utc(Clock::now() - 2min);
    EXPECT_EQ(patch(id, {{"remind_at", at}}).status, 200);
    for (const auto& n : reminders()) {
      if (n["task_id"] == id) return std::make_tuple(id, n["id"].get<std::string>(), at);
    }
    ADD_FAILURE() << "no reminder for " << title;
    // The empty nudge id keeps the return type the same after a failure; ADD_FAILURE has already
    // marked the test as failed.
    return std::make_tuple(id, std::string(), at);
  };

  auto [done_task, done_nudge, done_at] = raise("Pay the rent");
  auto done = answer(done_nudge, {{"choice", "done"}});
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.json()["moved"], true);
  EXPECT_EQ(server->get("/tasks/" + done_task, user.access_token).json()["status"], "done");
  // An answer counts once: the second is a conflict and cannot change the task again.
  EXPECT_EQ(answer(done_nudge, {{"choice", "done"}}).status, 409);

  auto [later_task, later_nudge, later_at] = raise("Stretch");
  // The server reads its own clock somewhere between these two moments, so the new time is checked
  // against a range.
  const auto before = Clock::now();
  auto later = answer(later_nudge, {{"choice", "in_10_minutes"}});
  const auto after = Clock::now();
  ASSERT_EQ(later.status, 200) << later.body;
  auto moved_to = parse(later.json()["task"]["remind_at"]);
  // The lower bound is cut to whole seconds in case the new time is too. With `before` at
  // 12:00:00.700, a reminder at 12:10:00.000 is right but would fail against 12:10:00.700.
  EXPECT_GE(moved_to, std::chrono::floor<std::chrono::seconds>(before + 10min));
  EXPECT_LE(moved_to, after + 10min);
  EXPECT_EQ(later.json()["task"]["status"], "pending");

  auto [tomorrow_task, tomorrow_nudge, tomorrow_at] = raise("Water the plants");
  auto tomorrow = answer(tomorrow_nudge, {{"choice", "tomorrow"}});
  ASSERT_EQ(tomorrow.status, 200) << tomorrow.body;
  // Tomorrow counts from the time the reminder was set for, not from the moment of the answer, so
  // the two minutes of delay do not shift it.
  EXPECT_EQ(parse(tomorrow.json()["task"]["remind_at"]), parse(Json(tomorrow_at)) + 24h);
  // Answered: no longer pending, and a moved reminder is not due again yet.
  EXPECT_TRUE(reminders().empty());
}

TEST_F(Reminders, AnAnswerMustBeAChoiceOfAReminder) {
  const std::string id = make_task({{"title", "Stretch"}})["id"];
  ASSERT_EQ(patch(id, {{"remind_at", iso_utc(Clock::now() - 1min)}}).status, 200);
  auto raised = reminders();
  ASSERT_EQ(raised.size(), 1u);
  const std::string nudge = raised[0]["id"];
  // An unknown choice and a missing one are both 422, while an unknown nudge id is 404 even with a
  // valid choice.
  EXPECT_EQ(answer(nudge, {{"choice", "someday"}}).status, 422);
  EXPECT_EQ(answer(nudge, Json::object()).status, 422);
  EXPECT_EQ(answer("no-such-nudge", {{"choice", "done"}}).status, 404);
  // Another user's nudge answers exactly like one that does not exist.
  auto other = sign_up(*server, "stranger@example.com");
  EXPECT_EQ(server
                ->send_json("POST", "/nudges/" + nudge + "/answer", {{"choice", "done"}},
                            other.access_token)
                .status,
            404);
  // After all the refused answers the task and its reminder are as they were.
  EXPECT_EQ(server->get("/tasks/" + id, user.access_token).json()["status"], "pending");
  EXPECT_EQ(reminders().size(), 1u);  // still unanswered
}

TEST_F(Reminders, TheQuietHoursChoiceIsKeptApartFromTheHours) {
  auto put = [&](const Json& body) {
    return server->send_json("PUT", "/nudges/quiet-hours", body, user.access_token);
  };
  EXPECT_EQ(
      server->get("/nudges/quiet-hours", user.access_token).json()["reminders_in_quiet_hours"],
      true);
  // The hours and the choice are sent in separate requests, and the second answer shows all three
  // values: a field left out keeps what it had.
  ASSERT_EQ(put({{"start", "22:00"}, {"end", "07:00"}}).status, 200);
  auto chosen = put({{"reminders_in_quiet_hours", false}});
  ASSERT_EQ(chosen.status, 200) << chosen.body;
  EXPECT_EQ(chosen.json(),
            Json({{"start", "22:00"}, {"end", "07:00"}, {"reminders_in_quiet_hours", false}}));
  // The text "no" is refused, not read as false.
  auto bad = put({{"reminders_in_quiet_hours", "no"}});
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.json()["detail"], "`reminders_in_quiet_hours` must be true or false");
  // Here null is a value, unlike a missing field: it clears both hours while the choice is set in
  // the same request.
  auto both = put({{"start", nullptr}, {"end", nullptr}, {"reminders_in_quiet_hours", true}});
  EXPECT_EQ(both.json(),
            Json({{"start", nullptr}, {"end", nullptr}, {"reminders_in_quiet_hours", true}}));
}

}  // namespace
}  // namespace perlune::server::testing
