#include "server/store/sqlite/sqlite_store.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>

#include "server/store/sqlite/schema.hpp"
#include "server/util/time.hpp"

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

TEST_F(SqliteStoreTest, RecordsOfAnotherUserAreInvisible) {
  auto t = task_for(alice, "Mine");
  Goal g;
  g.user_id = alice;
  g.title = "Goal";
  g = store->create_goal(g);
  EXPECT_FALSE(store->task(bob, t.id));
  TaskChanges hack;
  hack.title = "hacked";
  EXPECT_FALSE(store->update_task(bob, t.id, hack));
  EXPECT_FALSE(store->delete_task(bob, t.id));
  EXPECT_FALSE(store->comments(bob, t.id));
  EXPECT_FALSE(store->add_comment(bob, t.id, "x"));
  EXPECT_FALSE(store->goal(bob, g.id));
  EXPECT_FALSE(store->delete_goal(bob, g.id));
  EXPECT_TRUE(store->tasks(bob).empty());
  EXPECT_EQ(store->task(alice, t.id)->title, "Mine");
}

TEST_F(SqliteStoreTest, DeletingAGoalKeepsItsTasks) {
  Goal g;
  g.user_id = alice;
  g.title = "Ship";
  g = store->create_goal(g);
  Task t;
  t.user_id = alice;
  t.title = "Part";
  t.goal_id = g.id;
  t = store->create_task(t);
  // The clock moves on, so a touched task would show a later time.
  while (util::iso_now() == t.updated_at) {
  }
  ASSERT_TRUE(store->delete_goal(alice, g.id));
  auto kept = store->task(alice, t.id);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->goal_id);
  // Not an edit of the task: its place on the board stays.
  EXPECT_EQ(kept->updated_at, t.updated_at);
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

TEST_F(SqliteStoreTest, DeleteUserDataCountsEveryKindAndKeepsTheAccount) {
  auto t = task_for(alice, "A");
  task_for(alice, "B");
  ASSERT_TRUE(store->add_comment(alice, t.id, "note"));
  store->add_message(alice, "user", "hi");
  store->add_message(alice, "coach", "hello");
  store->add_nudge(alice, "next_task", "Go", t.id);
  store->add_activity(alice, {{"2026-01-01T00:00:00.000Z", "code", "main.cpp", 1, false}});
  store->add_report(alice, Report{"", "nudge", std::nullopt, "text", std::nullopt, ""});
  task_for(bob, "Bob's");
  auto counts = store->delete_user_data(alice);
  EXPECT_EQ(counts, (DeletionCounts{{"tasks", 2},
                                    {"goals", 0},
                                    {"comments", 1},
                                    {"messages", 2},
                                    {"nudges", 1},
                                    {"activity_events", 1},
                                    {"reports", 1}}));
  EXPECT_TRUE(store->user_by_id(alice));
  EXPECT_EQ(store->tasks(bob).size(), 1u);
  auto again = store->delete_user_data(alice);
  for (const auto& [kind, n] : again) EXPECT_EQ(n, 0) << kind;
}

TEST_F(SqliteStoreTest, CoachStateIsKeptPerUserAndGoesWithTheirData) {
  EXPECT_FALSE(store->coach_state(alice));
  store->set_coach_state(alice, R"({"recent_task_ids":["a"]})");
  store->set_coach_state(alice, R"({"recent_task_ids":["b"]})");
  store->set_coach_state(bob, "{}");
  reopen();
  EXPECT_EQ(store->coach_state(alice), R"({"recent_task_ids":["b"]})");
  EXPECT_EQ(store->coach_state(bob), "{}");

  store->delete_user_data(alice);
  EXPECT_FALSE(store->coach_state(alice));
  EXPECT_EQ(store->coach_state(bob), "{}");
  ASSERT_TRUE(store->delete_user(bob));
  EXPECT_FALSE(store->coach_state(bob));
  store->set_coach_state(bob, "{}");  // the account is gone: nothing to keep it for
  EXPECT_FALSE(store->coach_state(bob));
}

TEST_F(SqliteStoreTest, WritesInATransactionCommitTogetherOrNotAtAll) {
  auto kept = task_for(alice, "Kept");
  EXPECT_THROW(store->in_transaction([&] {
    task_for(alice, "Rolled back");
    ASSERT_TRUE(store->add_comment(alice, kept.id, "rolled back too"));  // a nested transaction
    TaskChanges done;
    done.status = "done";
    store->update_task(alice, kept.id, done);
    EXPECT_EQ(store->tasks(alice).size(), 2u);  // reads see the transaction's own writes
    TaskChanges bad;
    bad.status = "not a status";
    store->update_task(alice, kept.id, bad);
  }),
               StoreError);
  ASSERT_EQ(store->tasks(alice).size(), 1u);
  EXPECT_EQ(store->task(alice, kept.id)->status, "pending");
  EXPECT_TRUE(store->comments(alice, kept.id)->empty());

  store->in_transaction([&] {
    store->in_transaction([&] { task_for(alice, "Inner"); });
    task_for(alice, "Outer");
  });
  EXPECT_EQ(store->tasks(alice).size(), 3u);
}

