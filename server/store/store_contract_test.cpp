// What every Store promises, run against SQLite and against a real
// PostgreSQL server started for the test process.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sodium.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "server/store/store.hpp"
#include "server/tests/postgres_cluster.hpp"
#include "server/util/time.hpp"

namespace perlune::server::store {
namespace {

using testing::PostgresCluster;

// Builds a time within one fixed hour: at(5) gives "2026-03-01T09:05:00.000Z". The two-digit
// padding makes text order match time order, which the comparisons in the tests rely on, so keep
// minutes within 0 to 59.
std::string at(int minute) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2026-03-01T09:%02d:00.000Z", minute);
  return buf;
}

// The test parameter picks the backend. A new fixture is built for each test, so each starts with
// an empty database holding just alice and bob. `dir` (SQLite) or `url` (PostgreSQL) remembers
// where that database lives, which is what lets a test close the store and open the same data
// again.
class StoreContract : public ::testing::TestWithParam<std::string> {
 protected:
  // sodium_init returns 1 when the library was already initialised by an earlier test in the
  // process, so anything from 0 up is accepted. The two accounts differ on purpose in one field:
  // alice has no display name and bob has one.
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    store = open_store();
    alice = store->create_user("alice@example.com", "h", std::nullopt)->id;
    bob = store->create_user("bob@example.com", "h", "Bob")->id;
  }
  // Both stores are closed before the directory goes, so no open database loses its files
  // underneath it. `dir` stays empty in the PostgreSQL runs, and nothing is removed then.
  void TearDown() override {
    other.reset();
    store.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // Another store on the same database, as a second server instance has.
  std::unique_ptr<Store> open_store() {
    // The first call creates the database's place and later calls reuse it, so a reopened store
    // sees what the earlier one wrote. The checks here are EXPECT rather than ASSERT because a
    // fatal assertion returns without a value, which a function with a result can't do.
    if (GetParam() == "sqlite") {
      if (dir.empty()) {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a string literal.
        char tmpl[] = "/tmp/perlune-contract-XXXXXX";
        EXPECT_TRUE(::mkdtemp(tmpl));
        dir = tmpl;
      }
      auto s = open_sqlite_store(dir);
      EXPECT_TRUE(s) << s.error();
      return std::move(s.value());
    }
    // Asked for once per test and then kept; a new database on every call would leave a second
    // instance looking at different data.
    if (url.empty()) url = PostgresCluster::shared().new_database();
    auto s = open_postgres_store(url, 4);
    EXPECT_TRUE(s) << s.error();
    return std::move(s.value());
  }
  // A second server instance on the same database. A SQLite file is held by
  // one server at a time (a second one is refused), so there the second
  // instance is the first one closed and started again.
  Store& other_instance() {
    // For SQLite this replaces `store` itself, so references to the old store die here, and the
    // returned one is the same object as `store` afterwards. For PostgreSQL `store` stays open
    // beside `other`, and a second call would replace the instance returned by the first.
    if (GetParam() == "sqlite") {
      store.reset();
      store = open_store();
      return *store;
    }
    other = open_store();
    return *other;
  }
  // Sets just the owner and title, leaving status, priority and the optional fields at their
  // defaults. The creation test pins what those come back as: "pending" and "medium".
  Task task_for(const std::string& user, const std::string& title) {
    Task t;
    t.user_id = user;
    t.title = title;
    return store->create_task(t);
  }
  Goal goal_for(const std::string& user, const std::string& title) {
    Goal g;
    g.user_id = user;
    g.title = title;
    return store->create_goal(g);
  }

  std::string dir, url;
  std::unique_ptr<Store> store, other;
  std::string alice, bob;
};

TEST_P(StoreContract, AccountsAreFoundByIdAndAddressAndAddressesAreUnique) {
  auto a = store->user_by_email("alice@example.com");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, alice);
  EXPECT_FALSE(a->is_verified);
  EXPECT_EQ(a->token_generation, 0);
  EXPECT_TRUE(util::parse_iso(a->created_at)) << a->created_at;
  // A taken address is reported by an empty result, not by an exception. The differing password
  // hash shows that the address alone decides.
  EXPECT_FALSE(store->create_user("alice@example.com", "other", std::nullopt));
  EXPECT_EQ(store->user_by_id(bob)->display_name, "Bob");
  // Passing no name clears the stored one, and the call returns the user as updated. For an
  // unknown id it returns nothing.
  EXPECT_EQ(store->set_display_name(bob, std::nullopt)->display_name, std::nullopt);
  EXPECT_FALSE(store->set_display_name("no-such-user", "X"));
  EXPECT_FALSE(store->user_by_email("carol@example.com"));
  store->mark_verified(alice);
  EXPECT_TRUE(store->user_by_id(alice)->is_verified);
}

TEST_P(StoreContract, OneTimeTokensAndSessions) {
  // The tests hand the store its idea of the present, so expiry can be checked by passing another
  // time instead of waiting. Here `now` lies an hour before `later`.
  const auto now = util::iso_now();
  const auto later = util::iso(util::Clock::now() + std::chrono::hours(1));
  store->add_one_time_token(alice, "verify", "hash-v", later);
  // A try under the wrong purpose must not use the token up: the next line still consumes it and
  // gets its owner back.
  EXPECT_FALSE(store->consume_one_time_token("reset", "hash-v", now));  // wrong purpose
  EXPECT_EQ(store->consume_one_time_token("verify", "hash-v", now), alice);
  EXPECT_FALSE(store->consume_one_time_token("verify", "hash-v", now));  // used up
  // Nothing in this test calls mark_verified, so the flag comes from consuming the "verify" token.
  EXPECT_TRUE(store->user_by_id(alice)->is_verified);

  store->add_one_time_token(alice, "reset", "hash-old",
                            util::iso(util::Clock::now() - std::chrono::seconds(1)));
  EXPECT_FALSE(store->reset_password("hash-old", "new", now));  // expired

  store->add_refresh_token(alice, "r1", later);
  store->add_refresh_token(bob, "r2", later);
  EXPECT_EQ(store->refresh_token_owner("r1", now), alice);
  EXPECT_FALSE(store->refresh_token_owner(
      "r1", util::iso(util::Clock::now() + std::chrono::hours(2))));  // expired
  // Read before the changes because the later checks are relative to it: the password reset raises
  // it by one, change_password by another and revoke_sessions by a third, hence `generation + 3`
  // at the end.
  const auto generation = store->user_by_id(alice)->token_generation;
  store->add_one_time_token(alice, "reset", "hash-r", later);
  // A second live reset token for the same user, there to show that one successful reset also ends
  // the others. Bob's refresh token plays the opposite part: it has to survive alice's reset.
  store->add_one_time_token(alice, "reset", "hash-r2", later);
  EXPECT_TRUE(store->reset_password("hash-r", "new-hash", now));
  EXPECT_FALSE(store->reset_password("hash-r2", "other", now));  // died with the first
  EXPECT_FALSE(store->refresh_token_owner("r1", now));
  EXPECT_EQ(store->refresh_token_owner("r2", now), bob);
  EXPECT_EQ(store->user_by_id(alice)->password_hash, "new-hash");
  EXPECT_EQ(store->user_by_id(alice)->token_generation, generation + 1);

  store->add_refresh_token(alice, "r3", later);
  // Changing the password ends the user's refresh tokens just as a reset does, which is why r3 is
  // added after the reset and checked after this call.
  store->change_password(alice, "newer-hash");
  EXPECT_FALSE(store->refresh_token_owner("r3", now));
  EXPECT_EQ(store->user_by_id(alice)->password_hash, "newer-hash");
  store->revoke_sessions(alice);
  EXPECT_EQ(store->user_by_id(alice)->token_generation, generation + 3);
}

