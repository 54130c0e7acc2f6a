// The PostgreSQL side of reminders. A claim locks the rows it takes until the
// caller's transaction ends and skips rows another instance holds, so each
// reminder is raised by one instance only.
#include "server/store/postgres/postgres_store.hpp"

namespace perlune::server::store::postgres {

std::vector<DueReminder> PostgresStore::claim_reminders(const std::string& now,
                                                        const std::string& oldest,
                                                        std::size_t limit) {
  auto c = pool_->lease();
  auto r = c->query(
      "SELECT id, user_id, title, remind_at FROM tasks WHERE remind_at IS NOT NULL "
      "AND remind_at <= $1 AND reminded_for IS DISTINCT FROM remind_at "
      "AND status NOT IN ('done', 'dropped') "
      "AND ((remind_held_until IS NULL AND remind_at > $2) OR remind_held_until <= $1) "
      "ORDER BY remind_at, seq LIMIT $3 FOR UPDATE SKIP LOCKED",
      {now, oldest, static_cast<std::int64_t>(limit)});
  std::vector<DueReminder> out;
  for (int i = 0; i < r.size(); ++i) {
    out.push_back({r.text(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3)});
  }
  return out;
}

void PostgresStore::mark_reminder_raised(const std::string& task_id, const std::string& remind_at) {
  auto c = pool_->lease();
  c->query("UPDATE tasks SET reminded_for = $1, remind_held_until = NULL WHERE id = $2",
           {remind_at, task_id});
}

void PostgresStore::hold_reminder(const std::string& task_id, const std::string& until) {
  auto c = pool_->lease();
  c->query("UPDATE tasks SET remind_held_until = $1 WHERE id = $2", {until, task_id});
}

bool PostgresStore::reminders_in_quiet_hours(const std::string& user_id) {
  auto c = pool_->lease();
  auto r = c->query("SELECT in_quiet_hours FROM reminder_settings WHERE user_id = $1", {user_id});
  return r.empty() || r.boolean(0, 0);
}

void PostgresStore::set_reminders_in_quiet_hours(const std::string& user_id, bool through) {
  auto c = pool_->lease();
  c->query(
      "INSERT INTO reminder_settings (user_id, in_quiet_hours) SELECT id, $1 FROM users "
      "WHERE id = $2 ON CONFLICT (user_id) DO UPDATE SET in_quiet_hours = excluded.in_quiet_hours",
      {through, user_id});
}

}  // namespace perlune::server::store::postgres
