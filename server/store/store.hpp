#pragma once
// The one storage interface the API layer uses. Every method is synchronous
// and runs on the work pool; every write is committed (and, for SQLite,
// synced to disk) before the method returns. Methods throw StoreError when
// the database itself fails; "not found" and "not yours" are empty results,
// so a record of another user is indistinguishable from a missing one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "server/store/records.hpp"

namespace perlune::server::store {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The disk holding the database is full: nothing can be written until space
// is freed. Reads still work.
class StorageFull : public StoreError {
 public:
  using StoreError::StoreError;
};

// What a user is told when a write meets StorageFull.
inline constexpr const char* kStorageFullMessage = "The server's storage is full.";

// The database cannot be reached just now (a server that is down or
// restarting); the request may succeed when tried again.
class StoreUnavailable : public StoreError {
 public:
  using StoreError::StoreError;
};

class Store {
 public:
  virtual ~Store() = default;

  // Accounts and sessions.
  // nullopt when the address is taken.
  virtual std::optional<User> create_user(const std::string& email,
                                          const std::string& password_hash,
                                          const std::optional<std::string>& display_name) = 0;
  virtual std::optional<User> user_by_id(const std::string& user_id) = 0;
  virtual std::optional<User> user_by_email(const std::string& email) = 0;
  virtual std::optional<User> set_display_name(const std::string& user_id,
                                               const std::optional<std::string>& name) = 0;
  virtual void mark_verified(const std::string& user_id) = 0;
  // Ends every session: revokes all refresh tokens and ends all access tokens.
  virtual void revoke_sessions(const std::string& user_id) = 0;
  // New password hash and every session ended, in one transaction.
  virtual void change_password(const std::string& user_id, const std::string& password_hash) = 0;
  virtual void add_refresh_token(const std::string& user_id, const std::string& token_hash,
                                 const std::string& expires_at) = 0;
  // The owner of a live (unrevoked, unexpired) refresh token.
  virtual std::optional<std::string> refresh_token_owner(const std::string& token_hash,
                                                         const std::string& now) = 0;
  // Revokes one refresh token of this user (sign-out on one device); a token
  // of another user, or none, is left alone. Whether one was revoked now.
  virtual bool revoke_refresh_token(const std::string& user_id, const std::string& token_hash) = 0;
  // One-time tokens for e-mail verification ("verify") and password reset ("reset").
  virtual void add_one_time_token(const std::string& user_id, const std::string& purpose,
                                  const std::string& token_hash, const std::string& expires_at) = 0;
  // Uses up a live one-time token; the owner, or nullopt.
  virtual std::optional<std::string> consume_one_time_token(const std::string& purpose,
                                                            const std::string& token_hash,
                                                            const std::string& now) = 0;
  // Whether a one-time token is live, without using it up: checked before a
  // password is hashed for it, so a junk token costs nothing.
  virtual bool one_time_token_live(const std::string& purpose, const std::string& token_hash,
                                   const std::string& now) = 0;
  // Uses up every live token of the user for the purpose.
  virtual void expire_one_time_tokens(const std::string& user_id, const std::string& purpose,
                                      const std::string& now) = 0;
  // Uses up a live reset token, sets the password and ends every session, atomically.
  virtual bool reset_password(const std::string& token_hash, const std::string& password_hash,
                              const std::string& now) = 0;

  // Consent and snooze.
  virtual Consent consent(const std::string& user_id) = 0;
  virtual Consent set_consent(const std::string& user_id, bool granted, std::int64_t version) = 0;
  virtual void set_snooze(const std::string& user_id, const std::optional<std::string>& until) = 0;
  virtual std::optional<std::string> snoozed_until(const std::string& user_id) = 0;

  // Activity readings.
  virtual void add_activity(const std::string& user_id,
                            const std::vector<ActivityReading>& readings) = 0;
  // Newest first.
  virtual std::vector<ActivityReading> recent_activity(const std::string& user_id,
                                                       std::size_t limit) = 0;
  virtual std::int64_t delete_activity_before(const std::string& cutoff) = 0;
  // Readings with from <= recorded_at < to, oldest first.
  virtual std::vector<ActivityReading> activity_between(const std::string& user_id,
                                                        const std::string& from,
                                                        const std::string& to) = 0;

  // Quiet hours (no nudges); nullopt clears them. Setting them for a missing
  // user does nothing.
  virtual std::optional<QuietHours> quiet_hours(const std::string& user_id) = 0;
  virtual void set_quiet_hours(const std::string& user_id,
                               const std::optional<QuietHours>& hours) = 0;