// A live token can be checked without using it up; expiring a user's tokens
// of one purpose leaves the other purpose's alone.
TEST_P(StoreContract, OneTimeTokensAreCheckedWithoutUseAndExpiredPerPurpose) {
  const std::string later = util::iso(util::Clock::now() + std::chrono::hours(1));
  const std::string now = util::iso_now();
  store->add_one_time_token(alice, "reset", "r1", later);
  store->add_one_time_token(alice, "reset", "r2", later);
  store->add_one_time_token(alice, "verify", "v1", later);
  EXPECT_TRUE(store->one_time_token_live("reset", "r1", now));
  EXPECT_TRUE(store->one_time_token_live("reset", "r1", now));  // still there
  EXPECT_FALSE(store->one_time_token_live("verify", "r1", now));
  EXPECT_FALSE(store->one_time_token_live("reset", "junk", now));
  // The moment passed equals the expiry exactly, so this fixes the boundary: a token is no longer
  // live at its expiry time, not merely after it.
  EXPECT_FALSE(store->one_time_token_live("reset", "r1", later));  // expired by then
  // Both reset tokens end together. One is checked with the read-only call and the other by trying
  // to consume it, so the two paths have to agree.
  store->expire_one_time_tokens(alice, "reset", now);
  EXPECT_FALSE(store->one_time_token_live("reset", "r1", now));
  EXPECT_FALSE(store->consume_one_time_token("reset", "r2", now));
  EXPECT_TRUE(store->one_time_token_live("verify", "v1", now));
}

// The version is part of the answer: repeating the same yes for version 1 keeps the old time,
// while a yes for version 2 moves it. The recorded time thus tells when the user agreed to that
// version.
TEST_P(StoreContract, ConsentTimeMovesOnlyWhenTheAnswerChanges) {
  EXPECT_FALSE(store->consent(alice).activity_consent_version);
  auto first = store->set_consent(alice, true, 1);
  EXPECT_TRUE(first.activity_consent);
  EXPECT_EQ(first.activity_consent_version, 1);
  ASSERT_TRUE(first.activity_consent_at);
  // Waits until the clock's text differs from the stored time. Without this, a second write could
  // land in the same millisecond, and a time that wrongly moved would look unchanged while the
  // later greater-than check could fail.
  while (util::iso_now() == *first.activity_consent_at) {
  }
  auto same = store->set_consent(alice, true, 1);
  EXPECT_EQ(same.activity_consent_at, first.activity_consent_at);
  auto newer = store->set_consent(alice, true, 2);
  EXPECT_GT(*newer.activity_consent_at, *first.activity_consent_at);
  auto changed = store->set_consent(alice, false, 2);
  EXPECT_FALSE(changed.activity_consent);
  EXPECT_EQ(store->consent(alice).activity_consent_version, 2);
  EXPECT_FALSE(store->consent(bob).activity_consent);

  EXPECT_FALSE(store->snoozed_until(alice));
  store->set_snooze(alice, at(30));
  EXPECT_EQ(store->snoozed_until(alice), at(30));
  store->set_snooze(alice, std::nullopt);
  EXPECT_FALSE(store->snoozed_until(alice));
}

// Bob tries each call with ids that do exist but belong to alice. The store answers as it would
// for a missing record, with an empty or false result, so a caller can't tell the two cases apart.
TEST_P(StoreContract, RecordsOfAnotherUserAreInvisible) {
  auto t = task_for(alice, "Mine");
  auto g = goal_for(alice, "Goal");
  auto n = store->add_nudge(alice, "next_task", "Go", t.id);
  auto note = store->add_comment(alice, t.id, "note");
  ASSERT_TRUE(note);
  EXPECT_FALSE(store->task(bob, t.id));
  TaskChanges hack;
  hack.title = "hacked";
  EXPECT_FALSE(store->update_task(bob, t.id, hack));
  EXPECT_FALSE(store->delete_task(bob, t.id));
  EXPECT_FALSE(store->comments(bob, t.id));
  EXPECT_FALSE(store->add_comment(bob, t.id, "x"));
  EXPECT_FALSE(store->delete_comment(bob, note->id));
  EXPECT_FALSE(store->goal(bob, g.id));
  GoalChanges ghack;
  ghack.title = "hacked";
  EXPECT_FALSE(store->update_goal(bob, g.id, ghack));
  EXPECT_FALSE(store->delete_goal(bob, g.id));
  EXPECT_FALSE(store->nudge(bob, n.id));
  EXPECT_FALSE(store->answer_nudge(bob, n.id, "yes"));
  EXPECT_TRUE(store->tasks(bob).empty());
  EXPECT_TRUE(store->goals(bob).empty());
  EXPECT_TRUE(store->nudges(bob, 10).empty());
  // A refusal in the return value doesn't prove that nothing was written, so the titles are read
  // back through their owner.
  EXPECT_EQ(store->task(alice, t.id)->title, "Mine");
  EXPECT_EQ(store->goal(alice, g.id)->title, "Goal");
}

TEST_P(StoreContract, TasksAndGoalsKeepCreationOrderAndTheirChanges) {
  auto g = goal_for(alice, "Ship");
  goal_for(alice, "Second");
  std::vector<std::string> ids;
  for (const char* title : {"One", "Two", "Three", "Four"})
    ids.push_back(task_for(alice, title).id);
  auto tasks = store->tasks(alice);
  ASSERT_EQ(tasks.size(), 4u);
  // The four tasks are made back to back and may share a creation time, so their order has to hold
  // for equal times too.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(tasks[i].id, ids[i]);
  EXPECT_EQ(tasks[0].status, "pending");
  EXPECT_EQ(tasks[0].priority, "medium");
  EXPECT_EQ(tasks[0].created_at, tasks[0].updated_at);
  EXPECT_TRUE(util::parse_iso(tasks[0].created_at)) << tasks[0].created_at;

  // A fresh task has equal creation and update times. Letting the clock move on first is what
  // makes the later `updated_at > created_at` check certain to hold after the edit.
  while (util::iso_now() == tasks[1].updated_at) {
  }
  // Fields that can be emptied come with a `set_` flag, because an absent value alone can't say
  // whether to leave the field or clear it. Title, status and priority are used without a flag:
  // absent means unchanged.
  TaskChanges ch;
  ch.title = "Two, renamed";
  ch.status = "in_progress";
  ch.priority = "high";
  ch.set_description = true;
  ch.description = "with words";
  ch.set_goal_id = true;
  ch.goal_id = g.id;
  ch.set_due_date = true;
  ch.due_date = "2026-03-04";
  auto changed = store->update_task(alice, ids[1], ch);
  ASSERT_TRUE(changed);
  auto stored = store->task(alice, ids[1]);
  EXPECT_EQ(stored->title, "Two, renamed");
  EXPECT_EQ(stored->status, "in_progress");
  EXPECT_EQ(stored->priority, "high");
  EXPECT_EQ(stored->description, "with words");
  EXPECT_EQ(stored->goal_id, g.id);
  EXPECT_EQ(stored->due_date, "2026-03-04");
  // The task returned by the update has to carry the same time that was stored, not one taken
  // separately for the reply.
  EXPECT_EQ(stored->updated_at, changed->updated_at);
  EXPECT_GT(stored->updated_at, stored->created_at);
  EXPECT_EQ(store->tasks(alice)[1].id, ids[1]);  // an edit keeps the task's place

  // Flags set with no values: the description and due date are cleared, while the title, which
  // this change doesn't mention, stays.
  TaskChanges clear;
  clear.set_description = true;
  clear.set_due_date = true;
  store->update_task(alice, ids[1], clear);
  EXPECT_FALSE(store->task(alice, ids[1])->description);
  EXPECT_FALSE(store->task(alice, ids[1])->due_date);
  EXPECT_EQ(store->task(alice, ids[1])->title, "Two, renamed");

  GoalChanges gc;
  gc.status = "paused";
  gc.set_target_date = true;
  gc.target_date = "2026-06-30";
  ASSERT_TRUE(store->update_goal(alice, g.id, gc));
  auto goals = store->goals(alice);
  ASSERT_EQ(goals.size(), 2u);
  EXPECT_EQ(goals[0].id, g.id);
  EXPECT_EQ(goals[0].status, "paused");
  EXPECT_EQ(goals[0].target_date, "2026-06-30");
  EXPECT_EQ(goals[1].title, "Second");

  // The goal's tasks stay, without a goal and without looking edited.
  const auto before = store->task(alice, ids[1])->updated_at;
  // Again waits for a new clock value, so that a goal deletion that touched the task's update time
  // would show up as a difference in the check below.
  while (util::iso_now() == before) {
  }
  ASSERT_TRUE(store->delete_goal(alice, g.id));
  // Deleting the same thing twice returns false the second time instead of failing, for goals here
  // and for tasks further down. One of four tasks is deleted, which leaves three.
  EXPECT_FALSE(store->delete_goal(alice, g.id));
  EXPECT_FALSE(store->task(alice, ids[1])->goal_id);
  EXPECT_EQ(store->task(alice, ids[1])->updated_at, before);

  ASSERT_TRUE(store->delete_task(alice, ids[0]));
  EXPECT_FALSE(store->delete_task(alice, ids[0]));
  EXPECT_EQ(store->tasks(alice).size(), 3u);
}

