// The SQLite side of the state server instances share: throttling counts and
// the nudge run. One file has one writer at a time (BEGIN IMMEDIATE), which
// is all the locking these need here.
#include "server/store/sqlite/schema.hpp"
#include "server/store/sqlite/sqlite_store.hpp"

namespace perlune::server::store::sqlite {

const std::vector<Migration>& shared_state_migrations() {
  static const std::vector<Migration> steps = {
      {1, R"sql(
CREATE TABLE attempts (
  key_hash TEXT PRIMARY KEY,
  failures INTEGER NOT NULL,
  last_at TEXT NOT NULL
);
CREATE INDEX attempts_last ON attempts(last_at);
CREATE TABLE nudge_runs (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  next_run_at TEXT NOT NULL
);
CREATE INDEX nudge_runs_due ON nudge_runs(next_run_at);
)sql"},
  };
  return steps;
}

Attempts SqliteStore::record_attempt(const std::string& key, const std::string& now,
                                     const std::string& since) {
  auto c = db_->lease();
  auto q = c->prepare(
      "INSERT INTO attempts (key_hash, failures, last_at) VALUES (?1, 1, ?2) "
      "ON CONFLICT (key_hash) DO UPDATE SET failures = CASE WHEN attempts.last_at < ?3 THEN 1 "
      "ELSE attempts.failures + 1 END, last_at = MAX(attempts.last_at, ?2) "
      "RETURNING failures, last_at");
  q.bind_all(key, now, since);
  if (!q.step()) throw StoreError("record_attempt: no row");
  Attempts a{q.integer(0), q.text(1)};
  while (q.step()) {
  }
  return a;
}

Attempts SqliteStore::attempts(const std::string& key, const std::string& since) {
  auto c = db_->lease();
  auto q = c->prepare("SELECT failures, last_at FROM attempts WHERE key_hash = ? AND last_at >= ?");
  q.bind_all(key, since);
  if (!q.step()) return {};
  return Attempts{q.integer(0), q.text(1)};
}

// The file's write lock, taken when the transaction began, holds every key.
Attempts SqliteStore::lock_attempts(const std::string& key, const std::string& since) {
  return attempts(key, since);
}

void SqliteStore::clear_attempts(const std::string& key) {
  auto c = db_->lease();
  c->prepare("DELETE FROM attempts WHERE key_hash = ?").bind(1, key).run();
}

void SqliteStore::refund_attempt(const std::string& key) {
  auto c = db_->lease();
  c->prepare("UPDATE attempts SET failures = MAX(failures - 1, 0) WHERE key_hash = ?")
      .bind(1, key)
      .run();
}

std::int64_t SqliteStore::delete_attempts_before(const std::string& cutoff) {
  auto c = db_->lease();
  return c->prepare("DELETE FROM attempts WHERE last_at < ?").bind(1, cutoff).run();
}

void SqliteStore::watch_nudges(const std::string& user_id, const std::string& now) {
  auto c = db_->lease();
  c->prepare(
       "INSERT INTO nudge_runs (user_id, next_run_at) SELECT id, ? FROM users WHERE id = ? "
       "ON CONFLICT (user_id) DO NOTHING")
      .bind_all(now, user_id)
      .run();
}

std::optional<std::string> SqliteStore::claim_nudge_run(const std::string& now,
                                                        const std::string& next) {
  auto c = db_->lease();
  auto q = c->prepare(
      "UPDATE nudge_runs SET next_run_at = ?2 WHERE user_id = ("
      "SELECT user_id FROM nudge_runs WHERE next_run_at <= ?1 ORDER BY next_run_at LIMIT 1) "
      "RETURNING user_id");
  q.bind_all(now, next);
  if (!q.step()) return std::nullopt;
  std::string user_id = q.text(0);
  while (q.step()) {
  }
  return user_id;
}

bool SqliteStore::lock_nudge_run(const std::string& user_id, const std::string& now) {
  // The write takes the database's write lock for the rest of the transaction.
  watch_nudges(user_id, now);
  auto c = db_->lease();
  auto q = c->prepare("SELECT 1 FROM nudge_runs WHERE user_id = ?");
  q.bind(1, user_id);
  return q.step();
}

bool SqliteStore::ready() {
  try {
    auto c = db_->lease();
    auto q = c->prepare("SELECT 1");
    return q.step();
  } catch (const StoreError&) {
    return false;
  }
}

}  // namespace perlune::server::store::sqlite
