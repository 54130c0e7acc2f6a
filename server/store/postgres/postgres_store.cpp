/*
 * Keeps accounts, sessions, tasks, goals, messages, nudges, activity and attempt counters in
 * PostgreSQL. Opening the store creates the connection pool and migrates the schema before any
 * store object exists. A typical method leases a connection, runs a statement with bound
 * parameters and turns the rows into values with the small readers below; steps that must succeed
 * together run in a Transaction on one lease and commit last. Ownership is checked in the SQL
 * itself: lookups by record id also match user_id, so another user's record looks the same as one
 * that does not exist.
 */
#include "server/store/postgres/postgres_store.hpp"

#include <algorithm>

#include "server/store/postgres/schema.hpp"
#include "server/store/rows.hpp"
#include "server/util/random.hpp"
#include "server/util/time.hpp"

namespace perlune::server::store {

// Returns the error of the pool or of the migrations unchanged, so a caller gets either a store
// whose schema is ready or no store at all.
Result<std::unique_ptr<Store>> open_postgres_store(const std::string& url, std::size_t pool_size) {
  auto pool = postgres::Pool::open(url, pool_size);
  if (!pool) return fail(pool.error());
  // The migrations borrow the pool, so they must finish before it is moved into the store below.
  auto migrated = migrate_schema(
      *pool.value(), {postgres::core_migrations(), postgres::shared_state_migrations(),
                      postgres::quiet_hours_migrations(), postgres::privacy_migrations()});
  if (!migrated) return fail(migrated.error());
  // The explicit conversion to the base pointer is what lets the value go into a Result of Store.
  return std::unique_ptr<Store>(std::make_unique<postgres::PostgresStore>(std::move(pool.value())));
}

}  // namespace perlune::server::store

namespace perlune::server::store::postgres {

namespace {

// The order matters: read_user picks columns by position, so a column added or moved here needs
// the same change there.
const std::string kUserColumns =
    "id, email, password_hash, display_name, is_verified, created_at, token_generation";

// Expects row i of a result selected with kUserColumns. Only display_name, column 3, is read as
// optional.
User read_user(const Rows& r, int i) {
  return User{r.text(i, 0),    r.text(i, 1), r.text(i, 2),   r.optional_text(i, 3),
              r.boolean(i, 4), r.text(i, 5), r.integer(i, 6)};
}

// One row of a result, as the shared readers (rows.hpp) take it.
struct RowAt {
  // A reference, not a copy: the Rows must outlive this object. The readers below build it as a
  // temporary for one call, which keeps within that.
  const Rows& rows;
  int i;
  std::string text(int column) const { return rows.text(i, column); }
  std::optional<std::string> optional_text(int column) const {
    return rows.optional_text(i, column);
  }
};

// The next four readers expect the column lists shared through rows.hpp (kTaskColumns and its
// siblings), since the shared functions also go by column position.
Task read_task(const Rows& r, int i) { return task_from(RowAt{r, i}); }
Goal read_goal(const Rows& r, int i) { return goal_from(RowAt{r, i}); }
Nudge read_nudge(const Rows& r, int i) { return nudge_from(RowAt{r, i}); }
Message read_message(const Rows& r, int i) { return message_from(RowAt{r, i}); }

// Column order is id, task_id, body, created_at, and both queries that use this reader spell that
// list out by hand.
Comment read_comment(const Rows& r, int i) {
  return Comment{r.text(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3)};
}

// Column order is recorded_at, process_name, window_title, idle_seconds, is_locked. The three
// activity queries must keep it.
ActivityReading read_reading(const Rows& r, int i) {
  return ActivityReading{r.text(i, 0), r.text(i, 1), r.text(i, 2), r.real(i, 3), r.boolean(i, 4)};
}

// Turns a whole result into a vector in the order the query gave, with an empty result giving an
// empty vector. T cannot be deduced from the arguments, so callers name it, as in all<Task>(r,
// read_task).
template <class T, class Read>
std::vector<T> all(const Rows& r, Read read) {
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(r.size()));
  for (int i = 0; i < r.size(); ++i) out.push_back(read(r, i));
  return out;
}

// Ends every session of the user inside the caller's transaction.
void revoke_sessions_in(Connection& c, const std::string& user_id, const std::string& now) {
  // Tokens already revoked are left out, so their first revoked_at survives.
  c.query("UPDATE refresh_tokens SET revoked_at = $1 WHERE user_id = $2 AND revoked_at IS NULL",
          {now, user_id});
  // The refresh tokens are rows that can be marked; the generation is a number on the user, loaded
  // with the rest of kUserColumns, so anything issued under the old number can be told apart. Both
  // changes belong in one transaction, or a failure between them would end only half of the
  // sessions.
  c.query("UPDATE users SET token_generation = token_generation + 1 WHERE id = $1", {user_id});
}

// Uses up a live one-time token inside the caller's transaction; the owner.
std::optional<std::string> consume_in(Connection& c, const std::string& purpose,
                                      const std::string& token_hash, const std::string& now) {
  // Check and use are one UPDATE. If two requests bring the same token, the second waits for the
  // first one's row lock, then finds used_at set and gets no row. A token that expires exactly at
  // now is already dead, because the comparison is strict.
  auto r = c.query(
      "UPDATE one_time_tokens SET used_at = $3 WHERE token_hash = $1 AND purpose = $2 "
      "AND used_at IS NULL AND expires_at > $3 RETURNING user_id",
      {token_hash, purpose, now});
  if (r.empty()) return std::nullopt;
  return r.text(0, 0);
}

}  // namespace

// Returns nothing when the email is taken. The id and creation time are made here, and the
// returned user is the value that was built, not one read back from the table.
std::optional<User> PostgresStore::create_user(const std::string& email,
                                               const std::string& password_hash,
                                               const std::optional<std::string>& display_name) {
  // The trailing 0 is the token generation. The INSERT does not name that column, so the column's
  // default has to agree with it.
  User u{util::new_id(), email, password_hash, display_name, false, util::iso_now(), 0};
  auto c = pool_->lease();
  // Two sign-ups racing for one address: the second inserts nothing.
  auto r = c->query(
      "INSERT INTO users (id, email, password_hash, display_name, is_verified, created_at) "
      "VALUES ($1, $2, $3, $4, false, $5) ON CONFLICT (email) DO NOTHING",
      {u.id, u.email, u.password_hash, u.display_name, u.created_at});
  // ON CONFLICT DO NOTHING reports no error, so the affected count is the only sign that the
  // address already had an account.
  if (r.affected() == 0) return std::nullopt;
  return u;
}