TEST_P(StoreContract, ValuesRangeOverTheWholeTextAndAreNeverSql) {
  // Quotes, SQL, markup, non-Latin script, emoji and a long body come back
  // byte for byte.
  const std::vector<std::string> texts = {"it's \"quoted\"",      "'); DROP TABLE tasks; --",
                                          "$1 $2 ? :name",        "Grüße, 日本語, 🙂",
                                          std::string(4000, 'x'), "line\nbreak\ttab",
                                          "\\backslash\\"};
  // Sends every text through three columns, a task title, a comment body and a message, and reads
  // each back. A limit of 1 asks for the newest message, which is the one just added.
  for (const auto& text : texts) {
    auto t = task_for(alice, text);
    EXPECT_EQ(store->task(alice, t.id)->title, text);
    auto c = store->add_comment(alice, t.id, text);
    ASSERT_TRUE(c);
    EXPECT_EQ(store->comments(alice, t.id)->front().body, text);
    EXPECT_EQ(store->add_message(alice, "user", text).content, text);
    EXPECT_EQ(store->messages(alice, 1, std::nullopt).messages.front().content, text);
  }
  // One task per text: had the DROP TABLE text run as a statement, neither this count nor the
  // earlier reads could succeed.
  EXPECT_EQ(store->tasks(alice).size(), texts.size());
  // Pasted into a query this would form a condition that is true for every row and so find a user;
  // bound as a value it is just an address nobody has.
  EXPECT_FALSE(store->user_by_email("' OR '1'='1"));
}

TEST_P(StoreContract, CommentsKeepTheirOrderAndDeletedTasksComeBack) {
  auto mine = goal_for(alice, "Mine");
  auto theirs = goal_for(bob, "Theirs");
  // Apart by at least a millisecond, so their times order them.
  auto first = task_for(alice, "First");
  // The restored task's place depends on these gaps. With equal creation times, a list ordered by
  // time could not tell where the task belongs between the other two.
  while (util::iso_now() == first.created_at) {
  }
  auto t = task_for(alice, "Write the report");
  while (util::iso_now() == t.created_at) {
  }
  auto last = task_for(alice, "Last");
  auto a = store->add_comment(alice, t.id, "two pages");
  auto b = store->add_comment(alice, t.id, "with a chart");
  ASSERT_TRUE(a && b);
  auto comments = *store->comments(alice, t.id);
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[0].body, "two pages");
  EXPECT_EQ(comments[1].body, "with a chart");
  EXPECT_EQ(comments[0].task_id, t.id);

  // Copied before the deletion, since afterwards the store no longer has it. Restoring needs the
  // whole record, including the id and both times, together with the comments fetched above.
  auto snapshot = *store->task(alice, t.id);
  ASSERT_TRUE(store->delete_task(alice, t.id));
  EXPECT_FALSE(store->comments(alice, t.id));  // gone with the task
  // Points the snapshot at bob's goal. The restore still succeeds but drops the link, so a
  // snapshot can't tie a task to another user's goal.
  snapshot.goal_id = theirs.id;
  ASSERT_TRUE(store->restore_task(snapshot, comments));
  EXPECT_FALSE(store->restore_task(snapshot, comments));  // the id is in use now
  auto back = store->task(alice, t.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title, "Write the report");
  EXPECT_EQ(back->created_at, snapshot.created_at);
  // Restoring is not an edit: the old update time comes back, not the time of the restore.
  EXPECT_EQ(back->updated_at, snapshot.updated_at);
  EXPECT_FALSE(back->goal_id);  // someone else's goal is left off
  auto order = store->tasks(alice);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0].id, first.id);
  EXPECT_EQ(order[1].id, t.id);  // back in its place
  EXPECT_EQ(order[2].id, last.id);
  ASSERT_EQ(store->comments(alice, t.id)->size(), 2u);
  EXPECT_EQ(store->comments(alice, t.id)->front().body, "two pages");
  // Comments keep their ids through the restore, so the id handed out before the deletion is still
  // good; the first comment is deleted by its old id just below.
  EXPECT_EQ(store->comments(alice, t.id)->at(1).id, b->id);

  ASSERT_TRUE(store->delete_comment(alice, a->id));
  EXPECT_FALSE(store->delete_comment(alice, a->id));
  ASSERT_TRUE(store->delete_task(alice, t.id));
  // The counterpart of the foreign goal above: alice's own goal is kept. The task is deleted first
  // because a restore is refused while its id is in use, and an empty comment list is accepted.
  snapshot.goal_id = mine.id;
  ASSERT_TRUE(store->restore_task(snapshot, {}));
  EXPECT_EQ(store->task(alice, t.id)->goal_id, mine.id);
}

