// Two server instances on one PostgreSQL database, as behind a load
// balancer: either one serves any request, they count sign-in failures
// together, they raise a nudge (and a reminder) once, and they ride out a
// database restart.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "server/tests/postgres_cluster.hpp"
#include "server/tests/server_process.hpp"

namespace perlune::server::testing {
namespace {

// Gives 48 lowercase letters, each a random_device value modulo 26, so no two runs share a key.
std::string random_secret() {
  std::string out;
  std::random_device rd;
  for (int i = 0; i < 48; ++i) out.push_back(static_cast<char>('a' + rd() % 26));
  return out;
}

// Each test gets a new empty database and two servers started from the same options. What one
// server knows of the other's work can therefore come only through that database or the shared
// key.
class Instances : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto url = PostgresCluster::shared().new_database();
    ServerOptions options;
    options.args = {"--database", url};
    // The key is drawn once for both processes; a draw per server would make each refuse the
    // other's tokens. Trusting the forwarded address lets a test pose as several clients.
    options.env = {{"PERLUNE_SECRET_KEY", random_secret()},
                   {"PERLUNE_TRUST_FORWARDED_FOR", "true"}};
    a = std::make_unique<ServerProcess>(options);
    b = std::make_unique<ServerProcess>(options);
  }
  std::unique_ptr<ServerProcess> a, b;
};

TEST_F(Instances, EitherInstanceServesWhatTheOtherStored) {
  auto user = sign_up(*a, "ada@example.com");
  ASSERT_EQ(b->get("/auth/me", user.access_token).status, 200);  // one signing secret
  auto created = a->post("/tasks", {{"title", "Write the report"}}, user.access_token);
  ASSERT_EQ(created.status, 201) << created.body;
  auto listed = b->get("/tasks", user.access_token);
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.json().size(), 1u);
  EXPECT_EQ(listed.json()[0]["title"], "Write the report");
  // The refresh token was issued by a, so b must not depend on anything a holds only in its
  // memory.
  auto refreshed = b->post("/auth/refresh", {{"refresh_token", user.refresh_token}});
  EXPECT_EQ(refreshed.status, 200);
  EXPECT_EQ(a->get("/readyz").status, 200);
  EXPECT_EQ(b->get("/healthz").status, 200);
}

TEST_F(Instances, SignInFailuresCountOnEitherInstance) {
  auto user = sign_up(*a, "owner@example.com", "correct horse battery", false);
  // The client address travels in x-forwarded-for, which is why this goes through request with its
  // own headers.
  auto login = [&](ServerProcess& server, const std::string& client, const std::string& password) {
    return server
        .request("POST", "/auth/login",
                 Json({{"email", user.email}, {"password", password}}).dump(),
                 {{"content-type", "application/json"}, {"x-forwarded-for", client}})
        .status;
  };
  // Three free failures, made on alternate instances, then the fourth's wait.
  EXPECT_EQ(login(*a, "203.0.113.9", "wrong one"), 401);
  EXPECT_EQ(login(*b, "203.0.113.9", "wrong two"), 401);
  EXPECT_EQ(login(*a, "203.0.113.9", "wrong three"), 401);
  // The fourth failure is itself still answered 401; the wait it sets off shows on the next
  // attempt.
  EXPECT_EQ(login(*b, "203.0.113.9", "wrong four"), 401);
  // Even the right password must wait. Each instance has seen just two of the four failures, fewer
  // than the three free ones, so a 429 here proves a common count.
  EXPECT_EQ(login(*a, "203.0.113.9", user.password), 429);
  EXPECT_EQ(login(*b, "203.0.113.9", user.password), 429);
  // The owner on another device is not held up by the stranger.
  EXPECT_EQ(login(*b, "198.51.100.7", user.password), 200);
}

TEST_F(Instances, WrongMailedCodesCountOnEitherInstance) {
  auto user = sign_up(*a, "codes@example.com", "correct horse battery", false);
  // The sign-up went to a, so its mail is looked up in a's data folder.
  const std::string code = token_from_outbox(a->data_dir(), user.email, "verification screen: ");
  ASSERT_EQ(code.size(), 6u);
  // The guess must never be the real code by chance: it is 999999, or 999998 when the code is
  // 999999.
  const std::string wrong = code == "999999" ? "999998" : "999999";
  auto verify = [&](ServerProcess& server, const std::string& guess) {
    return server.post("/auth/verify-email", {{"email", user.email}, {"code", guess}}).status;
  };
  // Five wrong guesses spread over both instances use up the address's allowance.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(verify(i % 2 ? *a : *b, wrong), 400) << "guess " << i;
  // Guesses 0, 2 and 4 went to b and 1 and 3 to a. Neither saw five, so refusing the right code on
  // both shows that they add up their counts.
  EXPECT_EQ(verify(*a, code), 429);
  EXPECT_EQ(verify(*b, code), 429);
  // The right code, refused with 429, must not have verified the address on the way.
  EXPECT_EQ(a->get("/auth/me", user.access_token).json()["is_verified"], false);
}

