/*
 * Implements the Store interface on SQLite, holding no state of its own but a shared Database.
 * Calls that belong together are wrapped in in_transaction, which covers the store calls made on
 * that thread; the claiming and locking calls rely on it to keep what they took. After a commit
 * the Database's count moves, and change_count passes it on so that answers kept in memory can be
 * dropped. Failures of the database arrive as exceptions, while a missing record or one of another
 * user comes back as an empty result or false.
 */
#pragma once
#include <memory>

#include "server/store/sqlite/database.hpp"
#include "server/store/store.hpp"

namespace perlune::server::store::sqlite {

class SqliteStore final : public Store {
 public:
  // db must not be null, since change_count uses it unchecked. Ownership is shared: a component
  // that copies the pointer from database() keeps the Database alive after the store is gone.
  explicit SqliteStore(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  // The database, for components that keep tables of their own (they migrate
  // them under their own component name).
  const std::shared_ptr<Database>& database() const { return db_; }

  // Has a value here, unlike the base class, because one process has the file to itself. Take the
  // count before reading what is to be kept: a commit in between then makes the kept answer look
  // old, not current.
  std::optional<std::uint64_t> change_count() const override { return db_->commit_count(); }

  std::optional<User> create_user(const std::string& email, const std::string& password_hash,
                                  const std::optional<std::string>& display_name) override;
  std::optional<User> user_by_id(const std::string& user_id) override;
  std::optional<User> user_by_email(const std::string& email) override;
  std::optional<User> set_display_name(const std::string& user_id,
                                       const std::optional<std::string>& name) override;
  void mark_verified(const std::string& user_id) override;
  void revoke_sessions(const std::string& user_id) override;
  void change_password(const std::string& user_id, const std::string& password_hash) override;
  void add_refresh_token(const std::string& user_id, const std::string& token_hash,
                         const std::string& expires_at) override;
  std::optional<std::string> refresh_token_owner(const std::string& token_hash,
                                                 const std::string& now) override;
  bool revoke_refresh_token(const std::string& user_id, const std::string& token_hash) override;
  void add_one_time_token(const std::string& user_id, const std::string& purpose,
                          const std::string& token_hash, const std::string& expires_at) override;
  // A true answer reserves nothing. Another request may use the token before
  // consume_one_time_token or reset_password runs, so their results still have to be checked.
  bool one_time_token_live(const std::string& purpose, const std::string& token_hash,
                           const std::string& now) override;
  void expire_one_time_tokens(const std::string& user_id, const std::string& purpose,
                              const std::string& now) override;
  std::optional<std::string> consume_one_time_token(const std::string& purpose,
                                                    const std::string& token_hash,
                                                    const std::string& now) override;
  // Done as separate calls outside a transaction, a failure midway could use up the token and
  // leave the old password in place.
  bool reset_password(const std::string& token_hash, const std::string& password_hash,
                      const std::string& now) override;

  Consent consent(const std::string& user_id) override;
  Consent set_consent(const std::string& user_id, bool granted, std::int64_t version) override;
  void set_snooze(const std::string& user_id, const std::optional<std::string>& until) override;
  std::optional<std::string> snoozed_until(const std::string& user_id) override;

  void add_activity(const std::string& user_id,
                    const std::vector<ActivityReading>& readings) override;
  // The order is the reverse of activity_between, so results of the two can't be joined as they
  // are.
  std::vector<ActivityReading> recent_activity(const std::string& user_id,
                                               std::size_t limit) override;
  std::int64_t delete_activity_before(const std::string& cutoff) override;
  // The end is exclusive so that adjoining ranges share no reading: with 09:00 to 10:00 and 10:00
  // to 11:00, one recorded at 10:00 is only in the second.
  std::vector<ActivityReading> activity_between(const std::string& user_id, const std::string& from,
                                                const std::string& to) override;
  // A user who later deletes every rule doesn't get the seeded ones back, as only the first call
  // counts.
  bool seed_privacy(const std::string& user_id, const std::vector<PrivacyRule>& rules) override;
  std::vector<PrivacyRule> privacy_rules(const std::string& user_id) override;
  // The rule is taken by value, so the id and time appear only in the returned copy. With
  // max_rules 20 and 20 stored, the result is nullopt, the same as for a missing user.
  std::optional<PrivacyRule> add_privacy_rule(const std::string& user_id, PrivacyRule rule,
                                              std::size_t max_rules) override;
  std::optional<PrivacyRule> update_privacy_rule(const std::string& user_id,
                                                 const PrivacyRule& rule) override;
  bool delete_privacy_rule(const std::string& user_id, const std::string& rule_id) override;
  PrivacySettings privacy_settings(const std::string& user_id) override;
  void set_privacy_settings(const std::string& user_id, const PrivacySettings& settings) override;
  // Takes the same bounds as activity_between, so the range that was read there is the range that
  // goes.
  std::int64_t delete_user_activity(const std::string& user_id, const std::string& from,
                                    const std::string& to) override;
  // Needs one call per retention length in use: a call for 30 days leaves the readings of a user
  // who keeps 90.
  std::int64_t delete_activity_kept_for(int retention_days, const std::string& cutoff) override;
  std::optional<QuietHours> quiet_hours(const std::string& user_id) override;
  void set_quiet_hours(const std::string& user_id, const std::optional<QuietHours>& hours) override;

  std::vector<Task> tasks(const std::string& user_id) override;
  std::optional<Task> task(const std::string& user_id, const std::string& task_id) override;
  // Work on with the returned task; the caller's own object doesn't receive the id.
  Task create_task(Task task) override;
  std::optional<Task> update_task(const std::string& user_id, const std::string& task_id,
                                  const TaskChanges& changes) override;
  bool delete_task(const std::string& user_id, const std::string& task_id) override;

  std::vector<Goal> goals(const std::string& user_id) override;
  std::optional<Goal> goal(const std::string& user_id, const std::string& goal_id) override;
  Goal create_goal(Goal goal) override;
  std::optional<Goal> update_goal(const std::string& user_id, const std::string& goal_id,
                                  const GoalChanges& changes) override;
  bool delete_goal(const std::string& user_id, const std::string& goal_id) override;

  // An empty list means the user's task has no comments, which is different from nullopt.
  std::optional<std::vector<Comment>> comments(const std::string& user_id,
                                               const std::string& task_id) override;
  std::optional<Comment> add_comment(const std::string& user_id, const std::string& task_id,
                                     const std::string& body) override;
  bool delete_comment(const std::string& user_id, const std::string& comment_id) override;
  bool restore_task(const Task& task, const std::vector<Comment>& comments) override;
  // Only an exception undoes the work. A call inside that returns false, such as deleting another
  // user's task, leaves the other writes to commit.
  void in_transaction(const std::function<void()>& work) override;

  Message add_reply(const std::string& user_id, const std::string& content,
                    const std::string& engine) override;
  Message add_nudge_message(const std::string& user_id, const std::string& content,
                            const std::string& nudge_kind) override;
  Message add_message(const std::string& user_id, const std::string& role,
                      const std::string& content) override;
  // To page back, pass the id of the first message received. With m1 to m5 and limit 2, the first
  // page is m4, m5, and before m4 come m2, m3.
  MessagePage messages(const std::string& user_id, std::size_t limit,
                       const std::optional<std::string>& before_id) override;

  std::optional<std::string> coach_state(const std::string& user_id) override;
  void set_coach_state(const std::string& user_id, const std::string& state) override;

  Nudge add_nudge(const std::string& user_id, const std::string& kind, const std::string& body,
                  const std::optional<std::string>& task_id) override;
  std::vector<Nudge> nudges(const std::string& user_id, std::size_t limit) override;
  std::optional<Nudge> nudge(const std::string& user_id, const std::string& nudge_id) override;
  bool answer_nudge(const std::string& user_id, const std::string& nudge_id,
                    const std::string& answer) override;
  // With oldest 08:00 and now 09:00, a reminder at 09:00 is taken and one at 08:00 is not, unless
  // it was held until a time now past. Mark or hold each one before the transaction ends, or the
  // next claim can return it again.
  std::vector<DueReminder> claim_reminders(const std::string& now, const std::string& oldest,
                                           std::size_t limit) override;
  // remind_at is part of the mark so that a task moved to a new time still gets its reminder.
  void mark_reminder_raised(const std::string& task_id, const std::string& remind_at) override;
  void hold_reminder(const std::string& task_id, const std::string& until) override;
  bool reminders_in_quiet_hours(const std::string& user_id) override;
  void set_reminders_in_quiet_hours(const std::string& user_id, bool through) override;

  Report add_report(const std::string& user_id, Report report) override;

  UserData export_user(const std::string& user_id) override;
  DeletionCounts delete_user_data(const std::string& user_id) override;
  bool delete_user(const std::string& user_id) override;

  Attempts record_attempt(const std::string& key, const std::string& now,
                          const std::string& since) override;
  Attempts attempts(const std::string& key, const std::string& since) override;
  // Without the hold, two requests could both read 4 failures against a limit of 5 and both go
  // ahead.
  Attempts lock_attempts(const std::string& key, const std::string& since) override;
  void clear_attempts(const std::string& key) override;
  void refund_attempt(const std::string& key) override;
  std::int64_t delete_attempts_before(const std::string& cutoff) override;
  void watch_nudges(const std::string& user_id, const std::string& now) override;
  // next has to be later than now, or the same user is due again at once and a loop that claims
  // until nullopt wouldn't end.
  std::optional<std::string> claim_nudge_run(const std::string& now,
                                             const std::string& next) override;
  bool lock_nudge_run(const std::string& user_id, const std::string& now) override;
  bool ready() override;

 private:
  // The message is const and nothing is returned, so its id and time must be set before the call.
  void insert_message(const Message& m);
  // Leaves no copy of deleted rows in the write-ahead log.
  void forget_deleted();

  std::shared_ptr<Database> db_;
};

}  // namespace perlune::server::store::sqlite