// A page holds the newest messages before the cursor, but lists them oldest first. With contents 0
// to 4, a page of two is "3", "4"; the cursor on "3" is itself left out, so the next page of three
// is "0", "1", "2".
TEST_P(StoreContract, MessagePagesWalkBackwards) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    // Even numbers come from the user and odd ones from the coach, so the message "3" checked
    // below has the role "coach".
    auto m = store->add_message(alice, i % 2 ? "coach" : "user", std::to_string(i));
    EXPECT_TRUE(util::parse_iso(m.created_at));
    ids.push_back(m.id);
  }
  store->add_message(bob, "user", "not alice's");
  auto newest = store->messages(alice, 2, std::nullopt);
  ASSERT_EQ(newest.messages.size(), 2u);
  EXPECT_EQ(newest.messages[0].content, "3");
  EXPECT_EQ(newest.messages[0].role, "coach");
  EXPECT_EQ(newest.messages[1].content, "4");
  EXPECT_TRUE(newest.has_more);
  auto older = store->messages(alice, 3, newest.messages[0].id);
  ASSERT_EQ(older.messages.size(), 3u);
  EXPECT_EQ(older.messages[0].content, "0");
  // Exactly three messages were left and three were asked for. A full page alone must not be taken
  // as a sign of more.
  EXPECT_FALSE(older.has_more);
  EXPECT_TRUE(store->messages(alice, 3, ids[0]).messages.empty());
  EXPECT_TRUE(store->messages(bob, 5, ids[0]).messages.empty());  // another user's cursor
  // An unknown cursor gives an empty page. Falling back to the newest page instead would send a
  // client that pages backwards round in a loop.
  EXPECT_TRUE(store->messages(alice, 5, "no-such-id").messages.empty());
  EXPECT_EQ(store->messages(alice, 50, std::nullopt).messages.size(), 5u);
}

TEST_P(StoreContract, ANudgeMessageKeepsItsKindAndOtherMessagesHaveNone) {
  store->add_message(alice, "user", "hi");
  store->add_reply(alice, "hello", "rules");
  // The kind is passed separately and stored beside the text, which stays whole, prefix included.
  // The dash is spelled as its UTF-8 bytes, so it doesn't depend on how the source file is
  // encoded.
  auto nudge = store->add_nudge_message(alice, "[Nudge \xE2\x80\x94 side_task] Go", "side_task");
  EXPECT_EQ(nudge.role, "coach");
  EXPECT_EQ(nudge.nudge_kind, "side_task");
  EXPECT_FALSE(nudge.engine);
  // The conversation page and the export are separate ways to read the messages, and both have to
  // carry the kind and the engine.
  for (const auto& messages :
       {store->messages(alice, 10, std::nullopt).messages, store->export_user(alice).messages}) {
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_FALSE(messages[0].nudge_kind);
    EXPECT_FALSE(messages[1].nudge_kind);
    EXPECT_EQ(messages[1].engine, "rules");
    EXPECT_EQ(messages[2].content, "[Nudge \xE2\x80\x94 side_task] Go");
    EXPECT_EQ(messages[2].nudge_kind, "side_task");
  }
}

// Runs SQL on the store's database behind its back, as an older server left it.
void run_sql(const std::string& store_kind, const std::string& dir, const std::string& url,
             const std::string& sql) {
  // The caller closes its store first, since a SQLite file is held by one server at a time. An
  // ASSERT in here leaves this function only; the calling test carries on.
  if (store_kind == "sqlite") {
    sqlite3* db = nullptr;
    // The file name has to match the one the SQLite store uses inside its directory. sqlite3_open
    // would create a missing file without complaint, and the mistake would then surface as an SQL
    // error about missing tables.
    ASSERT_EQ(sqlite3_open((dir + "/perlune.sqlite3").c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    return;
  }
  PGconn* conn = PQconnectdb(url.c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  // PQexec runs several statements in one string as a single transaction and returns the last
  // one's result, so the checked status is that of the final statement, or of the one that failed.
  PGresult* r = PQexec(conn, sql.c_str());
  EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(conn);
}

// Nudges stored before the kind had a column of its own get it from their
// text, read as the conversation page reads it.
TEST_P(StoreContract, NudgeMessagesFromBeforeTheKindColumnGetTheirKind) {
  // One message as an older server stored it, with the kind it should be given; no kind means the
  // text must not be taken for a nudge.
  struct Case {
    const char* role;
    std::string content;
    std::optional<std::string> kind;
  };
  const std::string dash = "\xE2\x80\x94";
  // The pattern these pin down: the role is "coach", the text starts with the bracket, the kind is
  // in lowercase with underscores, and a space follows the closing bracket. The body may be empty
  // or span lines, so "idle_reminder] " matches, while the same form without the trailing space
  // does not.
  const std::vector<Case> cases = {
      {"coach", "[Nudge " + dash + " side_task] Finish the deck", "side_task"},
      {"coach", "[Nudge " + dash + " midday_check] Line one\nline **two**", "midday_check"},
      {"coach", "[Nudge " + dash + " idle_reminder] ", "idle_reminder"},
      {"coach", "[Nudge " + dash + " Side_Task] upper case kind", std::nullopt},
      {"coach", "[Nudge " + dash + " side-task] hyphen in kind", std::nullopt},
      {"coach", "[Nudge " + dash + " side_task]no space before body", std::nullopt},
      {"coach", "[Nudge " + dash + " side_task]", std::nullopt},
      {"coach", " [Nudge " + dash + " side_task] leading space", std::nullopt},
      {"coach", "Plain reply mentioning [Nudge " + dash + " side_task] later", std::nullopt},
      {"user", "[Nudge " + dash + " side_task] typed by the user", std::nullopt},
  };
  // add_message takes no kind, so any kind found at the end was read from the text when the store
  // was opened again.
  for (const auto& c : cases) store->add_message(alice, c.role, c.content);
  store.reset();
  // Back to the schema before the column: version 4 of the core steps (the
  // later steps undone too, as they run again).
  run_sql(GetParam(), dir, url,
          "DROP INDEX tasks_remind; ALTER TABLE tasks DROP COLUMN remind_at; "
          "ALTER TABLE tasks DROP COLUMN reminded_for; "
          "ALTER TABLE tasks DROP COLUMN remind_held_until; DROP TABLE reminder_settings; "
          "ALTER TABLE messages DROP COLUMN nudge_kind; "
          "UPDATE schema_versions SET version = 4 WHERE component = 'core'");
  // Opening sees version 4 and runs the later steps again. They add the dropped columns and table
  // back, so a new schema step that can't run twice has to be undone in the SQL above as well.
  store = open_store();
  auto messages = store->messages(alice, 50, std::nullopt).messages;
  // Fatal, because the loop below indexes both lists together. Messages come oldest first, which
  // lines them up with the order of the cases.
  ASSERT_EQ(messages.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(messages[i].content, cases[i].content);
    EXPECT_EQ(messages[i].nudge_kind, cases[i].kind) << cases[i].content;
  }
}

TEST_P(StoreContract, NudgesComeNewestFirstAndAreAnsweredOnce) {
  auto t = task_for(alice, "Task");
  auto first = store->add_nudge(alice, "side_task", "Move it?", t.id);
  auto second = store->add_nudge(alice, "midday_check", "How is it going?", std::nullopt);
  auto listed = store->nudges(alice, 10);
  ASSERT_EQ(listed.size(), 2u);
  // The two nudges are added without a pause, so newest first has to hold even when their times
  // are equal.
  EXPECT_EQ(listed[0].id, second.id);
  EXPECT_EQ(listed[1].id, first.id);
  EXPECT_EQ(listed[1].task_id, t.id);
  EXPECT_EQ(store->nudges(alice, 1).size(), 1u);
  EXPECT_TRUE(store->answer_nudge(alice, first.id, "yes"));
  // The second answer is refused and doesn't replace the first: the stored answer read below is
  // still "yes".
  EXPECT_FALSE(store->answer_nudge(alice, first.id, "no"));
  auto stored = store->nudge(alice, first.id);
  EXPECT_EQ(stored->answer, "yes");
  EXPECT_TRUE(stored->responded_at);
  ASSERT_TRUE(store->delete_task(alice, t.id));
  EXPECT_FALSE(store->nudge(alice, first.id)->task_id);  // the nudge outlives its task
}

TEST_P(StoreContract, ActivityIsReadNewestFirstAndAgesOut) {
  // Added out of time order, so the reads must sort by the recorded time and not by insertion: of
  // minutes 1, 3 and 2, the latest two are 3 and 2.
  store->add_activity(alice, {{at(1), "code", "main.cpp", 1.5, false},
                              {at(3), "firefox", "News", 300, true},
                              {at(2), "code", "util.cpp", 0, false}});
  store->add_activity(bob, {{at(1), "mail", "Inbox", 0, false}});
  auto recent = store->recent_activity(alice, 2);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].recorded_at, at(3));
  EXPECT_EQ(recent[0].process_name, "firefox");
  EXPECT_EQ(recent[0].idle_seconds, 300);
  EXPECT_TRUE(recent[0].is_locked);
  EXPECT_EQ(recent[1].window_title, "util.cpp");
  // The last of the list is the oldest event, at minute 1. Its 1.5 also shows that fractions of
  // idle seconds survive storage.
  EXPECT_EQ(store->recent_activity(alice, 10).back().idle_seconds, 1.5);
  // Works across users and leaves out the limit itself: the events at minute 1 go, one of alice's
  // and one of bob's, while alice's event at exactly minute 2 stays.
  EXPECT_EQ(store->delete_activity_before(at(2)), 2);  // alice's and bob's first
  EXPECT_EQ(store->recent_activity(alice, 10).size(), 2u);
  EXPECT_TRUE(store->recent_activity(bob, 10).empty());
}

TEST_P(StoreContract, ActivityBetweenTwoInstantsIsTheUsersOwnOldestFirst) {
  store->add_activity(alice, {{at(4), "code", "d", 0, false},
                              {at(1), "code", "a", 0, false},
                              {at(3), "code", "c", 0, false},
                              {at(2), "code", "b", 0, false}});
  store->add_activity(bob, {{at(2), "mail", "Inbox", 0, false}});
  std::vector<std::string> titles;
  // The range includes its start and excludes its end, so adjoining ranges neither miss nor repeat
  // an event. Minutes 2 to 4 give "b" and "c" but not "d", and bob's event at minute 2 doesn't
  // appear.
  for (const auto& r : store->activity_between(alice, at(2), at(4))) {
    titles.push_back(r.window_title);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"b", "c"}));  // from included, to left out
  EXPECT_TRUE(store->activity_between(bob, at(3), at(9)).empty());
}