  // Privacy rules and settings. seed_privacy stores the given rules and the
  // default settings the first time it is called for a user and does
  // nothing afterwards (or for a missing user); true when it stored them.
  virtual bool seed_privacy(const std::string& user_id, const std::vector<PrivacyRule>& rules) = 0;
  // Oldest first.
  virtual std::vector<PrivacyRule> privacy_rules(const std::string& user_id) = 0;
  // Fills id and created_at; nullopt for a missing user, or one who has
  // max_rules already (checked and added in one step).
  virtual std::optional<PrivacyRule> add_privacy_rule(const std::string& user_id, PrivacyRule rule,
                                                      std::size_t max_rules) = 0;
  // Sets program, title and action; nullopt when the rule is not the user's.
  virtual std::optional<PrivacyRule> update_privacy_rule(const std::string& user_id,
                                                         const PrivacyRule& rule) = 0;
  virtual bool delete_privacy_rule(const std::string& user_id, const std::string& rule_id) = 0;
  // The defaults when none were stored.
  virtual PrivacySettings privacy_settings(const std::string& user_id) = 0;
  virtual void set_privacy_settings(const std::string& user_id,
                                    const PrivacySettings& settings) = 0;
  // Deletes the user's readings with from <= recorded_at < to; how many went.
  virtual std::int64_t delete_user_activity(const std::string& user_id, const std::string& from,
                                            const std::string& to) = 0;
  // Deletes readings older than cutoff of the users who keep them exactly
  // retention_days days; how many went.
  virtual std::int64_t delete_activity_kept_for(int retention_days, const std::string& cutoff) = 0;

  // Tasks, goals and comments.
  virtual std::vector<Task> tasks(const std::string& user_id) = 0;
  virtual std::optional<Task> task(const std::string& user_id, const std::string& task_id) = 0;
  // Fills id and times.
  virtual Task create_task(Task task) = 0;
  virtual std::optional<Task> update_task(const std::string& user_id, const std::string& task_id,
                                          const TaskChanges& changes) = 0;
  virtual bool delete_task(const std::string& user_id, const std::string& task_id) = 0;

  virtual std::vector<Goal> goals(const std::string& user_id) = 0;
  virtual std::optional<Goal> goal(const std::string& user_id, const std::string& goal_id) = 0;
  virtual Goal create_goal(Goal goal) = 0;
  virtual std::optional<Goal> update_goal(const std::string& user_id, const std::string& goal_id,
                                          const GoalChanges& changes) = 0;
  // The goal's tasks stay, without a goal.
  virtual bool delete_goal(const std::string& user_id, const std::string& goal_id) = 0;

  // Oldest first; nullopt when the task is not the user's.
  virtual std::optional<std::vector<Comment>> comments(const std::string& user_id,
                                                       const std::string& task_id) = 0;
  virtual std::optional<Comment> add_comment(const std::string& user_id, const std::string& task_id,
                                             const std::string& body) = 0;
  // false when the comment is not the user's.
  virtual bool delete_comment(const std::string& user_id, const std::string& comment_id) = 0;
  // Puts back a task deleted earlier exactly as given (id, times) with its
  // comments. A goal that is gone or not the user's is left off. false when
  // the id is in use.
  virtual bool restore_task(const Task& task, const std::vector<Comment>& comments) = 0;

  // Runs work as one transaction: the writes of the store calls it makes on
  // the calling thread commit together when it returns, and none of them stay
  // when it throws. Calls may nest.
  virtual void in_transaction(const std::function<void()>& work) = 0;

  // Conversation. role is "user" or "coach".
  virtual Message add_message(const std::string& user_id, const std::string& role,
                              const std::string& content) = 0;
  // A coach reply to the user, with the engine that wrote it ("rules" or "model").
  virtual Message add_reply(const std::string& user_id, const std::string& content,
                            const std::string& engine) = 0;
  // A nudge as the conversation shows it, with the nudge's kind.
  virtual Message add_nudge_message(const std::string& user_id, const std::string& content,
                                    const std::string& nudge_kind) = 0;
  // Up to limit messages older than before_id (or the newest), oldest first.
  // An unknown before_id gives an empty page.
  virtual MessagePage messages(const std::string& user_id, std::size_t limit,
                               const std::optional<std::string>& before_id) = 0;

  // The coach's memory of the conversation (JSON text the store does not
  // read); nullopt when there is none. Writing for a missing user does nothing.
  virtual std::optional<std::string> coach_state(const std::string& user_id) = 0;
  virtual void set_coach_state(const std::string& user_id, const std::string& state) = 0;

