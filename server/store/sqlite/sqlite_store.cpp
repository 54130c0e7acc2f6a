#include "server/store/sqlite/sqlite_store.hpp"

#include <algorithm>
#include <filesystem>

#include "common/logging.hpp"
#include "server/store/rows.hpp"
#include "server/store/sqlite/schema.hpp"
#include "server/util/random.hpp"
#include "server/util/time.hpp"

namespace perlune::server::store {

Result<std::unique_ptr<Store>> open_sqlite_store(const std::string& data_dir) {
  auto db = sqlite::Database::open((std::filesystem::path(data_dir) / "perlune.sqlite3").string());
  if (!db) return fail(db.error());
  auto migrated =
      migrate_schema(*db.value(), {sqlite::core_migrations(), sqlite::shared_state_migrations(),
                                   sqlite::quiet_hours_migrations(), sqlite::privacy_migrations()});
  if (!migrated) return fail(migrated.error());
  return std::unique_ptr<Store>(std::make_unique<sqlite::SqliteStore>(std::move(db.value())));
}

}  // namespace perlune::server::store

namespace perlune::server::store::sqlite {

namespace {

const char* kUserColumns =
    "id, email, password_hash, display_name, is_verified, created_at, token_generation";

User read_user(const Statement& s) {
  return User{s.text(0),         s.text(1), s.text(2),   s.optional_text(3),
              s.integer(4) != 0, s.text(5), s.integer(6)};
}

std::string sql(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

// Ends every session of the user inside the caller's transaction.
void revoke_sessions_in(Connection& c, const std::string& user_id, const std::string& now) {
  c.prepare("UPDATE refresh_tokens SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL")
      .bind_all(now, user_id)
      .run();
  c.prepare("UPDATE users SET token_generation = token_generation + 1 WHERE id = ?")
      .bind(1, user_id)
      .run();
}

}  // namespace

std::optional<User> SqliteStore::create_user(const std::string& email,
                                             const std::string& password_hash,
                                             const std::optional<std::string>& display_name) {
  auto c = db_->lease();
  Transaction tx(*c);
  {
    auto q = c->prepare("SELECT 1 FROM users WHERE email = ?");
    q.bind(1, email);
    if (q.step()) return std::nullopt;
  }
  User u{util::new_id(), email, password_hash, display_name, false, util::iso_now(), 0};
  c->prepare(
       "INSERT INTO users (id, email, password_hash, display_name, is_verified, created_at) "
       "VALUES (?, ?, ?, ?, 0, ?)")
      .bind_all(u.id, u.email, u.password_hash, u.display_name, u.created_at)
      .run();
  tx.commit();
  return u;
}

std::optional<User> SqliteStore::user_by_id(const std::string& user_id) {
  auto c = db_->lease();
  // Asked on every signed-in request: the text is made once.
  static const std::string text = sql({"SELECT ", kUserColumns, " FROM users WHERE id = ?"});
  auto q = c->prepare(text);
  q.bind(1, user_id);
  if (!q.step()) return std::nullopt;
  return read_user(q);
}

std::optional<User> SqliteStore::user_by_email(const std::string& email) {
  auto c = db_->lease();
  auto q = c->prepare(sql({"SELECT ", kUserColumns, " FROM users WHERE email = ?"}));
  q.bind(1, email);
  if (!q.step()) return std::nullopt;
  return read_user(q);
}

std::optional<User> SqliteStore::set_display_name(const std::string& user_id,
                                                  const std::optional<std::string>& name) {
  {
    auto c = db_->lease();
    c->prepare("UPDATE users SET display_name = ? WHERE id = ?").bind_all(name, user_id).run();
  }
  return user_by_id(user_id);
}

void SqliteStore::mark_verified(const std::string& user_id) {
  auto c = db_->lease();
  c->prepare("UPDATE users SET is_verified = 1 WHERE id = ?").bind(1, user_id).run();
}

void SqliteStore::revoke_sessions(const std::string& user_id) {
  auto c = db_->lease();
  Transaction tx(*c);
  revoke_sessions_in(*c, user_id, util::iso_now());
  tx.commit();
}

void SqliteStore::change_password(const std::string& user_id, const std::string& password_hash) {
  auto c = db_->lease();
  Transaction tx(*c);
  c->prepare("UPDATE users SET password_hash = ? WHERE id = ?")
      .bind_all(password_hash, user_id)
      .run();
  revoke_sessions_in(*c, user_id, util::iso_now());
  tx.commit();
}

void SqliteStore::add_refresh_token(const std::string& user_id, const std::string& token_hash,
                                    const std::string& expires_at) {
  auto c = db_->lease();
  c->prepare(
       "INSERT INTO refresh_tokens (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, "
       "?)")
      .bind_all(token_hash, user_id, util::iso_now(), expires_at)
      .run();
}

std::optional<std::string> SqliteStore::refresh_token_owner(const std::string& token_hash,
                                                            const std::string& now) {
  auto c = db_->lease();
  auto q = c->prepare(
      "SELECT user_id FROM refresh_tokens WHERE token_hash = ? AND revoked_at IS NULL "
      "AND expires_at > ?");
  q.bind_all(token_hash, now);
  if (!q.step()) return std::nullopt;
  return q.text(0);
}

bool SqliteStore::revoke_refresh_token(const std::string& user_id, const std::string& token_hash) {
  auto c = db_->lease();
  return c->prepare(
              "UPDATE refresh_tokens SET revoked_at = ? WHERE token_hash = ? AND user_id = ? "
              "AND revoked_at IS NULL")
             .bind_all(util::iso_now(), token_hash, user_id)
             .run() > 0;
}

void SqliteStore::add_one_time_token(const std::string& user_id, const std::string& purpose,
                                     const std::string& token_hash, const std::string& expires_at) {
  auto c = db_->lease();
  c->prepare(
       "INSERT INTO one_time_tokens (token_hash, user_id, purpose, created_at, expires_at) "
       "VALUES (?, ?, ?, ?, ?)")
      .bind_all(token_hash, user_id, purpose, util::iso_now(), expires_at)
      .run();
}

namespace {

std::optional<std::string> consume_in(Connection& c, const std::string& purpose,
                                      const std::string& token_hash, const std::string& now) {
  std::string user_id;
  {
    auto q = c.prepare(
        "SELECT user_id FROM one_time_tokens WHERE token_hash = ? AND purpose = ? "
        "AND used_at IS NULL AND expires_at > ?");
    q.bind_all(token_hash, purpose, now);
    if (!q.step()) return std::nullopt;
    user_id = q.text(0);
  }
  c.prepare("UPDATE one_time_tokens SET used_at = ? WHERE token_hash = ?")
      .bind_all(now, token_hash)
      .run();
  return user_id;
}

}  // namespace

std::optional<std::string> SqliteStore::consume_one_time_token(const std::string& purpose,
                                                               const std::string& token_hash,
                                                               const std::string& now) {
  auto c = db_->lease();
  Transaction tx(*c);
  auto owner = consume_in(*c, purpose, token_hash, now);
  if (owner && purpose == "verify") {
    c->prepare("UPDATE users SET is_verified = 1 WHERE id = ?").bind(1, *owner).run();
  }
  tx.commit();
  return owner;
}

bool SqliteStore::one_time_token_live(const std::string& purpose, const std::string& token_hash,
                                      const std::string& now) {
  auto c = db_->lease();
  auto q = c->prepare(
      "SELECT 1 FROM one_time_tokens WHERE token_hash = ? AND purpose = ? AND used_at IS NULL "
      "AND expires_at > ?");
  q.bind_all(token_hash, purpose, now);
  return q.step();
}

void SqliteStore::expire_one_time_tokens(const std::string& user_id, const std::string& purpose,
                                         const std::string& now) {
  auto c = db_->lease();
  c->prepare(
       "UPDATE one_time_tokens SET used_at = ? WHERE user_id = ? AND purpose = ? "
       "AND used_at IS NULL")
      .bind_all(now, user_id, purpose)
      .run();
}

bool SqliteStore::reset_password(const std::string& token_hash, const std::string& password_hash,
                                 const std::string& now) {
  auto c = db_->lease();
  Transaction tx(*c);
  auto owner = consume_in(*c, "reset", token_hash, now);
  if (!owner) return false;
  c->prepare("UPDATE users SET password_hash = ? WHERE id = ?")
      .bind_all(password_hash, *owner)
      .run();
  // Every other reset link dies with this one.
  c->prepare(
       "UPDATE one_time_tokens SET used_at = ? WHERE user_id = ? AND purpose = 'reset' "
       "AND used_at IS NULL")
      .bind_all(now, *owner)
      .run();
  revoke_sessions_in(*c, *owner, now);
  tx.commit();
  return true;
}

Consent SqliteStore::consent(const std::string& user_id) {
  auto c = db_->lease();
  auto q = c->prepare(
      "SELECT activity_consent, activity_consent_version, activity_consent_at FROM users "
      "WHERE id = ?");
  q.bind(1, user_id);
  if (!q.step()) return {};
  return Consent{q.integer(0) != 0, q.optional_integer(1), q.optional_text(2)};
}

Consent SqliteStore::set_consent(const std::string& user_id, bool granted, std::int64_t version) {
  {
    auto c = db_->lease();
    Transaction tx(*c);
    bool changed = true;
    {
      auto q =
          c->prepare("SELECT activity_consent, activity_consent_version FROM users WHERE id = ?");
      q.bind(1, user_id);
      if (q.step()) {
        changed = (q.integer(0) != 0) != granted || q.optional_integer(1) != version;
      }
    }
    // The time records when the answer last changed, not every repeat of it.
    c->prepare(
         "UPDATE users SET activity_consent = ?, activity_consent_version = ?, "
         "activity_consent_at = CASE WHEN ? THEN ? ELSE activity_consent_at END WHERE id = ?")
        .bind_all(granted, version, changed, util::iso_now(), user_id)
        .run();
    tx.commit();
  }
  return consent(user_id);
}

void SqliteStore::set_snooze(const std::string& user_id, const std::optional<std::string>& until) {
  auto c = db_->lease();
  c->prepare("UPDATE users SET snoozed_until = ? WHERE id = ?").bind_all(until, user_id).run();
}

std::optional<std::string> SqliteStore::snoozed_until(const std::string& user_id) {
  auto c = db_->lease();
  auto q = c->prepare("SELECT snoozed_until FROM users WHERE id = ?");
  q.bind(1, user_id);
  if (!q.step()) return std::nullopt;
  return q.optional_text(0);
}

void SqliteStore::add_activity(const std::string& user_id,
                               const std::vector<ActivityReading>& readings) {
  auto c = db_->lease();
  Transaction tx(*c);
  const auto now = util::iso_now();
  for (const auto& r : readings) {
    c->prepare(
         "INSERT INTO activity_events (user_id, recorded_at, process_name, window_title, "
         "idle_seconds, is_locked, received_at) VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bind_all(user_id, r.recorded_at, r.process_name, r.window_title, r.idle_seconds,
                  r.is_locked, now)
        .run();
  }
  tx.commit();
}

std::vector<ActivityReading> SqliteStore::recent_activity(const std::string& user_id,
                                                          std::size_t limit) {
  auto c = db_->lease();
  auto q = c->prepare(
      "SELECT recorded_at, process_name, window_title, idle_seconds, is_locked "
      "FROM activity_events WHERE user_id = ? ORDER BY recorded_at DESC, id DESC LIMIT ?");
  q.bind_all(user_id, static_cast<std::int64_t>(limit));
  std::vector<ActivityReading> out;
  while (q.step()) out.push_back({q.text(0), q.text(1), q.text(2), q.real(3), q.integer(4) != 0});
  return out;
}

std::int64_t SqliteStore::delete_activity_before(const std::string& cutoff) {
  auto c = db_->lease();
  return c->prepare("DELETE FROM activity_events WHERE recorded_at < ?").bind(1, cutoff).run();
}

std::vector<ActivityReading> SqliteStore::activity_between(const std::string& user_id,
                                                           const std::string& from,
                                                           const std::string& to) {
  auto c = db_->lease();
  auto q = c->prepare(
      "SELECT recorded_at, process_name, window_title, idle_seconds, is_locked "
      "FROM activity_events WHERE user_id = ? AND recorded_at >= ? AND recorded_at < ? "
      "ORDER BY recorded_at, id");
  q.bind_all(user_id, from, to);
  std::vector<ActivityReading> out;
  while (q.step()) out.push_back({q.text(0), q.text(1), q.text(2), q.real(3), q.integer(4) != 0});
  return out;
}

bool SqliteStore::seed_privacy(const std::string& user_id, const std::vector<PrivacyRule>& rules) {
  auto c = db_->lease();
  Transaction tx(*c);
  // The settings row marks the user as seeded; selected from users, so a
  // missing account gets nothing.
  auto added = c->prepare(
                    "INSERT INTO privacy_settings (user_id) SELECT id FROM users WHERE id = ? "
                    "ON CONFLICT (user_id) DO NOTHING")
                   .bind(1, user_id)
                   .run();
  if (added == 0) return false;
  const auto now = util::iso_now();
  for (const auto& r : rules) {
    c->prepare(
         "INSERT INTO privacy_rules (id, user_id, program, title, action, created_at) "
         "VALUES (?, ?, ?, ?, ?, ?)")
        .bind_all(util::new_id(), user_id, r.program, r.title, r.action, now)
        .run();
  }
  tx.commit();
  return true;
}

std::vector<PrivacyRule> SqliteStore::privacy_rules(const std::string& user_id) {
  auto c = db_->lease();
  auto q = c->prepare(
      "SELECT id, program, title, action, created_at FROM privacy_rules WHERE user_id = ? "
      "ORDER BY created_at, rowid");
  q.bind(1, user_id);
  std::vector<PrivacyRule> out;
  while (q.step()) out.push_back({q.text(0), q.text(1), q.text(2), q.text(3), q.text(4)});
  return out;
}

std::optional<PrivacyRule> SqliteStore::add_privacy_rule(const std::string& user_id,
                                                         PrivacyRule rule, std::size_t max_rules) {
  auto c = db_->lease();
  rule.id = util::new_id();
  rule.created_at = util::iso_now();
  // One statement holds the file's write lock, so the count cannot move
  // between the check and the insert.
  auto added =
      c->prepare(
           "INSERT INTO privacy_rules (id, user_id, program, title, action, created_at) "
           "SELECT ?, id, ?, ?, ?, ? FROM users WHERE id = ? "
           "AND (SELECT COUNT(*) FROM privacy_rules WHERE user_id = users.id) < ?")
          .bind_all(rule.id, rule.program, rule.title, rule.action, rule.created_at, user_id,
                    static_cast<std::int64_t>(max_rules))
          .run();
  if (added == 0) return std::nullopt;
  return rule;
}

std::optional<PrivacyRule> SqliteStore::update_privacy_rule(const std::string& user_id,
                                                            const PrivacyRule& rule) {
  auto c = db_->lease();
  auto q = c->prepare(
      "UPDATE privacy_rules SET program = ?, title = ?, action = ? WHERE id = ? AND user_id = ? "
      "RETURNING id, program, title, action, created_at");
  q.bind_all(rule.program, rule.title, rule.action, rule.id, user_id);
  if (!q.step()) return std::nullopt;
  return PrivacyRule{q.text(0), q.text(1), q.text(2), q.text(3), q.text(4)};
}

bool SqliteStore::delete_privacy_rule(const std::string& user_id, const std::string& rule_id) {
  auto c = db_->lease();
  return c->prepare("DELETE FROM privacy_rules WHERE id = ? AND user_id = ?")
             .bind_all(rule_id, user_id)
             .run() > 0;
}

PrivacySettings SqliteStore::privacy_settings(const std::string& user_id) {
  auto c = db_->lease();
  auto q =
      c->prepare("SELECT retention_days, exclude_unknown FROM privacy_settings WHERE user_id = ?");
  q.bind(1, user_id);
  if (!q.step()) return {};
  return {static_cast<int>(q.integer(0)), q.integer(1) != 0};
}

void SqliteStore::set_privacy_settings(const std::string& user_id,
                                       const PrivacySettings& settings) {
  auto c = db_->lease();
  c->prepare(
       "INSERT INTO privacy_settings (user_id, retention_days, exclude_unknown) "
       "SELECT id, ?, ? FROM users WHERE id = ? ON CONFLICT (user_id) DO UPDATE SET "
       "retention_days = excluded.retention_days, exclude_unknown = excluded.exclude_unknown")
      .bind_all(settings.retention_days, settings.exclude_unknown, user_id)
      .run();
}

std::int64_t SqliteStore::delete_user_activity(const std::string& user_id, const std::string& from,
                                               const std::string& to) {
  auto c = db_->lease();
  return c
      ->prepare(
          "DELETE FROM activity_events WHERE user_id = ? AND recorded_at >= ? AND recorded_at < ?")
      .bind_all(user_id, from, to)
      .run();
}

std::int64_t SqliteStore::delete_activity_kept_for(int retention_days, const std::string& cutoff) {
  auto c = db_->lease();
  return c
      ->prepare(
          "DELETE FROM activity_events WHERE recorded_at < ? AND user_id IN "
          "(SELECT user_id FROM privacy_settings WHERE retention_days = ?)")
      .bind_all(cutoff, retention_days)
      .run();
}

std::optional<QuietHours> SqliteStore::quiet_hours(const std::string& user_id) {
  auto c = db_->lease();
  auto q = c->prepare("SELECT start_minute, end_minute FROM quiet_hours WHERE user_id = ?");
  q.bind(1, user_id);
  if (!q.step()) return std::nullopt;
  return QuietHours{static_cast<int>(q.integer(0)), static_cast<int>(q.integer(1))};
}

void SqliteStore::set_quiet_hours(const std::string& user_id,
                                  const std::optional<QuietHours>& hours) {
  auto c = db_->lease();
  if (!hours) {
    c->prepare("DELETE FROM quiet_hours WHERE user_id = ?").bind(1, user_id).run();
    return;
  }
  // Selected from users, so hours for a missing account are dropped.
  c->prepare(
       "INSERT INTO quiet_hours (user_id, start_minute, end_minute) SELECT id, ?, ? FROM users "
       "WHERE id = ? ON CONFLICT (user_id) DO UPDATE SET start_minute = excluded.start_minute, "
       "end_minute = excluded.end_minute")
      .bind_all(hours->start_minute, hours->end_minute, user_id)
      .run();
}

std::vector<Task> SqliteStore::tasks(const std::string& user_id) {
  auto c = db_->lease();
  // Creation order; a task put back by undo keeps its place.
  static const std::string text =
      sql({"SELECT ", kTaskColumns, " FROM tasks WHERE user_id = ? ORDER BY created_at, rowid"});
  auto q = c->prepare(text);
  q.bind(1, user_id);
  std::vector<Task> out;
  while (q.step()) out.push_back(task_from(q));
  return out;
}

std::optional<Task> SqliteStore::task(const std::string& user_id, const std::string& task_id) {
  auto c = db_->lease();
  auto q = c->prepare(sql({"SELECT ", kTaskColumns, " FROM tasks WHERE id = ? AND user_id = ?"}));
  q.bind_all(task_id, user_id);
  if (!q.step()) return std::nullopt;
  return task_from(q);
}

Task SqliteStore::create_task(Task t) {
  t.id = util::new_id();
  t.created_at = t.updated_at = util::iso_now();
  auto c = db_->lease();
  static const std::string text =
      sql({"INSERT INTO tasks (", kTaskColumns, ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"});
  c->prepare(text)
      .bind_all(t.id, t.user_id, t.title, t.description, t.status, t.priority, t.goal_id,
                t.due_date, t.created_at, t.updated_at, t.remind_at)
      .run();
  return t;
}

std::optional<Task> SqliteStore::update_task(const std::string& user_id, const std::string& task_id,
                                             const TaskChanges& ch) {
  auto current = task(user_id, task_id);
  if (!current) return std::nullopt;
  Task t = changed(*current, ch);
  t.updated_at = util::iso_now();
  auto c = db_->lease();
  // A new reminder time ends any hold of the old one.
  auto changed =
      c->prepare(
           "UPDATE tasks SET title = ?, description = ?, status = ?, priority = ?, goal_id = ?, "
           "due_date = ?, updated_at = ?, remind_at = ?, remind_held_until = CASE WHEN ? THEN "
           "NULL ELSE remind_held_until END WHERE id = ? AND user_id = ?")
          .bind_all(t.title, t.description, t.status, t.priority, t.goal_id, t.due_date,
                    t.updated_at, t.remind_at, ch.set_remind_at, task_id, user_id)
          .run();
  if (changed == 0) return std::nullopt;
  return t;
}

bool SqliteStore::delete_task(const std::string& user_id, const std::string& task_id) {
  auto c = db_->lease();
  return c->prepare("DELETE FROM tasks WHERE id = ? AND user_id = ?")
             .bind_all(task_id, user_id)
             .run() > 0;
}

std::vector<Goal> SqliteStore::goals(const std::string& user_id) {
  auto c = db_->lease();
  auto q =
      c->prepare(sql({"SELECT ", kGoalColumns, " FROM goals WHERE user_id = ? ORDER BY rowid"}));
  q.bind(1, user_id);
  std::vector<Goal> out;
  while (q.step()) out.push_back(goal_from(q));
  return out;
}

std::optional<Goal> SqliteStore::goal(const std::string& user_id, const std::string& goal_id) {
  auto c = db_->lease();
  auto q = c->prepare(sql({"SELECT ", kGoalColumns, " FROM goals WHERE id = ? AND user_id = ?"}));
  q.bind_all(goal_id, user_id);
  if (!q.step()) return std::nullopt;
  return goal_from(q);
}

Goal SqliteStore::create_goal(Goal g) {
  g.id = util::new_id();
  g.created_at = g.updated_at = util::iso_now();
  auto c = db_->lease();
  c->prepare(sql({"INSERT INTO goals (", kGoalColumns, ") VALUES (?, ?, ?, ?, ?, ?, ?, ?)"}))
      .bind_all(g.id, g.user_id, g.title, g.description, g.status, g.target_date, g.created_at,
                g.updated_at)
      .run();
  return g;
}

std::optional<Goal> SqliteStore::update_goal(const std::string& user_id, const std::string& goal_id,
                                             const GoalChanges& ch) {
  auto current = goal(user_id, goal_id);
  if (!current) return std::nullopt;
  Goal g = changed(*current, ch);
  g.updated_at = util::iso_now();
  auto c = db_->lease();
  auto changed =
      c->prepare(
           "UPDATE goals SET title = ?, description = ?, status = ?, target_date = ?, "
           "updated_at = ? WHERE id = ? AND user_id = ?")
          .bind_all(g.title, g.description, g.status, g.target_date, g.updated_at, goal_id, user_id)
          .run();
  if (changed == 0) return std::nullopt;
  return g;
}

bool SqliteStore::delete_goal(const std::string& user_id, const std::string& goal_id) {
  auto c = db_->lease();
  Transaction tx(*c);
  // The goal's tasks stay without it. Their updated_at is left alone: the
  // user did not edit them, and the board orders tasks by it.
  c->prepare("UPDATE tasks SET goal_id = NULL WHERE goal_id = ? AND user_id = ?")
      .bind_all(goal_id, user_id)
      .run();
  auto removed =
      c->prepare("DELETE FROM goals WHERE id = ? AND user_id = ?").bind_all(goal_id, user_id).run();
  tx.commit();
  return removed > 0;
}

std::optional<std::vector<Comment>> SqliteStore::comments(const std::string& user_id,
                                                          const std::string& task_id) {
  if (!task(user_id, task_id)) return std::nullopt;
  auto c = db_->lease();
  auto q = c->prepare(
      "SELECT id, task_id, body, created_at FROM comments WHERE task_id = ? AND user_id = ? "
      "ORDER BY created_at, rowid");
  q.bind_all(task_id, user_id);
  std::vector<Comment> out;
  while (q.step()) out.push_back({q.text(0), q.text(1), q.text(2), q.text(3)});
  return out;
}

std::optional<Comment> SqliteStore::add_comment(const std::string& user_id,
                                                const std::string& task_id,
                                                const std::string& body) {
  auto c = db_->lease();
  Transaction tx(*c);
  {
    auto q = c->prepare("SELECT 1 FROM tasks WHERE id = ? AND user_id = ?");
    q.bind_all(task_id, user_id);
    if (!q.step()) return std::nullopt;
  }
  Comment cm{util::new_id(), task_id, body, util::iso_now()};
  c->prepare("INSERT INTO comments (id, task_id, user_id, body, created_at) VALUES (?, ?, ?, ?, ?)")
      .bind_all(cm.id, task_id, user_id, body, cm.created_at)
      .run();
  tx.commit();
  return cm;
}

bool SqliteStore::delete_comment(const std::string& user_id, const std::string& comment_id) {
  auto c = db_->lease();
  return c->prepare("DELETE FROM comments WHERE id = ? AND user_id = ?")
             .bind_all(comment_id, user_id)
             .run() > 0;
}

bool SqliteStore::restore_task(const Task& t, const std::vector<Comment>& comments) {
  auto c = db_->lease();
  Transaction tx(*c);
  {
    auto q = c->prepare("SELECT 1 FROM tasks WHERE id = ?");
    q.bind(1, t.id);
    if (q.step()) return false;
  }
  // The goal is looked up for this user, so a restored task never links to
  // a goal that is gone or someone else's.
  c->prepare(
       "INSERT INTO tasks (id, user_id, title, description, status, priority, goal_id, due_date, "
       "created_at, updated_at, remind_at) VALUES (?, ?, ?, ?, ?, ?, "
       "(SELECT id FROM goals WHERE id = ? AND user_id = ?), ?, ?, ?, ?)")
      .bind_all(t.id, t.user_id, t.title, t.description, t.status, t.priority, t.goal_id, t.user_id,
                t.due_date, t.created_at, t.updated_at, t.remind_at)
      .run();
  for (const auto& cm : comments) {
    c->prepare(
         "INSERT OR IGNORE INTO comments (id, task_id, user_id, body, created_at) "
         "VALUES (?, ?, ?, ?, ?)")
        .bind_all(cm.id, t.id, t.user_id, cm.body, cm.created_at)
        .run();
  }
  tx.commit();
  return true;
}

void SqliteStore::in_transaction(const std::function<void()>& work) { db_->in_transaction(work); }

std::optional<std::string> SqliteStore::coach_state(const std::string& user_id) {
  auto c = db_->lease();
  auto q = c->prepare("SELECT state FROM coach_state WHERE user_id = ?");
  q.bind(1, user_id);
  if (!q.step()) return std::nullopt;
  return q.text(0);
}

void SqliteStore::set_coach_state(const std::string& user_id, const std::string& state) {
  auto c = db_->lease();
  // Selected from users, so a state for an account deleted meanwhile is dropped.
  c->prepare(
       "INSERT INTO coach_state (user_id, state, updated_at) SELECT id, ?, ? FROM users "
       "WHERE id = ? ON CONFLICT(user_id) DO UPDATE SET state = excluded.state, "
       "updated_at = excluded.updated_at")
      .bind_all(state, util::iso_now(), user_id)
      .run();
}

Message SqliteStore::add_message(const std::string& user_id, const std::string& role,
                                 const std::string& content) {
  Message m{util::new_id(), user_id, role, content, util::iso_now()};
  insert_message(m);
  return m;
}

Message SqliteStore::add_reply(const std::string& user_id, const std::string& content,
                               const std::string& engine) {
  Message m{util::new_id(), user_id, "coach", content, util::iso_now(), engine};
  insert_message(m);
  return m;
}

Message SqliteStore::add_nudge_message(const std::string& user_id, const std::string& content,
                                       const std::string& nudge_kind) {
  Message m{util::new_id(), user_id, "coach", content, util::iso_now(), std::nullopt, nudge_kind};
  insert_message(m);
  return m;
}

void SqliteStore::insert_message(const Message& m) {
  auto c = db_->lease();
  c->prepare(
       "INSERT INTO messages (id, user_id, role, content, created_at, engine, nudge_kind) "
       "VALUES (?, ?, ?, ?, ?, ?, ?)")
      .bind_all(m.id, m.user_id, m.role, m.content, m.created_at, m.engine, m.nudge_kind)
      .run();
}

MessagePage SqliteStore::messages(const std::string& user_id, std::size_t limit,
                                  const std::optional<std::string>& before_id) {
  auto c = db_->lease();
  std::int64_t before_seq = INT64_MAX;
  if (before_id) {
    auto q = c->prepare("SELECT seq FROM messages WHERE id = ? AND user_id = ?");
    q.bind_all(*before_id, user_id);
    if (!q.step()) return {};
    before_seq = q.integer(0);
  }
  auto q = c->prepare(sql({"SELECT ", kMessageColumns, " FROM messages ",
                           "WHERE user_id = ? AND seq < ? ORDER BY seq DESC LIMIT ?"}));
  q.bind_all(user_id, before_seq, static_cast<std::int64_t>(limit) + 1);
  MessagePage page;
  while (q.step()) page.messages.push_back(message_from(q));
  if (page.messages.size() > limit) {
    page.has_more = true;
    page.messages.pop_back();
  }
  std::reverse(page.messages.begin(), page.messages.end());
  return page;
}

Nudge SqliteStore::add_nudge(const std::string& user_id, const std::string& kind,
                             const std::string& body, const std::optional<std::string>& task_id) {
  Nudge n{util::new_id(), user_id,         kind,         body,
          task_id,        util::iso_now(), std::nullopt, std::nullopt};
  auto c = db_->lease();
  c->prepare(
       sql({"INSERT INTO nudges (", kNudgeColumns, ") VALUES (?, ?, ?, ?, ?, ?, NULL, NULL)"}))
      .bind_all(n.id, user_id, kind, body, task_id, n.created_at)
      .run();
  return n;
}

std::vector<Nudge> SqliteStore::nudges(const std::string& user_id, std::size_t limit) {
  auto c = db_->lease();
  auto q = c->prepare(sql({"SELECT ", kNudgeColumns,
                           " FROM nudges WHERE user_id = ? ORDER BY created_at DESC, rowid DESC "
                           "LIMIT ?"}));
  q.bind_all(user_id, static_cast<std::int64_t>(limit));
  std::vector<Nudge> out;
  while (q.step()) out.push_back(nudge_from(q));
  return out;
}

std::optional<Nudge> SqliteStore::nudge(const std::string& user_id, const std::string& nudge_id) {
  auto c = db_->lease();
  auto q = c->prepare(sql({"SELECT ", kNudgeColumns, " FROM nudges WHERE id = ? AND user_id = ?"}));
  q.bind_all(nudge_id, user_id);
  if (!q.step()) return std::nullopt;
  return nudge_from(q);
}

bool SqliteStore::answer_nudge(const std::string& user_id, const std::string& nudge_id,
                               const std::string& answer) {
  auto c = db_->lease();
  return c->prepare(
              "UPDATE nudges SET answer = ?, responded_at = ? WHERE id = ? AND user_id = ? "
              "AND responded_at IS NULL")
             .bind_all(answer, util::iso_now(), nudge_id, user_id)
             .run() > 0;
}

Report SqliteStore::add_report(const std::string& user_id, Report r) {
  r.id = util::new_id();
  r.created_at = util::iso_now();
  auto c = db_->lease();
  c->prepare(
       "INSERT INTO reports (id, user_id, source, source_id, content, reason, created_at) "
       "VALUES (?, ?, ?, ?, ?, ?, ?)")
      .bind_all(r.id, user_id, r.source, r.source_id, r.content, r.reason, r.created_at)
      .run();
  return r;
}

UserData SqliteStore::export_user(const std::string& user_id) {
  UserData d;
  auto user = user_by_id(user_id);
  if (!user) return d;
  d.user = *user;
  d.consent = consent(user_id);
  d.snoozed_until = snoozed_until(user_id);
  d.tasks = tasks(user_id);
  d.goals = goals(user_id);
  d.privacy_rules = privacy_rules(user_id);
  d.privacy = privacy_settings(user_id);
  auto c = db_->lease();
  {
    auto q = c->prepare(
        "SELECT id, task_id, body, created_at FROM comments WHERE user_id = ? "
        "ORDER BY created_at, rowid");
    q.bind(1, user_id);
    while (q.step()) d.comments.push_back({q.text(0), q.text(1), q.text(2), q.text(3)});
  }
  {
    auto q = c->prepare(
        "SELECT recorded_at, process_name, window_title, idle_seconds, is_locked "
        "FROM activity_events WHERE user_id = ? ORDER BY recorded_at, id");
    q.bind(1, user_id);
    while (q.step()) {
      d.activity.push_back({q.text(0), q.text(1), q.text(2), q.real(3), q.integer(4) != 0});
    }
  }
  {
    auto q = c->prepare(
        sql({"SELECT ", kMessageColumns, " FROM messages WHERE user_id = ? ORDER BY seq"}));
    q.bind(1, user_id);
    while (q.step()) d.messages.push_back(message_from(q));
  }
  {
    auto q = c->prepare(sql(
        {"SELECT ", kNudgeColumns, " FROM nudges WHERE user_id = ? ORDER BY created_at, rowid"}));
    q.bind(1, user_id);
    while (q.step()) d.nudges.push_back(nudge_from(q));
  }
  {
    auto q = c->prepare(
        "SELECT id, source, source_id, content, reason, created_at FROM reports "
        "WHERE user_id = ? ORDER BY created_at, rowid");
    q.bind(1, user_id);
    while (q.step()) {
      d.reports.push_back(
          {q.text(0), q.text(1), q.optional_text(2), q.text(3), q.optional_text(4), q.text(5)});
    }
  }
  return d;
}

DeletionCounts SqliteStore::delete_user_data(const std::string& user_id) {
  auto c = db_->lease();
  Transaction tx(*c);
  DeletionCounts counts;
  // Children before parents, so every count is of rows this user owned.
  static const std::pair<const char*, const char*> kinds[] = {
      {"comments", "DELETE FROM comments WHERE user_id = ?"},
      {"nudges", "DELETE FROM nudges WHERE user_id = ?"},
      {"tasks", "DELETE FROM tasks WHERE user_id = ?"},
      {"goals", "DELETE FROM goals WHERE user_id = ?"},
      {"messages", "DELETE FROM messages WHERE user_id = ?"},
      {"activity_events", "DELETE FROM activity_events WHERE user_id = ?"},
      {"reports", "DELETE FROM reports WHERE user_id = ?"},
      // Rules and quiet hours say which programs and hours the user keeps
      // to themselves: as telling as the readings they shaped.
      {"privacy_rules", "DELETE FROM privacy_rules WHERE user_id = ?"},
      {"quiet_hours", "DELETE FROM quiet_hours WHERE user_id = ?"},
  };
  for (const auto& [kind, statement] : kinds) {
    counts[kind] = c->prepare(statement).bind(1, user_id).run();
  }
  // The coach's memory names the records just deleted. It is not a record the
  // user keeps, so it is not counted.
  c->prepare("DELETE FROM coach_state WHERE user_id = ?").bind(1, user_id).run();
  tx.commit();
  forget_deleted();
  return counts;
}

bool SqliteStore::delete_user(const std::string& user_id) {
  bool removed = false;
  {
    auto c = db_->lease();
    removed = c->prepare("DELETE FROM users WHERE id = ?").bind(1, user_id).run() > 0;
  }
  forget_deleted();
  return removed;
}

void SqliteStore::forget_deleted() {
  // The deletion is committed either way; a log that could not be emptied
  // now is emptied by a later checkpoint.
  try {
    db_->checkpoint();
  } catch (const StoreError& e) {
    logging::get("perlune::server::store")
        ->warn("checkpoint after a deletion failed: {}", e.what());
  }
}

}  // namespace perlune::server::store::sqlite