TEST_P(StoreContract, QuietHoursAreKeptPerUserAndCleared) {
  EXPECT_FALSE(store->quiet_hours(alice));
  // Times are minutes of the day, so 22 * 60 is 1320 and 7 * 60 is 420. A start later than the end
  // is kept as given, for hours that run past midnight. The second call replaces the first.
  store->set_quiet_hours(alice, QuietHours{22 * 60, 7 * 60});
  store->set_quiet_hours(alice, QuietHours{21 * 60 + 30, 6 * 60 + 45});
  // Writing for an unknown user is ignored without an exception, and the read below confirms that
  // nothing was kept.
  store->set_quiet_hours("no-such-user", QuietHours{60, 120});
  auto q = store->quiet_hours(alice);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->start_minute, 21 * 60 + 30);
  EXPECT_EQ(q->end_minute, 6 * 60 + 45);
  EXPECT_FALSE(store->quiet_hours(bob));
  EXPECT_FALSE(store->quiet_hours("no-such-user"));
  // A deletion of the data takes them (they tell when the user keeps to
  // themselves); so does the account.
  store->delete_user_data(alice);
  EXPECT_FALSE(store->quiet_hours(alice));
  store->set_quiet_hours(alice, QuietHours{60, 120});
  store->set_quiet_hours(alice, std::nullopt);
  EXPECT_FALSE(store->quiet_hours(alice));
  store->set_quiet_hours(bob, QuietHours{60, 120});
  EXPECT_TRUE(store->delete_user(bob));
  EXPECT_FALSE(store->quiet_hours(bob));
}

TEST_P(StoreContract, PrivacyRulesAreSeededOnceAndChangedOnlyByTheirOwner) {
  const std::vector<PrivacyRule> defaults = {{"", "keepassxc", "", "exclude", ""},
                                             {"", "", "*Incognito*", "hide_title", ""}};
  EXPECT_TRUE(store->privacy_rules(alice).empty());
  // Returns whether the rules were added. A second call returns false and leaves two rules rather
  // than four, so a caller can repeat it without making duplicates.
  EXPECT_TRUE(store->seed_privacy(alice, defaults));
  EXPECT_FALSE(store->seed_privacy(alice, defaults));  // once only
  EXPECT_FALSE(store->seed_privacy("no-such-user", defaults));
  auto rules = store->privacy_rules(alice);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].program, "keepassxc");
  EXPECT_EQ(rules[1].title, "*Incognito*");
  EXPECT_EQ(rules[1].action, "hide_title");
  EXPECT_FALSE(rules[0].id.empty());

  // The last argument is the most rules a user may have; the concurrent test below fills it. It is
  // far off here, so a refusal in this test has to do with the user.
  auto added = store->add_privacy_rule(alice, {"", "thunderbird", "", "hide_title", ""}, 100);
  ASSERT_TRUE(added);
  EXPECT_FALSE(store->add_privacy_rule("no-such-user", {"", "x", "", "exclude", ""}, 100));
  EXPECT_EQ(store->privacy_rules(alice).back().id, added->id);  // oldest first

  // Bob can neither change nor delete alice's rules.
  PrivacyRule change = *added;
  change.title = "*Re:*";
  change.action = "exclude";
  EXPECT_FALSE(store->update_privacy_rule(bob, change));
  EXPECT_FALSE(store->delete_privacy_rule(bob, added->id));
  auto changed = store->update_privacy_rule(alice, change);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->program, "thunderbird");
  EXPECT_EQ(changed->title, "*Re:*");
  EXPECT_EQ(changed->action, "exclude");
  EXPECT_EQ(changed->created_at, added->created_at);
  EXPECT_TRUE(store->privacy_rules(bob).empty());
  EXPECT_TRUE(store->delete_privacy_rule(alice, added->id));
  EXPECT_FALSE(store->delete_privacy_rule(alice, added->id));
  EXPECT_EQ(store->privacy_rules(alice).size(), 2u);

  auto d = store->export_user(alice);
  EXPECT_EQ(d.privacy_rules.size(), 2u);
  // Rules name what the user keeps to themselves: they go with the data, and
  // with the account.
  store->delete_user_data(alice);
  EXPECT_TRUE(store->privacy_rules(alice).empty());
  // Deleting the data leaves the account usable: alice can add rules again. That also gives the
  // account deletion below a rule to take away.
  EXPECT_TRUE(store->add_privacy_rule(alice, {"", "thunderbird", "", "exclude", ""}, 100));
  EXPECT_TRUE(store->delete_user(alice));
  EXPECT_TRUE(store->privacy_rules(alice).empty());
}