TEST_F(Instances, ANudgeRunOnBothAtOnceRaisesOneNudge) {
  auto user = sign_up(*a, "focus@example.com");
  ASSERT_EQ(a->send_json("PUT", "/consent", {{"granted", true}}, user.access_token).status, 200);
  // A task just finished and another waiting: the next-task nudge is due.
  auto done = a->post("/tasks", {{"title", "Draft the plan"}}, user.access_token).json();
  ASSERT_EQ(a->send_json("PATCH", "/tasks/" + done["id"].get<std::string>(), {{"status", "done"}},
                         user.access_token)
                .status,
            200);
  ASSERT_EQ(a->post("/tasks", {{"title", "Review the budget"}}, user.access_token).status, 201);

  // Every upload runs the nudge rules at once on the instance that took it.
  const Json batch = {{"readings", Json::array()}};
  std::vector<std::thread> uploads;
  std::atomic<int> failed{0};
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop changes it while the threads run. The rest may be
    // references, since every thread is joined before those variables go out of scope.
    uploads.emplace_back([&, i] {
      auto& server = i % 2 ? *a : *b;
      if (server.post("/activity", batch, user.access_token).status != 201) ++failed;
    });
  }
  for (auto& t : uploads) t.join();
  // All eight uploads must succeed, or a single nudge could simply mean that fewer runs took
  // place.
  EXPECT_EQ(failed, 0);
  auto pending = b->get("/nudges/pending", user.access_token);
  ASSERT_EQ(pending.status, 200) << pending.body;
  ASSERT_EQ(pending.json().size(), 1u) << pending.body;
  EXPECT_EQ(pending.json()[0]["nudge_type"], "next_task");
}

TEST_F(Instances, RemindersRaisedOnBothAtOnceComeOnceEach) {
  auto user = sign_up(*a, "remind@example.com");
  constexpr int kTasks = 30;
  std::vector<std::string> ids;
  for (int i = 0; i < kTasks; ++i) {
    // The titles differ only in their number, so force=true keeps the similar-title check from
    // answering 409.
    auto t = a->post("/tasks?force=true", {{"title", "Reminder " + std::to_string(i)}},
                     user.access_token);
    ASSERT_EQ(t.status, 201) << t.body;
    ids.push_back(t.json()["id"]);
  }
  // Every reminder time that has come already runs the reminders at once on
  // the instance that stored it: both instances claim the same due tasks.
  const std::string due = iso_utc(std::chrono::system_clock::now() - std::chrono::minutes(1));
  std::vector<std::thread> writers;
  std::atomic<int> failed{0};
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&, w] {
      // Writer w takes every sixth task, for example 1, 7, 13, 19 and 25 for w = 1, so each task
      // is patched once. The step is even, so a writer stays on one instance: even w on b, odd w
      // on a.
      for (int i = w; i < kTasks; i += 6) {
        auto& server = i % 2 ? *a : *b;
        if (server.send_json("PATCH", "/tasks/" + ids[i], {{"remind_at", due}}, user.access_token)
                .status != 200) {
          ++failed;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failed, 0);
  // A scheduled run of either instance may still hold a few; it ends soon.
  Json raised;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    // Each round starts from an empty list; adding to the last round's would count the same
    // reminder again.
    raised = Json::array();
    for (const auto& n : b->get("/nudges/pending", user.access_token).json()) {
      if (n["nudge_type"] == "reminder") raised.push_back(n);
    }
  } while (raised.size() < kTasks && std::chrono::steady_clock::now() < deadline);
  // Both sizes are needed. One task reminded twice and another missed would still give 30
  // reminders, but only 29 entries in this map.
  std::map<std::string, int> per_task;
  for (const auto& n : raised) ++per_task[n["task_id"].get<std::string>()];
  EXPECT_EQ(raised.size(), static_cast<std::size_t>(kTasks));
  EXPECT_EQ(per_task.size(), static_cast<std::size_t>(kTasks));
  for (const auto& [id, count] : per_task) EXPECT_EQ(count, 1) << id;
}