std::optional<User> PostgresStore::user_by_id(const std::string& user_id) {
  auto c = pool_->lease();
  auto r = c->query("SELECT " + kUserColumns + " FROM users WHERE id = $1", {user_id});
  if (r.empty()) return std::nullopt;
  return read_user(r, 0);
}

// The match is exact, so the caller must pass the email in the same form create_user stored it.
std::optional<User> PostgresStore::user_by_email(const std::string& email) {
  auto c = pool_->lease();
  auto r = c->query("SELECT " + kUserColumns + " FROM users WHERE email = $1", {email});
  if (r.empty()) return std::nullopt;
  return read_user(r, 0);
}

// An empty optional writes NULL and so clears the name. An empty result means that no such user
// exists.
std::optional<User> PostgresStore::set_display_name(const std::string& user_id,
                                                    const std::optional<std::string>& name) {
  auto c = pool_->lease();
  auto r = c->query("UPDATE users SET display_name = $1 WHERE id = $2 RETURNING " + kUserColumns,
                    {name, user_id});
  if (r.empty()) return std::nullopt;
  return read_user(r, 0);
}

void PostgresStore::mark_verified(const std::string& user_id) {
  auto c = pool_->lease();
  c->query("UPDATE users SET is_verified = true WHERE id = $1", {user_id});
}

// The transaction is opened here because revoke_sessions_in runs two statements and leaves the
// commit to its caller.
void PostgresStore::revoke_sessions(const std::string& user_id) {
  auto c = pool_->lease();
  Transaction tx(*c);
  revoke_sessions_in(*c, user_id, util::iso_now());
  tx.commit();
}

// The new hash and the end of the old sessions commit together, so there is no moment when the
// password has changed but sessions opened with the old one still stand.
void PostgresStore::change_password(const std::string& user_id, const std::string& password_hash) {
  auto c = pool_->lease();
  Transaction tx(*c);
  c->query("UPDATE users SET password_hash = $1 WHERE id = $2", {password_hash, user_id});
  revoke_sessions_in(*c, user_id, util::iso_now());
  tx.commit();
}

// Only the hash reaches this layer. The caller keeps the token itself and must hash it the same
// way for refresh_token_owner and revoke_refresh_token.
void PostgresStore::add_refresh_token(const std::string& user_id, const std::string& token_hash,
                                      const std::string& expires_at) {
  auto c = pool_->lease();
  c->query(
      "INSERT INTO refresh_tokens (token_hash, user_id, created_at, expires_at) "
      "VALUES ($1, $2, $3, $4)",
      {token_hash, user_id, util::iso_now(), expires_at});
}

// True only for the call that actually revoked the token. A repeat finds revoked_at set, changes
// nothing and returns false, as does an unknown token or one of another user.
bool PostgresStore::revoke_refresh_token(const std::string& user_id,
                                         const std::string& token_hash) {
  auto c = pool_->lease();
  return c->query(
              "UPDATE refresh_tokens SET revoked_at = $1 WHERE token_hash = $2 AND user_id = $3 "
              "AND revoked_at IS NULL",
              {util::iso_now(), token_hash, user_id})
             .affected() > 0;
}

// Looks up the owner without using the token up: the same token answers again until it is revoked
// or reaches its expiry. The caller supplies now, in the format used for expires_at.
std::optional<std::string> PostgresStore::refresh_token_owner(const std::string& token_hash,
                                                              const std::string& now) {
  auto c = pool_->lease();
  auto r = c->query(
      "SELECT user_id FROM refresh_tokens WHERE token_hash = $1 AND revoked_at IS NULL "
      "AND expires_at > $2",
      {token_hash, now});
  if (r.empty()) return std::nullopt;
  return r.text(0, 0);
}

void PostgresStore::add_one_time_token(const std::string& user_id, const std::string& purpose,
                                       const std::string& token_hash,
                                       const std::string& expires_at) {
  auto c = pool_->lease();
  c->query(
      "INSERT INTO one_time_tokens (token_hash, user_id, purpose, created_at, expires_at) "
      "VALUES ($1, $2, $3, $4, $5)",
      {token_hash, user_id, purpose, util::iso_now(), expires_at});
}

// Returns the owner of the token, or nothing if it is unknown, used, expired or was issued for
// another purpose. A token for one purpose therefore cannot be spent on another.
std::optional<std::string> PostgresStore::consume_one_time_token(const std::string& purpose,
                                                                 const std::string& token_hash,
                                                                 const std::string& now) {
  auto c = pool_->lease();
  Transaction tx(*c);
  auto owner = consume_in(*c, purpose, token_hash, now);
  // Verification happens in the same transaction as the use of the token, so a failure here cannot
  // leave a spent token and an unverified account.
  if (owner && purpose == "verify") {
    c->query("UPDATE users SET is_verified = true WHERE id = $1", {*owner});
  }
  tx.commit();
  return owner;
}

// Tests the same conditions as consume_in but changes nothing. The answer can go stale at once, so
// the deciding check remains the one made when the token is consumed.
bool PostgresStore::one_time_token_live(const std::string& purpose,
                                        const std::string& token_hash, const std::string& now) {
  auto c = pool_->lease();
  return !c->query(
               "SELECT 1 FROM one_time_tokens WHERE token_hash = $1 AND purpose = $2 "
               "AND used_at IS NULL AND expires_at > $3",
               {token_hash, purpose, now})
              .empty();
}

// Marks the tokens as used instead of deleting them, which is enough for consume_in and
// one_time_token_live to refuse them. Tokens of other purposes keep working.
void PostgresStore::expire_one_time_tokens(const std::string& user_id,
                                           const std::string& purpose, const std::string& now) {
  auto c = pool_->lease();
  c->query(
      "UPDATE one_time_tokens SET used_at = $1 WHERE user_id = $2 AND purpose = $3 "
      "AND used_at IS NULL",
      {now, user_id, purpose});
}