// The limit is checked and the rule added in one step: rules added at once
// from many threads (as from many requests, or two instances) stop at it.
TEST_P(StoreContract, ConcurrentRuleAddsStopAtTheLimit) {
  // 24 threads try to add under a limit of 10, so 14 must be refused. With a separate count and
  // insert, several threads could each see nine rules and all add a tenth.
  std::vector<std::thread> threads;
  std::atomic<int> added{0};
  for (int i = 0; i < 24; ++i) {
    threads.emplace_back([&, i] {
      // Each thread adds a different program, with `i` captured by value because the loop goes on
      // changing it. No refusal can then be put down to two equal rules.
      if (store->add_privacy_rule(alice, {"", "app" + std::to_string(i), "", "exclude", ""}, 10))
        ++added;
    });
  }
  // Joined before anything is read, as the threads use the store and the counter by reference.
  // Comparing the reported successes with the stored rows catches an add that reports one thing
  // and does another.
  for (auto& t : threads) t.join();
  EXPECT_EQ(added.load(), 10);
  EXPECT_EQ(store->privacy_rules(alice).size(), 10u);
}

TEST_P(StoreContract, RetentionIsPerUserAndPurgesOnlyThoseWhoKeepLess) {
  // Users who never chose get seven days, with unknown programs not excluded.
  EXPECT_EQ(store->privacy_settings(alice).retention_days, 7);
  EXPECT_FALSE(store->privacy_settings(alice).exclude_unknown);
  store->set_privacy_settings(alice, {1, true});
  store->set_privacy_settings("no-such-user", {3, false});
  EXPECT_EQ(store->privacy_settings(alice).retention_days, 1);
  EXPECT_TRUE(store->privacy_settings(alice).exclude_unknown);
  EXPECT_EQ(store->privacy_settings(bob).retention_days, 7);
  EXPECT_EQ(store->export_user(alice).privacy.retention_days, 1);

  store->add_activity(alice, {{at(1), "code", "a", 0, false}, {at(5), "code", "b", 0, false}});
  store->add_activity(bob, {{at(1), "mail", "c", 0, false}});
  // The first argument picks users whose setting is exactly that many days. Alice keeps one day
  // and has events before minute 9, yet nothing goes for 3; a match on "3 or fewer" would have
  // deleted them.
  EXPECT_EQ(store->delete_activity_kept_for(3, at(9)), 0);  // nobody keeps 3 days
  // Alice has events at minutes 1 and 5, and the cutoff at 3 takes the first. Bob's event at
  // minute 1 is older than the cutoff too, but he keeps seven days.
  EXPECT_EQ(store->delete_activity_kept_for(1, at(3)), 1);  // alice's older one only
  EXPECT_EQ(store->recent_activity(alice, 10).size(), 1u);
  EXPECT_EQ(store->recent_activity(bob, 10).size(), 1u);

  store->add_activity(alice, {{at(7), "code", "d", 0, false}});
  // Alice's events at minutes 5 and 7 are left, and the range from 6 takes the later one. Times
  // compare as text, so "9999" sorts after every time used here and acts as an open end.
  EXPECT_EQ(store->delete_user_activity(alice, at(6), "9999"), 1);  // from included
  EXPECT_EQ(store->delete_user_activity(alice, "", "9999"), 1);
  EXPECT_TRUE(store->recent_activity(alice, 10).empty());
  EXPECT_EQ(store->recent_activity(bob, 10).size(), 1u);
}

TEST_P(StoreContract, ExportHoldsEverythingOfTheUserOnly) {
  store->set_consent(alice, true, 1);
  store->set_snooze(alice, at(40));
  auto g = goal_for(alice, "Goal");
  auto t = task_for(alice, "Task");
  // Bob's task is there to be absent: the export's task list must have exactly one entry, and it
  // must be alice's.
  task_for(bob, "Bob's");
  store->add_comment(alice, t.id, "note");
  store->add_activity(alice, {{at(1), "code", "main.cpp", 1, false}});
  store->add_message(alice, "user", "hi");
  store->add_message(alice, "coach", "hello");
  store->add_nudge(alice, "next_task", "Go", t.id);
  store->add_report(alice, Report{"", "nudge", "n1", "text", "rude", ""});
  auto d = store->export_user(alice);
  EXPECT_EQ(d.user.email, "alice@example.com");
  EXPECT_TRUE(d.consent.activity_consent);
  EXPECT_EQ(d.snoozed_until, at(40));
  ASSERT_EQ(d.tasks.size(), 1u);
  EXPECT_EQ(d.tasks[0].id, t.id);
  ASSERT_EQ(d.goals.size(), 1u);
  EXPECT_EQ(d.goals[0].id, g.id);
  ASSERT_EQ(d.comments.size(), 1u);
  EXPECT_EQ(d.comments[0].body, "note");
  ASSERT_EQ(d.activity.size(), 1u);
  EXPECT_EQ(d.activity[0].window_title, "main.cpp");
  ASSERT_EQ(d.messages.size(), 2u);
  EXPECT_EQ(d.messages[0].content, "hi");
  ASSERT_EQ(d.nudges.size(), 1u);
  ASSERT_EQ(d.reports.size(), 1u);
  EXPECT_EQ(d.reports[0].source_id, "n1");
  EXPECT_EQ(d.reports[0].reason, "rude");
  // An unknown user gives an empty export, not an exception, so a caller has to look at the user's
  // id to tell.
  EXPECT_TRUE(store->export_user("no-such-user").user.id.empty());
}

TEST_P(StoreContract, DeletingDataCountsEveryKindAndDeletingTheAccountTakesAll) {
  auto t = task_for(alice, "A");
  task_for(alice, "B");
  goal_for(alice, "G");
  ASSERT_TRUE(store->add_comment(alice, t.id, "note"));
  store->add_message(alice, "user", "hi");
  store->add_message(alice, "coach", "hello");
  store->add_nudge(alice, "next_task", "Go", t.id);
  store->add_activity(alice, {{at(1), "code", "main.cpp", 1, false}});
  store->add_report(alice, Report{"", "nudge", std::nullopt, "text", std::nullopt, ""});
  // Coach state is deleted with the rest but has no entry in the counts below, so its removal is
  // checked on its own.
  store->set_coach_state(alice, "{}");
  store->set_quiet_hours(alice, QuietHours{22 * 60, 7 * 60});
  store->seed_privacy(alice, {{"", "keepassxc", "", "exclude", ""}});
  store->add_privacy_rule(alice, {"", "thunderbird", "", "hide_title", ""}, 100);
  task_for(bob, "Bob's");
  store->seed_privacy(bob, {{"", "keepassxc", "", "exclude", ""}});
  auto counts = store->delete_user_data(alice);
  // Compares the whole result, so a new kind that is counted, or one that is dropped, needs a
  // change here. The two privacy rules are one seeded and one added.
  EXPECT_EQ(counts, (DeletionCounts{{"tasks", 2},
                                    {"goals", 1},
                                    {"comments", 1},
                                    {"messages", 2},
                                    {"nudges", 1},
                                    {"activity_events", 1},
                                    {"reports", 1},
                                    {"privacy_rules", 2},
                                    {"quiet_hours", 1}}));
  EXPECT_TRUE(store->privacy_rules(alice).empty());
  EXPECT_FALSE(store->quiet_hours(alice));
  EXPECT_EQ(store->privacy_rules(bob).size(), 1u);
  EXPECT_TRUE(store->user_by_id(alice));
  EXPECT_FALSE(store->coach_state(alice));
  EXPECT_EQ(store->tasks(bob).size(), 1u);
  // A second deletion finds nothing, but still has to succeed, with zero for whatever kinds it
  // reports.
  for (const auto& [kind, n] : store->delete_user_data(alice)) EXPECT_EQ(n, 0) << kind;

  // Everything of the account goes with it.
  t = task_for(alice, "Again");
  store->add_comment(alice, t.id, "note");
  store->add_message(alice, "user", "hi");
  store->add_refresh_token(alice, "r", util::iso(util::Clock::now() + std::chrono::hours(1)));
  // Due from minute 0, and nobody else is watched in this test. If the entry outlived the account,
  // the claim at minute 59 below would return it.
  store->watch_nudges(alice, at(0));
  ASSERT_TRUE(store->delete_user(alice));
  EXPECT_FALSE(store->delete_user(alice));
  EXPECT_FALSE(store->user_by_id(alice));
  EXPECT_FALSE(store->refresh_token_owner("r", util::iso_now()));
  auto d = store->export_user(alice);
  EXPECT_TRUE(d.tasks.empty() && d.comments.empty() && d.messages.empty());
  EXPECT_FALSE(store->claim_nudge_run(at(59), at(59)));
  // The address is free again.
  EXPECT_TRUE(store->create_user("alice@example.com", "h", std::nullopt));
  EXPECT_EQ(store->tasks(bob).size(), 1u);
}

