#include "server/store/sqlite/schema.hpp"

namespace perlune::server::store::sqlite {

// The core schema, one entry per version. Never edit a released entry: add
// a new one. Every per-user table cascades from users, so deleting an
// account removes everything in it.
const std::vector<Migration>& core_migrations() {
  static const std::vector<Migration> steps = {
      {1, R"sql(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  display_name TEXT,
  is_verified INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  token_generation INTEGER NOT NULL DEFAULT 0,
  activity_consent INTEGER NOT NULL DEFAULT 0,
  activity_consent_version INTEGER,
  activity_consent_at TEXT,
  snoozed_until TEXT
);
CREATE TABLE refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  expires_at TEXT NOT NULL,
  revoked_at TEXT
);
CREATE INDEX refresh_tokens_user ON refresh_tokens(user_id);
CREATE TABLE one_time_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  purpose TEXT NOT NULL CHECK (purpose IN ('verify', 'reset')),
  created_at TEXT NOT NULL,
  expires_at TEXT NOT NULL,
  used_at TEXT
);
CREATE INDEX one_time_tokens_user ON one_time_tokens(user_id);
CREATE TABLE goals (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  description TEXT,
  status TEXT NOT NULL CHECK (status IN ('active', 'paused', 'completed')),
  target_date TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX goals_user ON goals(user_id);
CREATE TABLE tasks (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  description TEXT,
  status TEXT NOT NULL CHECK (status IN ('pending', 'in_progress', 'blocked', 'done', 'dropped')),
  priority TEXT NOT NULL CHECK (priority IN ('low', 'medium', 'high')),
  goal_id TEXT REFERENCES goals(id) ON DELETE SET NULL,
  due_date TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX tasks_user ON tasks(user_id);
CREATE INDEX tasks_goal ON tasks(goal_id);
CREATE TABLE comments (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX comments_task ON comments(task_id);
CREATE INDEX comments_user ON comments(user_id);
CREATE TABLE activity_events (
  id INTEGER PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  recorded_at TEXT NOT NULL,
  process_name TEXT NOT NULL,
  window_title TEXT NOT NULL,
  idle_seconds REAL NOT NULL,
  is_locked INTEGER NOT NULL,
  received_at TEXT NOT NULL
);
CREATE INDEX activity_user_time ON activity_events(user_id, recorded_at);
CREATE INDEX activity_time ON activity_events(recorded_at);
CREATE TABLE messages (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK (role IN ('user', 'coach')),
  content TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX messages_user ON messages(user_id, seq);
CREATE TABLE nudges (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  body TEXT NOT NULL,
  task_id TEXT REFERENCES tasks(id) ON DELETE SET NULL,
  created_at TEXT NOT NULL,
  responded_at TEXT,
  answer TEXT
);
CREATE INDEX nudges_user ON nudges(user_id, created_at);
CREATE INDEX nudges_task ON nudges(task_id);
CREATE TABLE reports (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  source TEXT NOT NULL,
  source_id TEXT,
  content TEXT NOT NULL,
  reason TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX reports_user ON reports(user_id);
)sql"},
      {2, R"sql(
CREATE TABLE coach_state (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  state TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql"},
      {3, R"sql(
ALTER TABLE messages ADD COLUMN engine TEXT CHECK (engine IN ('rules', 'model'));
)sql"},
      // A user's tasks come back in the order they were made: read in index
      // order instead of sorted per request.
      {4, R"sql(
DROP INDEX tasks_user;
CREATE INDEX tasks_user ON tasks(user_id, created_at);
)sql"},
      // A nudge's kind beside its text. Nudges stored before this step
      // have it only in the text, "[Nudge — kind] body".
      {5, R"sql(
ALTER TABLE messages ADD COLUMN nudge_kind TEXT;
UPDATE messages SET nudge_kind = substr(content, 10, instr(content, '] ') - 10)
WHERE role = 'coach' AND content GLOB '[[]Nudge — [a-z_]*' AND instr(content, '] ') > 10
  AND substr(content, 10, instr(content, '] ') - 10) NOT GLOB '*[^a-z_]*';
)sql"},
      // A reminder time on a task. reminded_for is the remind_at whose
      // reminder was raised, so a new time makes a new reminder;
      // remind_held_until is set while quiet hours or a call hold it back.
      {6, R"sql(
ALTER TABLE tasks ADD COLUMN remind_at TEXT;
ALTER TABLE tasks ADD COLUMN reminded_for TEXT;
ALTER TABLE tasks ADD COLUMN remind_held_until TEXT;
CREATE INDEX tasks_remind ON tasks(remind_at) WHERE remind_at IS NOT NULL;
CREATE TABLE reminder_settings (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  in_quiet_hours INTEGER NOT NULL
);
)sql"},
  };
  return steps;
}

// Quiet hours, kept apart from the core schema's versions.
const std::vector<Migration>& quiet_hours_migrations() {
  static const std::vector<Migration> steps = {
      {1, R"sql(
CREATE TABLE quiet_hours (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  start_minute INTEGER NOT NULL CHECK (start_minute BETWEEN 0 AND 1439),
  end_minute INTEGER NOT NULL CHECK (end_minute BETWEEN 0 AND 1439)
);
)sql"},
  };
  return steps;
}

// Privacy rules and settings, a component of their own.
const std::vector<Migration>& privacy_migrations() {
  static const std::vector<Migration> steps = {
      {1, R"sql(
CREATE TABLE privacy_settings (
  user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  retention_days INTEGER NOT NULL DEFAULT 7 CHECK (retention_days IN (1, 3, 7)),
  exclude_unknown INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE privacy_rules (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  program TEXT NOT NULL,
  title TEXT NOT NULL,
  action TEXT NOT NULL CHECK (action IN ('exclude', 'hide_title')),
  created_at TEXT NOT NULL
);
CREATE INDEX privacy_rules_user ON privacy_rules(user_id);
)sql"},
  };
  return steps;
}

}  // namespace perlune::server::store::sqlite