TEST_F(Instances, ADatabaseRestartAnswers503AndIsRiddenOut) {
  auto user = sign_up(*a, "steady@example.com");
  ASSERT_EQ(a->post("/tasks", {{"title", "Kept"}}, user.access_token).status, 201);
  auto& cluster = PostgresCluster::shared();
  // The cluster is shared by all tests, so keep to EXPECT until start() below: a failed ASSERT
  // would leave the test with the database down, and the next SetUp could not make its own.
  cluster.stop();
  auto down = a->get("/tasks", user.access_token);
  EXPECT_EQ(down.status, 503);
  EXPECT_NE(down.json()["detail"].get<std::string>().find("database"), std::string::npos);
  // Readiness follows the database, while healthz answers 200 without it.
  EXPECT_EQ(b->get("/readyz").status, 503);
  EXPECT_EQ(b->get("/healthz").status, 200);
  cluster.start();
  // Connections the restart cut are replaced as they are found broken.
  int status = 0;
  // A request may still meet a connection the restart cut, so up to three tries are allowed before
  // the answer has to be 200.
  for (int attempt = 0; attempt < 3 && status != 200; ++attempt) {
    status = a->get("/tasks", user.access_token).status;
  }
  ASSERT_EQ(status, 200);
  EXPECT_EQ(a->get("/tasks", user.access_token).json().size(), 1u);
  EXPECT_EQ(b->get("/readyz").status, 200);
  EXPECT_EQ(b->get("/tasks", user.access_token).status, 200);
  EXPECT_EQ(a->log().find(cluster.password()), std::string::npos);
}

TEST_F(Instances, KillingOneInstanceDuringWritesLosesNoAcknowledgedWrite) {
  auto user = sign_up(*a, "busy@example.com");
  std::mutex mutex;
  // Titles answered with 201. The writers and the waiting loop share it under the mutex; after the
  // joins it is read without a lock.
  std::set<std::string> acknowledged;
  std::atomic<bool> killed{false};
  std::atomic<int> b_failed_after_kill{0}, b_done_after_kill{0}, writers_done{0};
  // Four writers, two on each instance; a is killed once some writes are in.
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      ServerProcess& server = w % 2 ? *b : *a;
      for (int i = 0; i < 60; ++i) {
        const std::string title = "writer " + std::to_string(w) + " task " + std::to_string(i);
        // Read before the request is sent, and killed is set only after kill_hard returns, so true
        // means the whole request ran with a already gone.
        const bool after_kill = killed;
        int status = 0;
        try {
          // force: the titles look alike, and this is no duplicate check.
          status = server.post("/tasks?force=true", {{"title", title}}, user.access_token).status;
        } catch (const std::runtime_error&) {
          status = 0;  // the killed instance no longer listens
        }
        // Only a 201 is a promise. A write cut off by the kill may or may not be stored, and
        // neither outcome is checked.
        if (status == 201) {
          std::lock_guard lock(mutex);
          acknowledged.insert(title);
        }
        if (&server == b.get() && after_kill) {
          ++b_done_after_kill;
          if (status != 201) ++b_failed_after_kill;
        }
      }
      // Lets the waiting loop end when all writers finish with fewer than 40 successes; the count
      // check then fails instead of the test hanging.
      ++writers_done;
    });
  }
  for (;;) {
    {
      std::lock_guard lock(mutex);
      // 40 of the 240 writes are enough to have some in on the way, and leave b's writers work to
      // do after the kill.
      if (acknowledged.size() >= 40 || writers_done == 4) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  a->kill_hard();
  killed = true;
  for (auto& t : writers) t.join();

  EXPECT_GE(acknowledged.size(), 40u);
  // Without a request on b after the kill, the zero failures checked next would prove nothing.
  EXPECT_GT(b_done_after_kill, 0);
  EXPECT_EQ(b_failed_after_kill, 0);
  auto listed = b->get("/tasks", user.access_token);
  ASSERT_EQ(listed.status, 200);
  const Json tasks = listed.json();
  std::set<std::string> stored;
  // Each writer and number gives its own title, so a task stored twice shrinks this set below the
  // length of the list.
  for (const auto& t : tasks) stored.insert(t["title"].get<std::string>());
  for (const auto& title : acknowledged) EXPECT_TRUE(stored.count(title)) << title << " was lost";
  // Nothing was stored twice either.
  EXPECT_EQ(stored.size(), tasks.size());
}

TEST(InstanceStart, AnUnreachableDatabaseStopsTheStartWithoutThePassword) {
  auto& cluster = PostgresCluster::shared();
  // The first address has a wrong password, the second a right one but no such database. Between
  // them, both the wrong and the real password get a chance to show up in the error text.
  for (const auto& url :
       {cluster.url_with_password("postgres", "Wrong-Pass-77"), cluster.url("no_such_db")}) {
    ServerOptions options;
    options.args = {"--database", url};
    options.env = {{"PERLUNE_SECRET_KEY", random_secret()}};
    try {
      ServerProcess server(options);
      ADD_FAILURE() << "started with " << url;
    } catch (const std::runtime_error& e) {
      const std::string log = e.what();
      EXPECT_NE(log.find("cannot connect to the database"), std::string::npos) << log;
      EXPECT_EQ(log.find("Wrong-Pass-77"), std::string::npos) << log;
      EXPECT_EQ(log.find(cluster.password()), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace perlune::server::testing
