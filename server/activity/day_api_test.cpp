// The day view's routes on the real server: spans from readings posted
// through the activity API, the refusals, consent, privacy, the week, quiet
// hours and the export.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "server/tests/server_process.hpp"
#include "server/util/time.hpp"

namespace perlune::server {
namespace {

using testing::Json;
using testing::ServerOptions;
using testing::ServerProcess;
using namespace std::chrono;
using namespace std::chrono_literals;

// The server's zone puts local noon near the test's start, so the scripted
// minutes never straddle a local midnight.
hours zone_offset() {
  static const hours offset = [] {
    auto now = system_clock::now();
    int utc_hour = static_cast<int>(duration_cast<hours>(now - floor<days>(now)).count());
    int h = 12 - utc_hour;
    return hours{h > 12 ? h - 24 : h};
  }();
  return offset;
}

// The local calendar date of an instant.
std::string date_of(sys_seconds t) {
  year_month_day d{floor<days>(t + zone_offset())};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}

class DayApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ServerOptions o;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:00", zone_offset() < 0h ? '-' : '+',
                  static_cast<int>(std::abs(zone_offset().count())));
    o.env["PERLUNE_TIME_ZONE"] = zone;
    server = std::make_unique<ServerProcess>(o);
  }
  static void TearDownTestSuite() { server.reset(); }

  testing::TestUser user(bool consent) {
    static int n = 0;
    auto u = testing::sign_up(*server, "day" + std::to_string(++n) + "@example.com");
    if (consent) {
      EXPECT_EQ(server->send_json("PUT", "/consent", {{"granted", true}}, u.access_token).status,
                200);
    }
    return u;
  }

  // Twenty minutes that end well before now.
  static sys_seconds scripted_start() {
    return sys_seconds{floor<minutes>(system_clock::now()) - 40min};
  }

  static Json readings(sys_seconds base) {
    Json out = Json::array();
    auto add = [&](int from_min, int to_min, const char* process, const char* title, double idle) {
      for (auto t = base + minutes{from_min}; t < base + minutes{to_min}; t += 30s) {
        out.push_back({{"recorded_at", util::iso(t)},
                       {"process_name", process},
                       {"window_title", title},
                       {"idle_seconds", idle},
                       {"is_locked", false}});
      }
    };
    add(0, 10, "code", "quarterly-report.md - secret-project", 1);
    add(10, 15, "firefox", "Private news page", 1);
    add(15, 20, "firefox", "Private news page", 400);
    return out;
  }

  static inline std::unique_ptr<ServerProcess> server;
};

// An exclude rule turns the program's time into its own state on arrival,
// even from a watcher that sent the title.
TEST_F(DayApi, ExcludedProgramCountsItsTimeAsExcluded) {
  auto u = user(true);
  auto rule = server->post("/privacy/rules", {{"program", "firefox"}, {"action", "exclude"}},
                           u.access_token);
  ASSERT_EQ(rule.status, 201) << rule.body;
  auto base = scripted_start();
  ASSERT_EQ(server->post("/activity", {{"readings", readings(base)}}, u.access_token).status, 201);

  auto res = server->get("/activity/day?date=" + date_of(base), u.access_token);
  ASSERT_EQ(res.status, 200) << res.body;
  auto day = res.json();
  std::vector<std::string> got;
  for (const auto& s : day["spans"]) {
    if (s["start"] < util::iso(base) || s["end"] > util::iso(base + 20min)) continue;
    got.push_back(s["state"].get<std::string>() + "/" +
                  (s["program"].is_null() ? "-" : s["program"].get<std::string>()));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"other_work/code", "excluded/-", "away/-"}));
  EXPECT_EQ(day["totals"]["excluded"], 300);
  EXPECT_EQ(day["programs"], Json::parse(R"([{"program":"code","seconds":600}])"));
  EXPECT_EQ(res.body.find("firefox"), std::string::npos);
  EXPECT_EQ(res.body.find("Private news"), std::string::npos);
}