// Consuming the token, storing the hash, closing the other links and ending the sessions are one
// transaction: either the whole reset happens or the link remains usable.
bool PostgresStore::reset_password(const std::string& token_hash, const std::string& password_hash,
                                   const std::string& now) {
  auto c = pool_->lease();
  Transaction tx(*c);
  auto owner = consume_in(*c, "reset", token_hash, now);
  // Leaving without a commit is fine here, as the failed consume changed no row.
  if (!owner) return false;
  c->query("UPDATE users SET password_hash = $1 WHERE id = $2", {password_hash, *owner});
  // Every other reset link dies with this one.
  c->query(
      "UPDATE one_time_tokens SET used_at = $1 WHERE user_id = $2 AND purpose = 'reset' "
      "AND used_at IS NULL",
      {now, *owner});
  revoke_sessions_in(*c, *owner, now);
  tx.commit();
  return true;
}

// A missing user gives a default Consent, which a caller cannot tell from the result alone as a
// missing account.
Consent PostgresStore::consent(const std::string& user_id) {
  auto c = pool_->lease();
  auto r = c->query(
      "SELECT activity_consent, activity_consent_version, activity_consent_at FROM users "
      "WHERE id = $1",
      {user_id});
  if (r.empty()) return {};
  return Consent{r.boolean(0, 0), r.optional_integer(0, 1), r.optional_text(0, 2)};
}

// Returns the row as stored after the update, so a repeated answer comes back with its earlier
// time. For example, granting version 2 twice keeps the first time, while granting version 3
// afterwards sets a new one. IS DISTINCT FROM also treats NULL as a value, so a first answer over
// a NULL column counts as a change.
Consent PostgresStore::set_consent(const std::string& user_id, bool granted, std::int64_t version) {
  auto c = pool_->lease();
  // The time records when the answer last changed, not every repeat of it;
  // the right-hand side reads the row as it was.
  auto r = c->query(
      "UPDATE users SET activity_consent = $1, activity_consent_version = $2, "
      "activity_consent_at = CASE WHEN activity_consent IS DISTINCT FROM $1 OR "
      "activity_consent_version IS DISTINCT FROM $2 THEN $3 ELSE activity_consent_at END "
      "WHERE id = $4 RETURNING activity_consent, activity_consent_version, activity_consent_at",
      {granted, version, util::iso_now(), user_id});
  if (r.empty()) return {};
  return Consent{r.boolean(0, 0), r.optional_integer(0, 1), r.optional_text(0, 2)};
}

// An empty optional stores NULL, which ends the snooze.
void PostgresStore::set_snooze(const std::string& user_id,
                               const std::optional<std::string>& until) {
  auto c = pool_->lease();
  c->query("UPDATE users SET snoozed_until = $1 WHERE id = $2", {until, user_id});
}

// Gives the stored time even if it has already passed; comparing it with the clock is up to the
// caller. Nothing comes back both for a missing user and for one without a snooze.
std::optional<std::string> PostgresStore::snoozed_until(const std::string& user_id) {
  auto c = pool_->lease();
  auto r = c->query("SELECT snoozed_until FROM users WHERE id = $1", {user_id});
  if (r.empty()) return std::nullopt;
  return r.optional_text(0, 0);
}

// Stores the batch whole or not at all, so a client that sees a failure can send the same batch
// again without doubling part of it.
void PostgresStore::add_activity(const std::string& user_id,
                                 const std::vector<ActivityReading>& readings) {
  auto c = pool_->lease();
  Transaction tx(*c);
  // Taken once, so all readings of a batch share one received_at, while recorded_at is whatever
  // each reading carries.
  const auto now = util::iso_now();
  for (const auto& r : readings) {
    c->query(
        "INSERT INTO activity_events (user_id, recorded_at, process_name, window_title, "
        "idle_seconds, is_locked, received_at) VALUES ($1, $2, $3, $4, $5, $6, $7)",
        {user_id, r.recorded_at, r.process_name, r.window_title, r.idle_seconds, r.is_locked, now});
  }
  tx.commit();
}

// Newest first. The id breaks ties between readings with the same recorded_at, which keeps the cut
// made by LIMIT stable.
std::vector<ActivityReading> PostgresStore::recent_activity(const std::string& user_id,
                                                            std::size_t limit) {
  auto c = pool_->lease();
  auto r = c->query(
      "SELECT recorded_at, process_name, window_title, idle_seconds, is_locked "
      "FROM activity_events WHERE user_id = $1 ORDER BY recorded_at DESC, id DESC LIMIT $2",
      {user_id, static_cast<std::int64_t>(limit)});
  return all<ActivityReading>(r, read_reading);
}

// Covers all users. A reading taken exactly at the cutoff stays.
std::int64_t PostgresStore::delete_activity_before(const std::string& cutoff) {
  auto c = pool_->lease();
  return c->query("DELETE FROM activity_events WHERE recorded_at < $1", {cutoff}).affected();
}

// Oldest first, the reverse of recent_activity. The range includes from and excludes to, so
// neighbouring ranges such as 09:00 to 10:00 and 10:00 to 11:00 share no reading.
std::vector<ActivityReading> PostgresStore::activity_between(const std::string& user_id,
                                                             const std::string& from,
                                                             const std::string& to) {
  auto c = pool_->lease();
  auto r = c->query(
      "SELECT recorded_at, process_name, window_title, idle_seconds, is_locked "
      "FROM activity_events WHERE user_id = $1 AND recorded_at >= $2 AND recorded_at < $3 "
      "ORDER BY recorded_at, id",
      {user_id, from, to});
  return all<ActivityReading>(r, read_reading);
}

