// What only PostgreSQL has to get right: several instances on one database,
// connection errors, and a server that goes away and comes back.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/store/store.hpp"
#include "server/tests/postgres_cluster.hpp"
#include "server/util/time.hpp"

namespace perlune::server::store {
namespace {

using testing::PostgresCluster;

std::unique_ptr<Store> open(const std::string& url) {
  auto s = open_postgres_store(url, 4);
  EXPECT_TRUE(s) << s.error();
  return s ? std::move(s.value()) : nullptr;
}

TEST(PostgresStore, BadConnectionSettingsAreToldWithoutThePassword) {
  auto& cluster = PostgresCluster::shared();
  auto wrong = open_postgres_store(cluster.url_with_password("postgres", "wrong-Secret-42"), 2);
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("password authentication failed"), std::string::npos)
      << wrong.error();
  EXPECT_EQ(wrong.error().find("wrong-Secret-42"), std::string::npos) << wrong.error();

  auto missing = open_postgres_store(cluster.url("no_such_db"), 2);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no_such_db"), std::string::npos) << missing.error();
  EXPECT_EQ(missing.error().find(cluster.password()), std::string::npos) << missing.error();

  auto closed = open_postgres_store("postgresql://perlune:pw-Closed-1@127.0.0.1:1/x", 2);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().find("pw-Closed-1"), std::string::npos) << closed.error();
}

// Databases made when the throttling and nudge-run tables were core step 2
// have them already but no "shared" component; they open with their counts.
TEST(PostgresStore, ADatabaseWithTheSharedTablesInTheCoreStepsStillOpens) {
  auto& cluster = PostgresCluster::shared();
  const auto url = cluster.new_database();
  {
    auto store = open(url);
    store->record_attempt("k", "2026-03-01T09:00:00.000Z", "2026-03-01T08:00:00.000Z");
  }
  PGconn* conn = PQconnectdb(url.c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  PGresult* r = PQexec(conn, "DELETE FROM schema_versions WHERE component = 'shared'");
  EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(conn);
  auto reopened = open_postgres_store(url, 2);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(reopened.value()->attempts("k", "2026-03-01T08:00:00.000Z").failures, 1);
}

TEST(PostgresStore, InstancesStartingTogetherMigrateOnce) {
  const auto url = PostgresCluster::shared().new_database();
  std::vector<std::thread> starts;
  std::vector<std::string> errors(4);
  for (int i = 0; i < 4; ++i) {
    starts.emplace_back([&, i] {
      auto s = open_postgres_store(url, 1);
      if (!s) errors[static_cast<std::size_t>(i)] = s.error();
    });
  }
  for (auto& t : starts) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  auto store = open(url);
  EXPECT_TRUE(store->create_user("a@example.com", "h", std::nullopt));
}

TEST(PostgresStore, ANudgeRunHeldByOneInstanceIsSkippedByTheOther) {
  const auto url = PostgresCluster::shared().new_database();
  auto a = open(url);
  auto b = open(url);
  auto alice = a->create_user("alice@example.com", "h", std::nullopt)->id;
  auto bob = a->create_user("bob@example.com", "h", std::nullopt)->id;
  const auto now = util::iso_now();
  const auto next = util::iso(util::Clock::now() + std::chrono::minutes(1));
  a->watch_nudges(alice, now);
  b->watch_nudges(bob, util::iso(util::Clock::now() + std::chrono::seconds(1)));

  std::mutex m;
  std::condition_variable cv;
  bool claimed = false, other_done = false;
  std::optional<std::string> first, second, third;
  std::thread holder([&] {
    a->in_transaction([&] {
      first = a->claim_nudge_run(util::iso(util::Clock::now() + std::chrono::seconds(2)), next);
      std::unique_lock lock(m);
      claimed = true;
      cv.notify_all();
      cv.wait(lock, [&] { return other_done; });
    });
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return claimed; });
  }
  // alice is held by the open transaction: b takes bob, then finds nothing.
  const auto later = util::iso(util::Clock::now() + std::chrono::seconds(2));
  second = b->claim_nudge_run(later, next);
  third = b->claim_nudge_run(later, next);
  {
    std::lock_guard lock(m);
    other_done = true;
  }
  cv.notify_all();
  holder.join();
  EXPECT_EQ(first, alice);
  EXPECT_EQ(second, bob);
  EXPECT_FALSE(third);
}

TEST(PostgresStore, ADatabaseRestartedUnderTheStoreIsReconnected) {
  auto& cluster = PostgresCluster::shared();
  auto store = open(cluster.new_database());
  auto alice = store->create_user("alice@example.com", "h", std::nullopt)->id;
  Task t;
  t.user_id = alice;
  t.title = "Before";
  store->create_task(t);
  ASSERT_TRUE(store->ready());

  cluster.stop();
  EXPECT_THROW(store->tasks(alice), StoreUnavailable);
  EXPECT_FALSE(store->ready());
  Task during;
  during.user_id = alice;
  during.title = "During";
  EXPECT_THROW(store->create_task(during), StoreUnavailable);

  cluster.start();
  // The connections the restart cut are replaced; nothing acknowledged is lost.
  std::vector<Task> tasks;
  for (int attempt = 0; attempt < 2 && tasks.empty(); ++attempt) {
    try {
      tasks = store->tasks(alice);
    } catch (const StoreUnavailable&) {
    }
  }
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].title, "Before");
  EXPECT_TRUE(store->ready());
}

}  // namespace
}  // namespace perlune::server::store