TEST_P(StoreContract, CoachStateIsKeptPerUser) {
  EXPECT_FALSE(store->coach_state(alice));
  store->set_coach_state(alice, R"({"recent_task_ids":["a"]})");
  store->set_coach_state(alice, R"({"recent_task_ids":["b"]})");
  store->set_coach_state(bob, "{}");
  // Reading through another instance shows that the state is in the database and not just in the
  // first store's memory. The second write replaced the first for alice.
  Store& second = other_instance();
  EXPECT_EQ(second.coach_state(alice), R"({"recent_task_ids":["b"]})");
  EXPECT_EQ(second.coach_state(bob), "{}");
  // It goes with the user's data, and only theirs.
  store->delete_user_data(alice);
  EXPECT_FALSE(store->coach_state(alice));
  EXPECT_EQ(store->coach_state(bob), "{}");
  ASSERT_TRUE(store->delete_user(bob));
  EXPECT_FALSE(store->coach_state(bob));
  store->set_coach_state(bob, "{}");  // the account is gone: nothing to keep it for
  EXPECT_FALSE(store->coach_state(bob));
}

TEST_P(StoreContract, WritesInATransactionCommitTogetherOrNotAtAll) {
  auto kept = task_for(alice, "Kept");
  // The helpers write through the same store, so their writes join the transaction opened here. An
  // exception that leaves the lambda undoes the new task, the comment and the status change
  // together.
  EXPECT_THROW(store->in_transaction([&] {
    task_for(alice, "Rolled back");
    ASSERT_TRUE(store->add_comment(alice, kept.id, "rolled back too"));
    TaskChanges done;
    done.status = "done";
    store->update_task(alice, kept.id, done);   // a nested transaction
    EXPECT_EQ(store->tasks(alice).size(), 2u);  // reads see the transaction's own writes
    TaskChanges bad;
    bad.status = "not a status";
    // The store refuses an unknown status by throwing StoreError. It passes through the nested
    // update and out of the outer transaction, so the valid change to "done" is lost as well and
    // the task reads "pending" afterwards.
    store->update_task(alice, kept.id, bad);
  }),
               StoreError);
  ASSERT_EQ(store->tasks(alice).size(), 1u);
  EXPECT_EQ(store->task(alice, kept.id)->status, "pending");
  EXPECT_TRUE(store->comments(alice, kept.id)->empty());

  // A failing nested step is undone alone when its caller carries on.
  store->in_transaction([&] {
    store->in_transaction([&] { task_for(alice, "Inner"); });
    try {
      store->in_transaction([&] {
        task_for(alice, "Inner, undone");
        // Caught inside the outer transaction, so only the inner step is undone. The outer one
        // commits, leaving "Kept", "Inner" and "Outer".
        throw StoreError("changed my mind");
      });
    } catch (const StoreError&) {
    }
    task_for(alice, "Outer");
  });
  auto tasks = store->tasks(alice);
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[1].title, "Inner");
  EXPECT_EQ(tasks[2].title, "Outer");
}

TEST_P(StoreContract, FailedAttemptsAreCountedPerKeyWithinTheWindow) {
  // The last argument is the start of the window, for reading as for recording. A key that was
  // never used counts as zero.
  EXPECT_EQ(store->attempts("k", at(0)).failures, 0);
  EXPECT_EQ(store->record_attempt("k", at(10), at(0)).failures, 1);
  EXPECT_EQ(store->record_attempt("k", at(11), at(0)).failures, 2);
  auto third = store->record_attempt("k", at(12), at(0));
  EXPECT_EQ(third.failures, 3);
  EXPECT_EQ(third.last_at, at(12));
  EXPECT_EQ(store->record_attempt("other", at(12), at(0)).failures, 1);
  Store& second = other_instance();
  EXPECT_EQ(second.attempts("k", at(0)).failures, 3);
  EXPECT_EQ(second.attempts("k", at(0)).last_at, at(12));
  EXPECT_EQ(second.attempts("k", at(13)).failures, 0);  // all older than the window
  // Failures older than the window no longer count.
  EXPECT_EQ(store->record_attempt("k", at(40), at(30)).failures, 1);
  store->clear_attempts("k");
  EXPECT_EQ(store->attempts("k", at(0)).failures, 0);
  // "k" was cleared just above, so one key is left to delete, last used at minute 12.
  EXPECT_EQ(store->delete_attempts_before(at(20)), 1);  // "other"
  EXPECT_EQ(store->attempts("other", at(0)).failures, 0);
  // A right attempt gives one back, never below none.
  store->record_attempt("r", at(10), at(0));
  store->record_attempt("r", at(11), at(0));
  store->refund_attempt("r");
  EXPECT_EQ(store->attempts("r", at(0)).failures, 1);
  store->refund_attempt("r");
  // Two failures and three refunds: the count goes 2, 1, 0 and stays 0. A negative count would
  // give a later caller extra tries.
  store->refund_attempt("r");
  EXPECT_EQ(store->attempts("r", at(0)).failures, 0);
}

// A check and its count under the key's lock are one step: of many threads
// that each count only while fewer than five are counted, five count.
TEST_P(StoreContract, AttemptsCheckedAndCountedUnderTheLockAreNeverOvercounted) {
  // 16 threads compete for five places, so 11 must find the count full. Nothing is recorded under
  // the key when they start, so the lock has to hold for a key without a count too.
  std::vector<std::thread> threads;
  std::atomic<int> counted{0};
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      store->in_transaction([&] {
        // The lock lasts until the transaction ends, which is what joins this check to the record
        // below. With plain `attempts`, two threads could both read four and both count.
        if (store->lock_attempts("locked", at(0)).failures < 5) {
          store->record_attempt("locked", at(10), at(0));
          ++counted;
        }
      });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counted.load(), 5);
  EXPECT_EQ(store->attempts("locked", at(0)).failures, 5);
  // Locking an unused key is no failure and doesn't count as an attempt.
  EXPECT_EQ(store->lock_attempts("never-seen", at(0)).failures, 0);
}