namespace {

// Expects the columns id, program, title, action, created_at. The user_id is not part of the
// value.
PrivacyRule read_privacy_rule(const Rows& r, int i) {
  return {r.text(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.text(i, 4)};
}

}  // namespace

// Gives a user the starting rules once and returns true only for the call that did so. Even if the
// user later deletes all of them, the settings row remains and they are not added again. Since
// set_privacy_settings creates the same row, seeding has to come first.
bool PostgresStore::seed_privacy(const std::string& user_id,
                                 const std::vector<PrivacyRule>& rules) {
  auto c = pool_->lease();
  Transaction tx(*c);
  // The settings row marks the user as seeded; selected from users, so a
  // missing account gets nothing.
  auto added = c->query(
                    "INSERT INTO privacy_settings (user_id) SELECT id FROM users WHERE id = $1 "
                    "ON CONFLICT (user_id) DO NOTHING",
                    {user_id})
                   .affected();
  // Nothing was inserted, so there is nothing to commit. A concurrent call for the same user waits
  // on the unique user_id and ends up here once the first one commits.
  if (added == 0) return false;
  // The rules of one seed share this time, so privacy_rules falls back on seq to list them in the
  // order given.
  const auto now = util::iso_now();
  for (const auto& r : rules) {
    c->query(
        "INSERT INTO privacy_rules (id, user_id, program, title, action, created_at) "
        "VALUES ($1, $2, $3, $4, $5, $6)",
        {util::new_id(), user_id, r.program, r.title, r.action, now});
  }
  tx.commit();
  return true;
}

std::vector<PrivacyRule> PostgresStore::privacy_rules(const std::string& user_id) {
  auto c = pool_->lease();
  return all<PrivacyRule>(
      c->query("SELECT id, program, title, action, created_at FROM privacy_rules "
               "WHERE user_id = $1 ORDER BY created_at, seq",
               {user_id}),
      read_privacy_rule);
}

// Returns the rule with its new id and time, or nothing if the account is missing or already has
// max_rules rules. Any id or created_at the caller set is overwritten.
std::optional<PrivacyRule> PostgresStore::add_privacy_rule(const std::string& user_id,
                                                           PrivacyRule rule, std::size_t max_rules) {
  auto c = pool_->lease();
  rule.id = util::new_id();
  rule.created_at = util::iso_now();
  Transaction tx(*c);
  // The user's row, locked, makes concurrent adds take turns at the count.
  if (c->query("SELECT 1 FROM users WHERE id = $1 FOR UPDATE", {user_id}).empty()) {
    return std::nullopt;
  }
  // The count and the insert are one statement, run after the lock is held. With max_rules at 50,
  // a user with 49 rules gets the fiftieth; the next call sees 50 < 50 fail, selects no row and
  // inserts nothing.
  auto added = c->query(
                    "INSERT INTO privacy_rules (id, user_id, program, title, action, created_at) "
                    "SELECT $1, $6, $2, $3, $4, $5 "
                    "WHERE (SELECT COUNT(*) FROM privacy_rules WHERE user_id = $6) < $7",
                    {rule.id, rule.program, rule.title, rule.action, rule.created_at, user_id,
                     std::to_string(max_rules)})
                   .affected();
  if (added == 0) return std::nullopt;
  tx.commit();
  return rule;
}

// Finds the rule by its id and changes only program, title and action. The result is read back
// from the row, so created_at is the stored one, whatever the argument held.
std::optional<PrivacyRule> PostgresStore::update_privacy_rule(const std::string& user_id,
                                                              const PrivacyRule& rule) {
  auto c = pool_->lease();
  auto r = c->query(
      "UPDATE privacy_rules SET program = $1, title = $2, action = $3 WHERE id = $4 AND "
      "user_id = $5 RETURNING id, program, title, action, created_at",
      {rule.program, rule.title, rule.action, rule.id, user_id});
  if (r.empty()) return std::nullopt;
  return read_privacy_rule(r, 0);
}

bool PostgresStore::delete_privacy_rule(const std::string& user_id, const std::string& rule_id) {
  auto c = pool_->lease();
  return c->query("DELETE FROM privacy_rules WHERE id = $1 AND user_id = $2", {rule_id, user_id})
             .affected() > 0;
}

// A user without a settings row gets the default values of PrivacySettings, and reading does not
// create the row.
PrivacySettings PostgresStore::privacy_settings(const std::string& user_id) {
  auto c = pool_->lease();
  auto r = c->query(
      "SELECT retention_days, exclude_unknown FROM privacy_settings WHERE user_id = $1", {user_id});
  if (r.empty()) return {};
  return {static_cast<int>(r.integer(0, 0)), r.boolean(0, 1)};
}

// Inserts or overwrites in one statement. The SELECT from users yields no row for a missing
// account, so nothing is stored for it.
void PostgresStore::set_privacy_settings(const std::string& user_id,
                                         const PrivacySettings& settings) {
  auto c = pool_->lease();
  c->query(
      "INSERT INTO privacy_settings (user_id, retention_days, exclude_unknown) "
      "SELECT id, $1, $2 FROM users WHERE id = $3 ON CONFLICT (user_id) DO UPDATE SET "
      "retention_days = excluded.retention_days, exclude_unknown = excluded.exclude_unknown",
      {static_cast<std::int64_t>(settings.retention_days), settings.exclude_unknown, user_id});
}

// Uses the same half-open range as activity_between, so it removes just the readings that method
// would list for the same bounds. Returns how many went.
std::int64_t PostgresStore::delete_user_activity(const std::string& user_id,
                                                 const std::string& from, const std::string& to) {
  auto c = pool_->lease();
  return c
      ->query(
          "DELETE FROM activity_events WHERE user_id = $1 AND recorded_at >= $2 AND "
          "recorded_at < $3",
          {user_id, from, to})
      .affected();
}

// Applies to users whose settings hold exactly this retention_days, so the caller runs it once per
// period with the cutoff that belongs to it. Users without a settings row are not matched.
std::int64_t PostgresStore::delete_activity_kept_for(int retention_days,
                                                     const std::string& cutoff) {
  auto c = pool_->lease();
  return c
      ->query(
          "DELETE FROM activity_events WHERE recorded_at < $1 AND user_id IN "
          "(SELECT user_id FROM privacy_settings WHERE retention_days = $2)",
          {cutoff, static_cast<std::int64_t>(retention_days)})
      .affected();
}

// No row means no quiet hours, which is how set_quiet_hours records that they are switched off.
std::optional<QuietHours> PostgresStore::quiet_hours(const std::string& user_id) {
  auto c = pool_->lease();
  auto r =
      c->query("SELECT start_minute, end_minute FROM quiet_hours WHERE user_id = $1", {user_id});
  if (r.empty()) return std::nullopt;
  return QuietHours{static_cast<int>(r.integer(0, 0)), static_cast<int>(r.integer(0, 1))};
}

void PostgresStore::set_quiet_hours(const std::string& user_id,
                                    const std::optional<QuietHours>& hours) {
  auto c = pool_->lease();
  if (!hours) {
    c->query("DELETE FROM quiet_hours WHERE user_id = $1", {user_id});
    return;
  }
  // Selected from users, so hours for a missing account are dropped.
  c->query(
      "INSERT INTO quiet_hours (user_id, start_minute, end_minute) SELECT id, $1, $2 FROM users "
      "WHERE id = $3 ON CONFLICT (user_id) DO UPDATE SET start_minute = excluded.start_minute, "
      "end_minute = excluded.end_minute",
      {hours->start_minute, hours->end_minute, user_id});
}

std::vector<Task> PostgresStore::tasks(const std::string& user_id) {
  auto c = pool_->lease();
  // Creation order; a task put back by undo keeps its place.
  auto r =
      c->query("SELECT " + kTaskColumns + " FROM tasks WHERE user_id = $1 ORDER BY created_at, seq",
               {user_id});
  return all<Task>(r, read_task);
}

// An id that belongs to another user gives nothing, just like an unknown one.
std::optional<Task> PostgresStore::task(const std::string& user_id, const std::string& task_id) {
  auto c = pool_->lease();
  auto r = c->query("SELECT " + kTaskColumns + " FROM tasks WHERE id = $1 AND user_id = $2",
                    {task_id, user_id});
  if (r.empty()) return std::nullopt;
  return read_task(r, 0);
}

// The id and both times are set here, over anything the caller filled in. The user_id is taken
// from the task as passed, so the caller must have set it to the right user.
Task PostgresStore::create_task(Task t) {
  t.id = util::new_id();
  t.created_at = t.updated_at = util::iso_now();
  auto c = pool_->lease();
  // The values are listed in the order of kTaskColumns, eleven in all. A change to that list needs
  // the same change here and in the placeholders.
  c->query("INSERT INTO tasks (" + kTaskColumns +
               ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
           {t.id, t.user_id, t.title, t.description, t.status, t.priority, t.goal_id, t.due_date,
            t.created_at, t.updated_at, t.remind_at});
  return t;
}

// Applies the changes to the stored task and writes all editable columns back, including those
// that did not change. Returns the new task, or nothing if the user has no such task.
std::optional<Task> PostgresStore::update_task(const std::string& user_id,
                                               const std::string& task_id, const TaskChanges& ch) {
  auto c = pool_->lease();
  Transaction tx(*c);
  // Read and write under the row lock, so two instances changing different
  // fields of one task both keep their change.
  auto r =
      c->query("SELECT " + kTaskColumns + " FROM tasks WHERE id = $1 AND user_id = $2 FOR UPDATE",
               {task_id, user_id});
  // No row was found, so no change has been made and no commit is needed.
  if (r.empty()) return std::nullopt;
  Task t = changed(read_task(r, 0), ch);
  t.updated_at = util::iso_now();
  // A new reminder time ends any hold of the old one.
  c->query(
      "UPDATE tasks SET title = $1, description = $2, status = $3, priority = $4, goal_id = $5, "
      "due_date = $6, updated_at = $7, remind_at = $10, remind_held_until = CASE WHEN $11 THEN "
      "NULL ELSE remind_held_until END WHERE id = $8 AND user_id = $9",
      {t.title, t.description, t.status, t.priority, t.goal_id, t.due_date, t.updated_at, task_id,
       user_id, t.remind_at, ch.set_remind_at});
  tx.commit();
  return t;
}

// False means that nothing was deleted. To be able to undo this, the caller has to hold on to the
// task and its comments beforehand, as restore_task needs both handed back.
bool PostgresStore::delete_task(const std::string& user_id, const std::string& task_id) {
  auto c = pool_->lease();
  return c->query("DELETE FROM tasks WHERE id = $1 AND user_id = $2", {task_id, user_id})
             .affected() > 0;
}

// Ordered by seq alone, unlike tasks, which sorts by created_at first.
std::vector<Goal> PostgresStore::goals(const std::string& user_id) {
  auto c = pool_->lease();
  auto r =
      c->query("SELECT " + kGoalColumns + " FROM goals WHERE user_id = $1 ORDER BY seq", {user_id});
  return all<Goal>(r, read_goal);
}

std::optional<Goal> PostgresStore::goal(const std::string& user_id, const std::string& goal_id) {
  auto c = pool_->lease();
  auto r = c->query("SELECT " + kGoalColumns + " FROM goals WHERE id = $1 AND user_id = $2",
                    {goal_id, user_id});
  if (r.empty()) return std::nullopt;
  return read_goal(r, 0);
}

// Sets the id and both times like create_task, and likewise depends on the values following the
// order of kGoalColumns.
Goal PostgresStore::create_goal(Goal g) {
  g.id = util::new_id();
  g.created_at = g.updated_at = util::iso_now();
  auto c = pool_->lease();
  c->query("INSERT INTO goals (" + kGoalColumns + ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
           {g.id, g.user_id, g.title, g.description, g.status, g.target_date, g.created_at,
            g.updated_at});
  return g;
}

// Works like update_task: the row lock is held from the read to the commit, so a second update
// waits and then starts from the first one's result.
std::optional<Goal> PostgresStore::update_goal(const std::string& user_id,
                                               const std::string& goal_id, const GoalChanges& ch) {
  auto c = pool_->lease();
  Transaction tx(*c);
  auto r =
      c->query("SELECT " + kGoalColumns + " FROM goals WHERE id = $1 AND user_id = $2 FOR UPDATE",
               {goal_id, user_id});
  if (r.empty()) return std::nullopt;
  Goal g = changed(read_goal(r, 0), ch);
  g.updated_at = util::iso_now();
  c->query(
      "UPDATE goals SET title = $1, description = $2, status = $3, target_date = $4, "
      "updated_at = $5 WHERE id = $6 AND user_id = $7",
      {g.title, g.description, g.status, g.target_date, g.updated_at, goal_id, user_id});
  tx.commit();
  return g;
}

// The tasks are unlinked before the goal is deleted, and both happen or neither does. Filtering on
// user_id in both statements means an id of someone else's goal leaves that goal alone and returns
// false.
bool PostgresStore::delete_goal(const std::string& user_id, const std::string& goal_id) {
  auto c = pool_->lease();
  Transaction tx(*c);
  // The goal's tasks stay without it. Their updated_at is left alone: the
  // user did not edit them, and the board orders tasks by it.
  c->query("UPDATE tasks SET goal_id = NULL WHERE goal_id = $1 AND user_id = $2",
           {goal_id, user_id});
  auto removed =
      c->query("DELETE FROM goals WHERE id = $1 AND user_id = $2", {goal_id, user_id}).affected();
  tx.commit();
  return removed > 0;
}

// Nothing means the task is missing or not the user's; an empty list means the task is there but
// has no comments.
std::optional<std::vector<Comment>> PostgresStore::comments(const std::string& user_id,
                                                            const std::string& task_id) {
  auto c = pool_->lease();
  if (c->query("SELECT 1 FROM tasks WHERE id = $1 AND user_id = $2", {task_id, user_id}).empty()) {
    return std::nullopt;
  }
  auto r = c->query(
      "SELECT id, task_id, body, created_at FROM comments WHERE task_id = $1 AND user_id = $2 "
      "ORDER BY created_at, seq",
      {task_id, user_id});
  return all<Comment>(r, read_comment);
}

// Returns nothing when the task is missing or belongs to someone else, since the SELECT then
// yields no row to insert.
std::optional<Comment> PostgresStore::add_comment(const std::string& user_id,
                                                  const std::string& task_id,
                                                  const std::string& body) {
  Comment cm{util::new_id(), task_id, body, util::iso_now()};
  auto c = pool_->lease();
  // Inserted only when the task is the user's, in one statement.
  auto r = c->query(
      "INSERT INTO comments (id, task_id, user_id, body, created_at) "
      "SELECT $1, id, user_id, $4, $5 FROM tasks WHERE id = $2 AND user_id = $3",
      {cm.id, task_id, user_id, body, cm.created_at});
  if (r.affected() == 0) return std::nullopt;
  return cm;
}

bool PostgresStore::delete_comment(const std::string& user_id, const std::string& comment_id) {
  auto c = pool_->lease();
  return c->query("DELETE FROM comments WHERE id = $1 AND user_id = $2", {comment_id, user_id})
             .affected() > 0;
}

// Puts a deleted task back with its old id and times, which is how it regains its place in the
// list. False means that a task with this id exists, and then the comments are not touched either.
bool PostgresStore::restore_task(const Task& t, const std::vector<Comment>& comments) {
  auto c = pool_->lease();
  Transaction tx(*c);
  // The goal is looked up for this user, so a restored task never links to
  // a goal that is gone or someone else's.
  auto r = c->query(
      "INSERT INTO tasks (id, user_id, title, description, status, priority, goal_id, due_date, "
      "created_at, updated_at, remind_at) VALUES ($1, $2, $3, $4, $5, $6, "
      "(SELECT id FROM goals WHERE id = $7 AND user_id = $2), $8, $9, $10, $11) "
      "ON CONFLICT (id) DO NOTHING",
      {t.id, t.user_id, t.title, t.description, t.status, t.priority, t.goal_id, t.due_date,
       t.created_at, t.updated_at, t.remind_at});
  if (r.affected() == 0) return false;
  // Comments are tied to the restored task and its user, whatever task_id they carry. One whose id
  // is still in the table is skipped, so it neither fails the restore nor appears twice.
  for (const auto& cm : comments) {
    c->query(
        "INSERT INTO comments (id, task_id, user_id, body, created_at) "
        "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (id) DO NOTHING",
        {cm.id, t.id, t.user_id, cm.body, cm.created_at});
  }
  tx.commit();
  return true;
}

// Lets a caller group several store calls. It matters above all for lock_attempts and
// lock_nudge_run, because PostgreSQL releases row locks when the transaction ends.
void PostgresStore::in_transaction(const std::function<void()>& work) {
  pool_->in_transaction(work);
}

std::optional<std::string> PostgresStore::coach_state(const std::string& user_id) {
  auto c = pool_->lease();
  auto r = c->query("SELECT state FROM coach_state WHERE user_id = $1", {user_id});
  if (r.empty()) return std::nullopt;
  return r.text(0, 0);
}

// Replaces the whole state, so when two writers overlap the later one wins.
void PostgresStore::set_coach_state(const std::string& user_id, const std::string& state) {
  auto c = pool_->lease();
  // Selected from users, so a state for an account deleted meanwhile is dropped.
  c->query(
      "INSERT INTO coach_state (user_id, state, updated_at) SELECT id, $1, $2 FROM users "
      "WHERE id = $3 ON CONFLICT (user_id) DO UPDATE SET state = excluded.state, "
      "updated_at = excluded.updated_at",
      {state, util::iso_now(), user_id});
}

// The engine and nudge_kind are left unset, which is what separates a plain message from those
// made by the next two methods.
Message PostgresStore::add_message(const std::string& user_id, const std::string& role,
                                   const std::string& content) {
  Message m{util::new_id(), user_id, role, content, util::iso_now()};
  insert_message(m);
  return m;
}

Message PostgresStore::add_reply(const std::string& user_id, const std::string& content,
                                 const std::string& engine) {
  Message m{util::new_id(), user_id, "coach", content, util::iso_now(), engine};
  insert_message(m);
  return m;
}

// Passes an explicit empty engine so that nudge_kind lands in the member after it.
Message PostgresStore::add_nudge_message(const std::string& user_id, const std::string& content,
                                         const std::string& nudge_kind) {
  Message m{util::new_id(), user_id, "coach", content, util::iso_now(), std::nullopt, nudge_kind};
  insert_message(m);
  return m;
}

// The seq column is not named here, so the database assigns it, and messages relies on it for
// paging.
void PostgresStore::insert_message(const Message& m) {
  auto c = pool_->lease();
  c->query(
      "INSERT INTO messages (id, user_id, role, content, created_at, engine, nudge_kind) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7)",
      {m.id, m.user_id, m.role, m.content, m.created_at, m.engine, m.nudge_kind});
}

// Returns up to limit messages, oldest first, that come before before_id, or the latest ones
// without it. To page back, the caller passes the id of the first message it holds.
MessagePage PostgresStore::messages(const std::string& user_id, std::size_t limit,
                                    const std::optional<std::string>& before_id) {
  auto c = pool_->lease();
  // The largest value stands for no bound, so the first page and later pages share one query.
  std::int64_t before_seq = INT64_MAX;
  if (before_id) {
    auto r =
        c->query("SELECT seq FROM messages WHERE id = $1 AND user_id = $2", {*before_id, user_id});
    // An unknown id, or one of another user, gives an empty page and not the latest messages.
    if (r.empty()) return {};
    before_seq = r.integer(0, 0);
  }
  // Asks for one row more than wanted to learn whether older messages exist without a second
  // count. With a limit of 50 it fetches 51: if all 51 arrive, there is more and the extra one is
  // dropped.
  auto r = c->query("SELECT " + kMessageColumns +
                        " FROM messages WHERE user_id = $1 AND seq < $2 ORDER BY seq DESC "
                        "LIMIT $3",
                    {user_id, before_seq, static_cast<std::int64_t>(limit) + 1});
  MessagePage page;
  page.messages = all<Message>(r, read_message);
  if (page.messages.size() > limit) {
    page.has_more = true;
    // The rows are still newest first, so the last is the oldest and the right one to drop. This
    // has to happen before the list is reversed.
    page.messages.pop_back();
  }
  std::reverse(page.messages.begin(), page.messages.end());
  return page;
}

// A new nudge has its last two columns written as NULL, matching the two empty optionals in the
// returned value.
Nudge PostgresStore::add_nudge(const std::string& user_id, const std::string& kind,
                               const std::string& body, const std::optional<std::string>& task_id) {
  Nudge n{util::new_id(), user_id,         kind,         body,
          task_id,        util::iso_now(), std::nullopt, std::nullopt};
  auto c = pool_->lease();
  c->query("INSERT INTO nudges (" + kNudgeColumns + ") VALUES ($1, $2, $3, $4, $5, $6, NULL, NULL)",
           {n.id, user_id, kind, body, task_id, n.created_at});
  return n;
}

// Newest first, with seq deciding between nudges of the same time.
std::vector<Nudge> PostgresStore::nudges(const std::string& user_id, std::size_t limit) {
  auto c = pool_->lease();
  auto r = c->query("SELECT " + kNudgeColumns +
                        " FROM nudges WHERE user_id = $1 ORDER BY created_at DESC, seq DESC "
                        "LIMIT $2",
                    {user_id, static_cast<std::int64_t>(limit)});
  return all<Nudge>(r, read_nudge);
}

std::optional<Nudge> PostgresStore::nudge(const std::string& user_id, const std::string& nudge_id) {
  auto c = pool_->lease();
  auto r = c->query("SELECT " + kNudgeColumns + " FROM nudges WHERE id = $1 AND user_id = $2",
                    {nudge_id, user_id});
  if (r.empty()) return std::nullopt;
  return read_nudge(r, 0);
}

// Only the first answer counts. A second one finds responded_at set, leaves the earlier answer in
// place and returns false, as does a nudge the user does not have.
bool PostgresStore::answer_nudge(const std::string& user_id, const std::string& nudge_id,
                                 const std::string& answer) {
  auto c = pool_->lease();
  return c->query(
              "UPDATE nudges SET answer = $1, responded_at = $2 WHERE id = $3 AND user_id = $4 "
              "AND responded_at IS NULL",
              {answer, util::iso_now(), nudge_id, user_id})
             .affected() > 0;
}

// Overwrites the id and time of the report passed in. The reported content is stored as a copy in
// the row, next to the source it came from.
Report PostgresStore::add_report(const std::string& user_id, Report r) {
  r.id = util::new_id();
  r.created_at = util::iso_now();
  auto c = pool_->lease();
  c->query(
      "INSERT INTO reports (id, user_id, source, source_id, content, reason, created_at) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7)",
      {r.id, user_id, r.source, r.source_id, r.content, r.reason, r.created_at});
  return r;
}

// Collects what the store holds for one user, using the ordinary methods where they return
// everything and separate queries where they would cut the list or need a task id. A missing user
// gives a default UserData.
UserData PostgresStore::export_user(const std::string& user_id) {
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
  // Leased only now, because each method above takes a lease of its own and this call should not
  // hold one while they ask for another.
  auto c = pool_->lease();
  d.comments = all<Comment>(c->query("SELECT id, task_id, body, created_at FROM comments "
                                     "WHERE user_id = $1 ORDER BY created_at, seq",
                                     {user_id}),
                            read_comment);
  d.activity = all<ActivityReading>(
      c->query("SELECT recorded_at, process_name, window_title, idle_seconds, is_locked "
               "FROM activity_events WHERE user_id = $1 ORDER BY recorded_at, id",
               {user_id}),
      read_reading);
  // Read without a limit and oldest first, in the order messages shows within a page.
  d.messages = all<Message>(
      c->query("SELECT " + kMessageColumns + " FROM messages WHERE user_id = $1 ORDER BY seq",
               {user_id}),
      read_message);
  // Oldest first, while nudges returns the newest first and at most limit of them.
  d.nudges = all<Nudge>(c->query("SELECT " + kNudgeColumns +
                                     " FROM nudges WHERE user_id = $1 ORDER BY created_at, seq",
                                 {user_id}),
                        read_nudge);
  d.reports =
      all<Report>(c->query("SELECT id, source, source_id, content, reason, created_at FROM reports "
                           "WHERE user_id = $1 ORDER BY created_at, seq",
                           {user_id}),
                  [](const Rows& r, int i) {
                    return Report{r.text(i, 0), r.text(i, 1),          r.optional_text(i, 2),
                                  r.text(i, 3), r.optional_text(i, 4), r.text(i, 5)};
                  });
  return d;
}

// Empties the user's records but keeps the account row, which delete_user removes. The result has
// an entry for each kind in the table below, with 0 where there was nothing to delete.
DeletionCounts PostgresStore::delete_user_data(const std::string& user_id) {
  auto c = pool_->lease();
  Transaction tx(*c);
  DeletionCounts counts;
  // Children before parents, so every count is of rows this user owned.
  static const std::pair<const char*, const char*> kinds[] = {
      {"comments", "DELETE FROM comments WHERE user_id = $1"},
      {"nudges", "DELETE FROM nudges WHERE user_id = $1"},
      {"tasks", "DELETE FROM tasks WHERE user_id = $1"},
      {"goals", "DELETE FROM goals WHERE user_id = $1"},
      {"messages", "DELETE FROM messages WHERE user_id = $1"},
      {"activity_events", "DELETE FROM activity_events WHERE user_id = $1"},
      {"reports", "DELETE FROM reports WHERE user_id = $1"},
      // Rules and quiet hours say which programs and hours the user keeps
      // to themselves: as telling as the readings they shaped.
      {"privacy_rules", "DELETE FROM privacy_rules WHERE user_id = $1"},
      {"quiet_hours", "DELETE FROM quiet_hours WHERE user_id = $1"},
  };
  for (const auto& [kind, statement] : kinds) {
    counts[kind] = c->query(statement, {user_id}).affected();
  }
  // The coach's memory names the records just deleted. It is not a record the
  // user keeps, so it is not counted.
  c->query("DELETE FROM coach_state WHERE user_id = $1", {user_id});
  // The counts are returned only after this succeeds, so they describe deletions that really took
  // effect.
  tx.commit();
  return counts;
}

bool PostgresStore::delete_user(const std::string& user_id) {
  auto c = pool_->lease();
  return c->query("DELETE FROM users WHERE id = $1", {user_id}).affected() > 0;
}

// Adds one failure for the key and returns the new total. With since at 09:45, a row with 4
// failures last seen at 10:00 goes to 5, while one last seen at 09:30 starts again at 1. GREATEST
// keeps last_at from moving back when a caller brings an older now.
Attempts PostgresStore::record_attempt(const std::string& key, const std::string& now,
                                       const std::string& since) {
  auto c = pool_->lease();
  // One statement, so failures made at the same moment on two instances
  // both count.
  auto r = c->query(
      "INSERT INTO attempts (key_hash, failures, last_at) VALUES ($1, 1, $2) "
      "ON CONFLICT (key_hash) DO UPDATE SET failures = CASE WHEN attempts.last_at < $3 THEN 1 "
      "ELSE attempts.failures + 1 END, last_at = GREATEST(attempts.last_at, $2) "
      "RETURNING failures, last_at",
      {key, now, since});
  return Attempts{r.integer(0, 0), r.text(0, 1)};
}

// Failures last seen before since are treated as none. The test mirrors the one in record_attempt,
// so a count that would start over there already reads as empty here.
Attempts PostgresStore::attempts(const std::string& key, const std::string& since) {
  auto c = pool_->lease();
  auto r = c->query("SELECT failures, last_at FROM attempts WHERE key_hash = $1 AND last_at >= $2",
                    {key, since});
  if (r.empty()) return {};
  return Attempts{r.integer(0, 0), r.text(0, 1)};
}

// Reads the count like attempts, but holds the row so that others working on the same key wait.
// PostgreSQL keeps the lock until the transaction ends, so it outlasts this call only when the
// caller has one open.
Attempts PostgresStore::lock_attempts(const std::string& key, const std::string& since) {
  auto c = pool_->lease();
  // A row to lock even for a key never seen; an empty time sorts before any
  // cutoff, so it counts as nothing and is swept with the old ones.
  c->query(
      "INSERT INTO attempts (key_hash, failures, last_at) VALUES ($1, 0, '') "
      "ON CONFLICT (key_hash) DO NOTHING",
      {key});
  auto r = c->query("SELECT failures, last_at FROM attempts WHERE key_hash = $1 FOR UPDATE", {key});
  // The time is compared as a string, so since must have the same format as the stored times. The
  // row stays locked even when its count is too old to be returned.
  if (r.empty() || r.text(0, 1) < since) return {};
  return Attempts{r.integer(0, 0), r.text(0, 1)};
}

// Removes the row, so the next failure starts again at 1.
void PostgresStore::clear_attempts(const std::string& key) {
  auto c = pool_->lease();
  c->query("DELETE FROM attempts WHERE key_hash = $1", {key});
}

// Takes back one counted failure but leaves last_at as it was. The count stops at 0, and a key
// without a row is left alone.
void PostgresStore::refund_attempt(const std::string& key) {
  auto c = pool_->lease();
  c->query("UPDATE attempts SET failures = GREATEST(failures - 1, 0) WHERE key_hash = $1", {key});
}

std::int64_t PostgresStore::delete_attempts_before(const std::string& cutoff) {
  auto c = pool_->lease();
  return c->query("DELETE FROM attempts WHERE last_at < $1", {cutoff}).affected();
}

// Adds the user to the schedule, due at once. A user already on it keeps the planned time, so
// repeated calls do not bring the run forward; a missing account is not added.
void PostgresStore::watch_nudges(const std::string& user_id, const std::string& now) {
  auto c = pool_->lease();
  c->query(
      "INSERT INTO nudge_runs (user_id, next_run_at) SELECT id, $2 FROM users WHERE id = $1 "
      "ON CONFLICT (user_id) DO NOTHING",
      {user_id, now});
}

// Hands out one due user and moves that user's next run in the same statement. With users due at
// 10:00 and 10:05, now at 10:10 and next at 10:20, the first call returns the 10:00 user, the
// second the 10:05 user and the third nothing. If next were not later than now, the same user
// would come up again.
std::optional<std::string> PostgresStore::claim_nudge_run(const std::string& now,
                                                          const std::string& next) {
  auto c = pool_->lease();
  // A row another instance holds is skipped, not waited for: that instance
  // is running this user's nudges right now.
  auto r = c->query(
      "UPDATE nudge_runs SET next_run_at = $2 WHERE user_id = ("
      "SELECT user_id FROM nudge_runs WHERE next_run_at <= $1 ORDER BY next_run_at "
      "LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING user_id",
      {now, next});
  if (r.empty()) return std::nullopt;
  return r.text(0, 0);
}

// Waits for the row where claim_nudge_run skips it, and while the lock is held claim_nudge_run
// passes this user over. As with lock_attempts, it needs a transaction opened by the caller to
// last. False means the account does not exist.
bool PostgresStore::lock_nudge_run(const std::string& user_id, const std::string& now) {
  // Comes first so that there is a row to lock even for a user who was not on the schedule yet.
  watch_nudges(user_id, now);
  auto c = pool_->lease();
  return !c->query("SELECT 1 FROM nudge_runs WHERE user_id = $1 FOR UPDATE", {user_id}).empty();
}

bool PostgresStore::ready() { return pool_->ping(); }

}  // namespace perlune::server::store::postgres