// A rule made after the readings came hides them too: the day view and the
// coach read stored readings through the rules in force.
TEST_F(DayApi, ARuleMadeLaterHidesReadingsStoredBeforeIt) {
  auto u = user(true);
  auto base = scripted_start();
  ASSERT_EQ(server->post("/activity", {{"readings", readings(base)}}, u.access_token).status, 201);
  auto rule = server->post("/privacy/rules", {{"program", "firefox"}, {"action", "exclude"}},
                           u.access_token);
  ASSERT_EQ(rule.status, 201) << rule.body;

  auto res = server->get("/activity/day?date=" + date_of(base), u.access_token);
  ASSERT_EQ(res.status, 200) << res.body;
  auto day = res.json();
  EXPECT_EQ(day["totals"]["excluded"], 300);
  EXPECT_EQ(day["programs"], Json::parse(R"([{"program":"code","seconds":600}])"));
  EXPECT_EQ(res.body.find("firefox"), std::string::npos);
}

TEST_F(DayApi, ReadingsBecomeSpansTotalsAndNoWindowTitles) {
  auto u = user(true);
  auto task =
      server->post("/tasks", {{"title", "Write the quarterly report"}, {"status", "in_progress"}},
                   u.access_token);
  ASSERT_EQ(task.status, 201) << task.body;
  auto base = scripted_start();
  auto body = readings(base);
  // Sent twice and out of order, as two watchers might: counted once.
  Json shuffled = body;
  std::reverse(shuffled.begin(), shuffled.end());
  ASSERT_EQ(server->post("/activity", {{"readings", body}}, u.access_token).status, 201);
  ASSERT_EQ(server->post("/activity", {{"readings", shuffled}}, u.access_token).status, 201);

  auto res = server->get("/activity/day?date=" + date_of(base), u.access_token);
  ASSERT_EQ(res.status, 200) << res.body;
  auto day = res.json();
  EXPECT_EQ(day["status"], "ok");
  std::vector<std::string> got;
  for (const auto& s : day["spans"]) {
    if (s["start"] < util::iso(base) || s["end"] > util::iso(base + 20min)) continue;
    got.push_back(s["state"].get<std::string>() + "/" +
                  (s["program"].is_null() ? "-" : s["program"].get<std::string>()) + "/" +
                  std::to_string(duration_cast<seconds>(*util::parse_iso(s["end"]) -
                                                        *util::parse_iso(s["start"]))
                                     .count()));
  }
  EXPECT_EQ(got,
            (std::vector<std::string>{"on_task/code/600", "other_work/firefox/300", "away/-/300"}));
  EXPECT_EQ(day["totals"]["on_task"], 600);
  EXPECT_EQ(day["totals"]["other_work"], 300);
  EXPECT_EQ(day["totals"]["away"], 300);
  EXPECT_EQ(day["longest_focus_seconds"], 600);
  EXPECT_EQ(day["tasks"], Json::array({{{"task_id", task.json()["id"]},
                                        {"title", "Write the quarterly report"},
                                        {"seconds", 600}}}));
  EXPECT_EQ(day["programs"], Json::parse(R"([{"program":"code","seconds":600},
                                              {"program":"firefox","seconds":300}])"));
  EXPECT_EQ(res.body.find("secret-project"), std::string::npos);
  EXPECT_EQ(res.body.find("Private news"), std::string::npos);

  // Another user sees none of it.
  auto other = user(true);
  auto theirs = server->get("/activity/day?date=" + date_of(base), other.access_token).json();
  EXPECT_EQ(theirs["totals"]["on_task"], 0);
  EXPECT_EQ(theirs["programs"], Json::array());

  // The week: days before the account are marked, the scripted day counts.
  // Six local days back from now: UTC midnight moved into a zone west of
  // UTC would fall on the day before.
  auto week =
      server->get("/activity/week?start=" + date_of(floor<seconds>(system_clock::now()) - days{6}),
                  u.access_token);
  ASSERT_EQ(week.status, 200) << week.body;
  auto week_body = week.json();
  const auto& days_out = week_body["days"];
  ASSERT_EQ(days_out.size(), 7u);
  EXPECT_EQ(days_out[0]["status"], "before_account");
  EXPECT_EQ(days_out[6]["status"], "ok");
  int on_task = 0;
  for (const auto& d : days_out) on_task += d["totals"]["on_task"].get<int>();
  EXPECT_EQ(on_task, 600);

  // The export holds the day's spans, still without window titles.
  auto exported = server->get("/export", u.access_token);
  ASSERT_EQ(exported.status, 200);
  bool found = false;
  auto export_body = exported.json();
  for (const auto& d : export_body["activity_days"]) {
    if (d["date"] == date_of(base)) found = d["totals"]["on_task"] == 600;
  }
  EXPECT_TRUE(found) << export_body["activity_days"].dump();
}