TEST_P(StoreContract, EachDueNudgeRunIsClaimedOnce) {
  // A claim takes a user due by the first time and moves their next run to the second. Alice
  // starts due at 0 and bob at 5.
  store->watch_nudges(alice, at(0));
  store->watch_nudges(bob, at(5));
  store->watch_nudges(alice, at(9));  // already watched: stays due at 0
  store->watch_nudges("no-such-user", at(0));
  EXPECT_EQ(store->claim_nudge_run(at(0), at(1)), alice);
  // Claimed above until minute 1; bob is due at 5.
  EXPECT_FALSE(store->claim_nudge_run(at(0), at(1)));
  // Alice is due at 1 after the first claim and bob at 5, so the earlier comes first. Both then
  // move to 7, and a third claim at 6 finds nobody.
  EXPECT_EQ(store->claim_nudge_run(at(6), at(7)), alice);
  EXPECT_EQ(store->claim_nudge_run(at(6), at(7)), bob);
  EXPECT_FALSE(store->claim_nudge_run(at(6), at(7)));
  Store& second = other_instance();
  EXPECT_FALSE(second.claim_nudge_run(at(6), at(8)));
  // Both users are due at 7, so which one comes is left open and only that someone does is
  // checked.
  EXPECT_TRUE(second.claim_nudge_run(at(7), at(8)));
  EXPECT_TRUE(store->lock_nudge_run(alice, at(7)));
  EXPECT_FALSE(store->lock_nudge_run("no-such-user", at(7)));
  EXPECT_TRUE(store->ready());
}

TEST_P(StoreContract, ARemindAtIsKeptChangedClearedAndExported) {
  Task t;
  t.user_id = alice;
  t.title = "Call the plumber";
  t.remind_at = at(15);
  auto made = store->create_task(t);
  EXPECT_EQ(made.remind_at, at(15));
  EXPECT_EQ(store->task(alice, made.id)->remind_at, at(15));
  TaskChanges title;
  title.title = "Call the plumber again";
  // A change that doesn't carry the flag for the reminder leaves it as it was; the next change
  // sets the flag without a time and clears it.
  EXPECT_EQ(store->update_task(alice, made.id, title)->remind_at, at(15));  // left alone
  TaskChanges clear;
  clear.set_remind_at = true;
  EXPECT_FALSE(store->update_task(alice, made.id, clear)->remind_at);
  EXPECT_FALSE(store->task(alice, made.id)->remind_at);
  TaskChanges set;
  set.set_remind_at = true;
  set.remind_at = at(20);
  store->update_task(alice, made.id, set);
  EXPECT_EQ(other_instance().tasks(alice).at(0).remind_at, at(20));
  EXPECT_EQ(store->export_user(alice).tasks.at(0).remind_at, at(20));
  // Undo of a deletion puts it back with the task.
  auto kept = *store->task(alice, made.id);
  ASSERT_TRUE(store->delete_task(alice, made.id));
  ASSERT_TRUE(store->restore_task(kept, {}));
  EXPECT_EQ(store->task(alice, made.id)->remind_at, at(20));
}

TEST_P(StoreContract, EachDueReminderIsClaimedUntilRaisedOrHeld) {
  // Makes a task with a reminder at the given minute and returns its id. Status can be chosen
  // because finished and dropped tasks must not remind.
  auto with_reminder = [&](const std::string& user, const std::string& title, int minute,
                           const std::string& status = "pending") {
    Task t;
    t.user_id = user;
    t.title = title;
    t.status = status;
    t.remind_at = at(minute);
    return store->create_task(t).id;
  };
  auto titles = [](const std::vector<DueReminder>& due) {
    std::vector<std::string> out;
    for (const auto& r : due) out.push_back(r.title);
    return out;
  };
  using Titles = std::vector<std::string>;
  auto first = with_reminder(alice, "First", 10);
  with_reminder(bob, "Bob's", 20);
  with_reminder(alice, "Later", 40);
  with_reminder(alice, "Done", 12, "done");
  with_reminder(alice, "Dropped", 12, "dropped");
  with_reminder(alice, "Too old", 1);
  task_for(alice, "No reminder");
  // The arguments are the present, the oldest reminder time still worth raising, and the most to
  // return. At 30, with 2 as the oldest, minutes 10 and 20 qualify, earliest first; 40 isn't due,
  // 1 is too old, and the done and dropped tasks are passed over.
  EXPECT_EQ(titles(store->claim_reminders(at(30), at(2), 10)), (Titles{"First", "Bob's"}));
  // Claiming doesn't use a reminder up: the same ones come back on every call until they are
  // marked as raised or held.
  EXPECT_EQ(titles(store->claim_reminders(at(30), at(2), 1)), Titles{"First"});
  auto due = store->claim_reminders(at(30), at(2), 10);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].task_id, first);
  EXPECT_EQ(due[0].user_id, alice);
  EXPECT_EQ(due[0].remind_at, at(10));
  EXPECT_EQ(due[1].user_id, bob);

  // The mark names the time that was raised as well as the task, so it covers this reminder and
  // not a later one set on the same task.
  store->mark_reminder_raised(first, at(10));
  EXPECT_EQ(titles(store->claim_reminders(at(30), at(2), 10)), Titles{"Bob's"});
  // The same time set again is the same reminder; a new time is a new one.
  TaskChanges same;
  same.set_remind_at = true;
  same.remind_at = at(10);
  store->update_task(alice, first, same);
  EXPECT_EQ(titles(store->claim_reminders(at(30), at(2), 10)), Titles{"Bob's"});
  TaskChanges later;
  later.set_remind_at = true;
  later.remind_at = at(25);
  store->update_task(alice, first, later);
  // Moved to minute 25, "First" is due again and now sorts after bob's at 20.
  EXPECT_EQ(titles(store->claim_reminders(at(30), at(2), 10)), (Titles{"Bob's", "First"}));

  // A held reminder waits until its hold ends, and then comes whatever its age.
  auto bobs = store->claim_reminders(at(30), at(2), 10).at(0).task_id;
  store->hold_reminder(bobs, at(50));
  EXPECT_EQ(titles(store->claim_reminders(at(30), at(2), 10)), Titles{"First"});
  // The oldest allowed is now 45, which shuts out "First" at 25 and "Later" at 40. Bob's at 20 is
  // older still, but its hold ended at 50, so it comes through.
  EXPECT_EQ(titles(store->claim_reminders(at(50), at(45), 10)), Titles{"Bob's"});
  store->mark_reminder_raised(bobs, at(20));
  // Read through another instance, so the mark has to be stored in the database.
  EXPECT_EQ(titles(other_instance().claim_reminders(at(50), at(45), 10)), Titles{});
}

TEST_P(StoreContract, RemindersComeThroughQuietHoursUnlessTheUserSaysNot) {
  // Without a stored choice the answer is yes, which also holds for an unknown user, for whom the
  // write below keeps nothing.
  EXPECT_TRUE(store->reminders_in_quiet_hours(alice));
  store->set_reminders_in_quiet_hours(alice, false);
  store->set_reminders_in_quiet_hours("no-such-user", false);
  EXPECT_FALSE(store->reminders_in_quiet_hours(alice));
  EXPECT_TRUE(store->reminders_in_quiet_hours(bob));
  EXPECT_TRUE(store->reminders_in_quiet_hours("no-such-user"));
  EXPECT_FALSE(other_instance().reminders_in_quiet_hours(alice));
  store->set_reminders_in_quiet_hours(alice, true);
  EXPECT_TRUE(store->reminders_in_quiet_hours(alice));
}

// Runs every test once per backend. The parameter also serves as the test name's suffix, where
// GoogleTest allows letters, digits and underscores. The fixture compares it with "sqlite" and
// treats any other value as PostgreSQL, so a third backend needs its own branch there and in
// run_sql.
INSTANTIATE_TEST_SUITE_P(Stores, StoreContract, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace perlune::server::store
