#include "server/store/sqlite/sqlite_store.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "server/store/sqlite/schema.hpp"
#include "server/util/time.hpp"

// What only the SQLite store does: its file on disk. What every store
// promises is in store_contract_test.cpp.
namespace perlune::server::store {
namespace {

class SqliteStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    char tmpl[] = "/tmp/perlune-store-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir = tmpl;
    reopen();
    alice = store->create_user("alice@example.com", "h", std::nullopt)->id;
    bob = store->create_user("bob@example.com", "h", "Bob")->id;
  }
  void TearDown() override {
    store.reset();
    std::filesystem::remove_all(dir);
  }
  void reopen() {
    store.reset();
    auto s = open_sqlite_store(dir);
    ASSERT_TRUE(s) << s.error();
    store = std::move(s.value());
  }
  Task task_for(const std::string& user, const std::string& title) {
    Task t;
    t.user_id = user;
    t.title = title;
    return store->create_task(t);
  }

  std::string dir;
  std::unique_ptr<Store> store;
  std::string alice, bob;
};

TEST_F(SqliteStoreTest, ReopeningKeepsDataAndSkipsAppliedMigrations) {
  auto t = task_for(alice, "Persist me");
  reopen();
  auto again = store->task(alice, t.id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->title, "Persist me");
  EXPECT_FALSE(store->create_user("alice@example.com", "h", std::nullopt));  // still taken
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A database that lost its content or has a bad page stops the start with a
// message that says so, instead of becoming a fresh install or failing later.
TEST_F(SqliteStoreTest, AnEmptyOrDamagedDatabaseIsRefused) {
  for (int i = 0; i < 200; ++i) task_for(alice, "Task number " + std::to_string(i));
  store.reset();  // the last connection folds the log into the file
  const std::string path = dir + "/perlune.sqlite3";
  const std::string good = file_bytes(path);
  ASSERT_GT(good.size(), 4u * 4096);
  struct Case {
    std::string name;
    std::string content;
    std::string says;
  } cases[] = {
      {"empty", "", "is empty (0 bytes)"},
      {"damaged page", good.substr(0, good.size() - 4096) + std::string(4096, '\x5a'),
       "is damaged"},
  };
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    auto opened = open_sqlite_store(dir);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_NE(opened.error().find(c.says), std::string::npos) << c.name << ": " << opened.error();
    EXPECT_EQ(file_bytes(path), c.content) << c.name << ": the file was changed";
  }
  // The sound file opens, and a missing one is a new install.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
  EXPECT_TRUE(open_sqlite_store(dir));
  std::filesystem::remove(path);
  EXPECT_TRUE(open_sqlite_store(dir));
}

// Deleted text is gone from the database file and its write-ahead log.
TEST_F(SqliteStoreTest, DeletionLeavesNoTraceOnDisk) {
  auto carol = store->create_user("carol.marker@example.com", "h", "Carol Marker")->id;
  task_for(carol, "Zanzibar pelican errand");
  store->add_message(carol, "user", "Quokka lighthouse secret");
  task_for(alice, "Alice keeps this");
  store->delete_user_data(carol);
  auto traces = [&](const std::string& text) {
    return file_bytes(dir + "/perlune.sqlite3").find(text) != std::string::npos ||
           file_bytes(dir + "/perlune.sqlite3-wal").find(text) != std::string::npos;
  };
  EXPECT_FALSE(traces("Zanzibar pelican"));
  EXPECT_FALSE(traces("Quokka lighthouse"));
  EXPECT_TRUE(store->delete_user(carol));
  EXPECT_FALSE(traces("carol.marker@example.com"));
  EXPECT_FALSE(traces("Carol Marker"));
  EXPECT_TRUE(traces("Alice keeps this"));
}

TEST_F(SqliteStoreTest, MigrationsMustFollowInOrder) {
  auto db = sqlite::Database::open(dir + "/other.sqlite3");
  ASSERT_TRUE(db);
  EXPECT_TRUE(db.value()->migrate("extra", {{1, "CREATE TABLE a (x INTEGER)"}}));
  EXPECT_TRUE(
      db.value()->migrate("extra", {{1, "CREATE TABLE a (x INTEGER)"}}));  // already applied
  EXPECT_FALSE(db.value()->migrate("extra", {{3, "CREATE TABLE c (x INTEGER)"}}));  // gap
  // A failing step leaves the version where it was.
  EXPECT_FALSE(db.value()->migrate("extra", {{2, "CREATE TABLE a (x INTEGER)"}}));
  EXPECT_TRUE(db.value()->migrate("extra", {{2, "CREATE TABLE b (x INTEGER)"}}));
}

// Rows as the first schema has them; every later step must keep them.
constexpr const char* kFirstSchemaRows = R"sql(
INSERT INTO users (id, email, password_hash, created_at)
  VALUES ('u1', 'old@example.com', 'h', '2026-03-01T09:00:00.000Z');
INSERT INTO goals (id, user_id, title, status, created_at, updated_at)
  VALUES ('g1', 'u1', 'Kept goal', 'active', '2026-03-01T09:00:00.000Z', '2026-03-01T09:00:00.000Z');