TEST_F(SqliteStoreTest, DeletedTaskComesBackWithItsCommentsButNoForeignGoal) {
  Goal mine;
  mine.user_id = alice;
  mine.title = "Mine";
  mine = store->create_goal(mine);
  Goal theirs;
  theirs.user_id = bob;
  theirs.title = "Theirs";
  theirs = store->create_goal(theirs);

  auto t = task_for(alice, "Write the report");
  auto note = store->add_comment(alice, t.id, "two pages");
  ASSERT_TRUE(note);
  EXPECT_FALSE(store->delete_comment(bob, note->id));
  auto snapshot = *store->task(alice, t.id);
  auto comments = *store->comments(alice, t.id);
  ASSERT_TRUE(store->delete_task(alice, t.id));

  snapshot.goal_id = theirs.id;
  ASSERT_TRUE(store->restore_task(snapshot, comments));
  EXPECT_FALSE(store->restore_task(snapshot, comments));  // the id is in use now
  auto back = store->task(alice, t.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title, "Write the report");
  EXPECT_EQ(back->created_at, snapshot.created_at);
  EXPECT_FALSE(back->goal_id);
  ASSERT_EQ(store->comments(alice, t.id)->size(), 1u);
  EXPECT_EQ(store->comments(alice, t.id)->front().body, "two pages");

  ASSERT_TRUE(store->delete_comment(alice, note->id));
  EXPECT_FALSE(store->delete_comment(alice, note->id));
  ASSERT_TRUE(store->delete_task(alice, t.id));
  snapshot.goal_id = mine.id;
  ASSERT_TRUE(store->restore_task(snapshot, {}));
  EXPECT_EQ(store->task(alice, t.id)->goal_id, mine.id);
}

TEST_F(SqliteStoreTest, MessagePagesWalkBackwards) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i)
    ids.push_back(store->add_message(alice, "user", std::to_string(i)).id);
  store->add_message(bob, "user", "not alice's");
  auto newest = store->messages(alice, 2, std::nullopt);
  ASSERT_EQ(newest.messages.size(), 2u);
  EXPECT_EQ(newest.messages[0].content, "3");
  EXPECT_EQ(newest.messages[1].content, "4");
  EXPECT_TRUE(newest.has_more);
  auto older = store->messages(alice, 3, newest.messages[0].id);
  ASSERT_EQ(older.messages.size(), 3u);
  EXPECT_EQ(older.messages[0].content, "0");
  EXPECT_FALSE(older.has_more);
  EXPECT_TRUE(store->messages(bob, 5, ids[0]).messages.empty());  // another user's cursor
}

TEST_F(SqliteStoreTest, NudgeIsAnsweredOnce) {
  auto n = store->add_nudge(alice, "side_task", "Move it?", std::nullopt);
  EXPECT_FALSE(store->answer_nudge(bob, n.id, "yes"));
  EXPECT_TRUE(store->answer_nudge(alice, n.id, "yes"));
  EXPECT_FALSE(store->answer_nudge(alice, n.id, "no"));
  auto stored = store->nudge(alice, n.id);
  EXPECT_EQ(stored->answer, "yes");
  EXPECT_TRUE(stored->responded_at);
}

TEST_F(SqliteStoreTest, OneTimeTokensAndSessions) {
  const auto now = util::iso_now();
  const auto later = util::iso(util::Clock::now() + std::chrono::hours(1));
  store->add_one_time_token(alice, "verify", "hash-v", later);
  EXPECT_FALSE(store->consume_one_time_token("reset", "hash-v", now));  // wrong purpose
  EXPECT_EQ(store->consume_one_time_token("verify", "hash-v", now), alice);
  EXPECT_FALSE(store->consume_one_time_token("verify", "hash-v", now));  // used up
  EXPECT_TRUE(store->user_by_id(alice)->is_verified);

  store->add_one_time_token(alice, "reset", "hash-old",
                            util::iso(util::Clock::now() - std::chrono::seconds(1)));
  EXPECT_FALSE(store->reset_password("hash-old", "new", now));  // expired

  store->add_refresh_token(alice, "r1", later);
  EXPECT_EQ(store->refresh_token_owner("r1", now), alice);
  const auto generation = store->user_by_id(alice)->token_generation;
  store->add_one_time_token(alice, "reset", "hash-r", later);
  EXPECT_TRUE(store->reset_password("hash-r", "new-hash", now));
  EXPECT_FALSE(store->refresh_token_owner("r1", now));
  EXPECT_EQ(store->user_by_id(alice)->password_hash, "new-hash");
  EXPECT_GT(store->user_by_id(alice)->token_generation, generation);
}

TEST_F(SqliteStoreTest, ConsentTimeMovesOnlyWhenTheAnswerChanges) {
  EXPECT_FALSE(store->consent(alice).activity_consent_version);
  auto first = store->set_consent(alice, true, 1);
  ASSERT_TRUE(first.activity_consent_at);
  auto same = store->set_consent(alice, true, 1);
  EXPECT_EQ(same.activity_consent_at, first.activity_consent_at);
  auto changed = store->set_consent(alice, false, 1);
  EXPECT_FALSE(changed.activity_consent);
}

}  // namespace
}  // namespace perlune::server::store