TEST_F(DayApi, BadDatesAreRefusedAndNoConsentIsAnEmptyDayWithItsReason) {
  auto u = user(true);
  auto now = sys_seconds{floor<seconds>(system_clock::now())};
  struct Case {
    std::string target;
    int status;
    std::string detail;  // part of it
  };
  const std::vector<Case> cases = {
      {"/activity/day", 422, "`date` must be a date"},
      {"/activity/day?date=2026-02-30", 422, "`date` must be a date"},
      {"/activity/day?date=yesterday", 422, "`date` must be a date"},
      {"/activity/day?date=" + date_of(now + days{1}), 422, "hasn't happened yet"},
      {"/activity/day?date=" + date_of(now - days{7}), 422, "kept for 7 days"},
      {"/activity/day?date=" + date_of(now - days{1}), 422, "didn't exist yet"},
      {"/activity/week?start=" + date_of(now + days{1}), 422, "hasn't begun"},
      {"/activity/week?start=" + date_of(now - days{7}), 422, "kept for 7 days"},
  };
  for (const auto& c : cases) {
    auto res = server->get(c.target, u.access_token);
    EXPECT_EQ(res.status, c.status) << c.target;
    EXPECT_NE(res.json()["detail"].get<std::string>().find(c.detail), std::string::npos)
        << c.target << ": " << res.body;
  }
  EXPECT_EQ(server->get("/activity/day?date=" + date_of(now)).status, 401);

  auto no = user(false);
  auto day = server->get("/activity/day?date=" + date_of(now), no.access_token);
  ASSERT_EQ(day.status, 200);
  EXPECT_EQ(day.json()["status"], "no_consent");
  EXPECT_EQ(day.json()["spans"], Json::array());
  EXPECT_TRUE(day.json()["reason"].is_string());
}

TEST_F(DayApi, QuietHoursAreSetReadAndCheckedPerUser) {
  auto u = user(false);
  auto other = user(false);
  EXPECT_EQ(server->get("/nudges/quiet-hours", u.access_token).json(),
            Json({{"start", nullptr}, {"end", nullptr}, {"reminders_in_quiet_hours", true}}));
  auto set = server->send_json("PUT", "/nudges/quiet-hours", {{"start", "22:00"}, {"end", "07:30"}},
                               u.access_token);
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(set.json(),
            Json({{"start", "22:00"}, {"end", "07:30"}, {"reminders_in_quiet_hours", true}}));
  EXPECT_EQ(server->get("/nudges/quiet-hours", u.access_token).json()["start"], "22:00");
  EXPECT_EQ(server->get("/nudges/quiet-hours", other.access_token).json()["start"], nullptr);
  const Json bad[] = {
      {{"start", "24:00"}, {"end", "07:00"}},
      {{"start", "7:00"}, {"end", "08:00"}},
      {{"start", "22:00"}},
      {{"start", "09:00"}, {"end", "09:00"}},
      {{"start", 1320}, {"end", 420}},
      {{"start", "22:00'; --"}, {"end", "07:00"}},
  };
  for (const auto& b : bad) {
    EXPECT_EQ(server->send_json("PUT", "/nudges/quiet-hours", b, u.access_token).status, 422)
        << b.dump();
  }
  EXPECT_EQ(server->get("/nudges/quiet-hours", u.access_token).json()["end"], "07:30");
  auto cleared = server->send_json("PUT", "/nudges/quiet-hours",
                                   {{"start", nullptr}, {"end", nullptr}}, u.access_token);
  EXPECT_EQ(cleared.json(),
            Json({{"start", nullptr}, {"end", nullptr}, {"reminders_in_quiet_hours", true}}));
}

}  // namespace
}  // namespace perlune::server