INSERT INTO tasks (id, user_id, title, status, priority, goal_id, due_date, created_at, updated_at)
  VALUES ('t1', 'u1', 'Kept task', 'pending', 'high', 'g1', '2026-03-10',
          '2026-03-01T09:00:00.000Z', '2026-03-01T09:00:00.000Z');
INSERT INTO messages (id, user_id, role, content, created_at)
  VALUES ('m1', 'u1', 'coach', '[Nudge — side_task] Back to the report', '2026-03-01T09:00:00.000Z');
)sql";

// A database left at any version of the schema, with rows in it, opens at
// the newest with those rows.
TEST_F(SqliteStoreTest, ADatabaseAtEveryVersionOpensWithItsRows) {
  const auto& core = sqlite::core_migrations();
  for (std::size_t k = 1; k <= core.size(); ++k) {
    const std::string at = dir + "/at-" + std::to_string(k);
    std::filesystem::create_directories(at);
    {
      auto db = sqlite::Database::open(at + "/perlune.sqlite3");
      ASSERT_TRUE(db) << db.error();
      const std::vector<Migration> first(core.begin(), core.begin() + static_cast<long>(k));
      ASSERT_TRUE(db.value()->migrate("core", first));
      db.value()->lease()->exec(kFirstSchemaRows);
    }
    auto opened = open_sqlite_store(at);
    ASSERT_TRUE(opened) << "at version " << k << ": " << opened.error();
    Store& s = *opened.value();
    auto user = s.user_by_email("old@example.com");
    ASSERT_TRUE(user) << "at version " << k;
    auto tasks = s.tasks(user->id);
    ASSERT_EQ(tasks.size(), 1u) << "at version " << k;
    EXPECT_EQ(tasks[0].title, "Kept task");
    EXPECT_EQ(tasks[0].priority, "high");
    EXPECT_EQ(tasks[0].goal_id, "g1");
    EXPECT_EQ(s.goals(user->id).size(), 1u);
    auto page = s.messages(user->id, 10, std::nullopt);
    ASSERT_EQ(page.messages.size(), 1u) << "at version " << k;
    EXPECT_EQ(page.messages[0].content, "[Nudge — side_task] Back to the report");
    // A nudge stored before its kind had a column gets the kind from its text.
    const auto kind_step = std::find_if(core.begin(), core.end(), [](const Migration& m) {
      return m.sql.find("nudge_kind") != std::string::npos;
    });
    if (kind_step != core.end() && static_cast<int>(k) < kind_step->version) {
      EXPECT_EQ(page.messages[0].nudge_kind, "side_task") << "at version " << k;
    }
  }
}

// A database a newer server wrote is refused with a message, never used half
// understood.
TEST_F(SqliteStoreTest, ADatabaseFromANewerVersionIsRefused) {
  const std::string at = dir + "/newer";
  std::filesystem::create_directories(at);
  ASSERT_TRUE(open_sqlite_store(at));
  {
    auto db = sqlite::Database::open(at + "/perlune.sqlite3");
    ASSERT_TRUE(db);
    db.value()->lease()->exec(
        "UPDATE schema_versions SET version = version + 1 WHERE component = 'core'");
  }
  auto opened = open_sqlite_store(at);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("newer version of perlune-server"), std::string::npos)
      << opened.error();
}

TEST_F(SqliteStoreTest, AFullDiskIsToldApartFromOtherFailures) {
  auto db = dynamic_cast<sqlite::SqliteStore&>(*store).database();
  // The database may not grow past its size now, as on a full disk. The
  // store's calls on this thread take this same pooled connection.
  db->lease()->exec("PRAGMA max_page_count = 1");
  Task big;
  big.user_id = alice;
  big.title = "Big";
  big.description = std::string(200 * 1024, 'x');
  EXPECT_THROW(store->create_task(big), StorageFull);
  EXPECT_NO_THROW(store->tasks(alice));
  // Other failures stay plain store errors.
  try {
    db->lease()->exec("SELECT * FROM no_such_table");
    ADD_FAILURE() << "no error";
  } catch (const StorageFull&) {
    ADD_FAILURE() << "taken for a full disk";
  } catch (const StoreError&) {
  }
}

// Answers kept in memory trust the count of commits, so the file is this
// process's alone while it is open, and every kind of write moves the count.
TEST_F(SqliteStoreTest, OneServerAtATimeAndEveryCommitCounted) {
  auto second = open_sqlite_store(dir);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("in use by another perlune-server"), std::string::npos)
      << second.error();

  auto before = *store->change_count();
  const auto t = task_for(alice, "Plan the week");
  EXPECT_GT(*store->change_count(), before);
  before = *store->change_count();
  store->in_transaction([&] {
    TaskChanges rename;
    rename.title = "Plan the month";
    store->update_task(alice, t.id, rename);
    store->delete_task(bob, t.id);  // nothing of bob's: no change, still inside
  });
  EXPECT_GT(*store->change_count(), before);
  before = *store->change_count();
  store->tasks(alice);
  EXPECT_EQ(*store->change_count(), before);  // reads move nothing

  reopen();  // the lock goes with the store
  EXPECT_TRUE(store->change_count());
}

}  // namespace
}  // namespace perlune::server::store
