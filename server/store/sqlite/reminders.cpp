// The SQLite side of reminders. A claim runs in the caller's transaction,
// which holds the file's one write lock (BEGIN IMMEDIATE): no other claim
// can see the same reminders until it commits.
#include "server/store/sqlite/sqlite_store.hpp"

namespace perlune::server::store::sqlite {

std::vector<DueReminder> SqliteStore::claim_reminders(const std::string& now,
                                                      const std::string& oldest,
                                                      std::size_t limit) {
  auto c = db_->lease();
  auto q = c->prepare(
      "SELECT id, user_id, title, remind_at FROM tasks WHERE remind_at IS NOT NULL "
      "AND remind_at <= ?1 AND (reminded_for IS NULL OR reminded_for <> remind_at) "
      "AND status NOT IN ('done', 'dropped') "
      "AND ((remind_held_until IS NULL AND remind_at > ?2) OR remind_held_until <= ?1) "
      "ORDER BY remind_at, rowid LIMIT ?3");
  q.bind_all(now, oldest, static_cast<std::int64_t>(limit));
  std::vector<DueReminder> out;
  while (q.step()) out.push_back({q.text(0), q.text(1), q.text(2), q.text(3)});
  return out;
}

void SqliteStore::mark_reminder_raised(const std::string& task_id, const std::string& remind_at) {
  auto c = db_->lease();
  c->prepare("UPDATE tasks SET reminded_for = ?, remind_held_until = NULL WHERE id = ?")
      .bind_all(remind_at, task_id)
      .run();
}

void SqliteStore::hold_reminder(const std::string& task_id, const std::string& until) {
  auto c = db_->lease();
  c->prepare("UPDATE tasks SET remind_held_until = ? WHERE id = ?").bind_all(until, task_id).run();
}

bool SqliteStore::reminders_in_quiet_hours(const std::string& user_id) {
  auto c = db_->lease();
  auto q = c->prepare("SELECT in_quiet_hours FROM reminder_settings WHERE user_id = ?");
  q.bind(1, user_id);
  return !q.step() || q.integer(0) != 0;
}

void SqliteStore::set_reminders_in_quiet_hours(const std::string& user_id, bool through) {
  auto c = db_->lease();
  c->prepare(
       "INSERT INTO reminder_settings (user_id, in_quiet_hours) SELECT id, ? FROM users "
       "WHERE id = ? ON CONFLICT (user_id) DO UPDATE SET in_quiet_hours = excluded.in_quiet_hours")
      .bind_all(through, user_id)
      .run();
}

}  // namespace perlune::server::store::sqlite