  // Nudges.
  virtual Nudge add_nudge(const std::string& user_id, const std::string& kind,
                          const std::string& body, const std::optional<std::string>& task_id) = 0;
  // Newest first.
  virtual std::vector<Nudge> nudges(const std::string& user_id, std::size_t limit) = 0;
  virtual std::optional<Nudge> nudge(const std::string& user_id, const std::string& nudge_id) = 0;
  // Records the answer once; false when the nudge is not the user's or already answered.
  virtual bool answer_nudge(const std::string& user_id, const std::string& nudge_id,
                            const std::string& answer) = 0;

  // Reminders. claim_reminders takes up to limit tasks, oldest remind_at
  // first, that are neither done nor dropped and whose reminder for their
  // remind_at is not raised, with remind_at in (oldest, now] or held back
  // until a time that has come (then whatever its age). Call it in
  // in_transaction: the tasks stay held until the transaction ends, and a
  // claim elsewhere meanwhile skips them.
  virtual std::vector<DueReminder> claim_reminders(const std::string& now,
                                                   const std::string& oldest,
                                                   std::size_t limit) = 0;
  // The task's reminder for remind_at is raised; it is due again only once
  // remind_at changes.
  virtual void mark_reminder_raised(const std::string& task_id, const std::string& remind_at) = 0;
  // The reminder waits (quiet hours, a call) until `until`, and comes then
  // however old it is.
  virtual void hold_reminder(const std::string& task_id, const std::string& until) = 0;
  // Whether reminders come through quiet hours and calls: true unless the
  // user chose otherwise. Setting it for a missing user does nothing.
  virtual bool reminders_in_quiet_hours(const std::string& user_id) = 0;
  virtual void set_reminders_in_quiet_hours(const std::string& user_id, bool through) = 0;

  // Reports.
  virtual Report add_report(const std::string& user_id, Report report) = 0;

  // Account data.
  virtual UserData export_user(const std::string& user_id) = 0;
  // Deletes the user's records (and the coach's memory of them) but keeps the
  // account and its settings.
  virtual DeletionCounts delete_user_data(const std::string& user_id) = 0;
  // Deletes the account and everything in it.
  virtual bool delete_user(const std::string& user_id) = 0;

  // State that several server instances on one database share.
  // Failed attempts per throttling key (an opaque hash): record_attempt adds
  // one at now and answers the failures since `since` counting it; older
  // failures start the count again.
  virtual Attempts record_attempt(const std::string& key, const std::string& now,
                                  const std::string& since) = 0;
  virtual Attempts attempts(const std::string& key, const std::string& since) = 0;
  // The same, with the key held until the transaction ends (call it in
  // in_transaction), so that checking a limit and counting against it is one
  // step even across instances.
  virtual Attempts lock_attempts(const std::string& key, const std::string& since) = 0;
  virtual void clear_attempts(const std::string& key) = 0;
  // One failure fewer (never below none).
  virtual void refund_attempt(const std::string& key) = 0;
  virtual std::int64_t delete_attempts_before(const std::string& cutoff) = 0;
  // The per-minute nudge run: watch_nudges enrols a user (due at once).
  // claim_nudge_run takes one user whose run is due at now, skipping users
  // another transaction holds, and moves their next run to next; call it in
  // in_transaction so the claim holds until the run is stored.
  // lock_nudge_run waits for any run of that user in progress elsewhere and
  // holds the user until the transaction ends; false for a missing user.
  virtual void watch_nudges(const std::string& user_id, const std::string& now) = 0;
  virtual std::optional<std::string> claim_nudge_run(const std::string& now,
                                                     const std::string& next) = 0;
  virtual bool lock_nudge_run(const std::string& user_id, const std::string& now) = 0;
  // Whether the database answers now (for /readyz).
  virtual bool ready() = 0;

  // A number that moves after every committed write, for answers kept in
  // memory; nullopt when writes may come from elsewhere unseen (a database
  // other servers share), so nothing may be kept.
  virtual std::optional<std::uint64_t> change_count() const { return std::nullopt; }
};

// The SQLite store in DATA/perlune.sqlite3 (created and migrated on open).
Result<std::unique_ptr<Store>> open_sqlite_store(const std::string& data_dir);

// The PostgreSQL store at url (postgresql://…), migrated on open, with at
// most pool_size connections. Errors never show the URL's password.
Result<std::unique_ptr<Store>> open_postgres_store(const std::string& url, std::size_t pool_size);

}  // namespace perlune::server::store
