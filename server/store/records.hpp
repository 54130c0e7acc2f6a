#pragma once
// The records the store keeps. Ids are opaque strings (random UUIDs);
// times are UTC ISO-8601 text "YYYY-MM-DDTHH:MM:SS.mmmZ", which sorts in
// time order.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace perlune::server::store {

struct User {
  std::string id;
  std::string email;
  std::string password_hash;
  std::optional<std::string> display_name;
  bool is_verified = false;
  std::string created_at;
  std::int64_t token_generation = 0;  // bumped to end every access token at once
};

// Nudge-free local clock times, minutes since midnight; start after end runs
// over midnight.
struct QuietHours {
  int start_minute = 0;
  int end_minute = 0;
};

struct Consent {
  bool activity_consent = false;
  std::optional<std::int64_t> activity_consent_version;
  std::optional<std::string> activity_consent_at;
};

struct Task {
  std::string id;
  std::string user_id;
  std::string title;
  std::optional<std::string> description;
  std::string status = "pending";
  std::string priority = "medium";
  std::optional<std::string> goal_id;
  std::optional<std::string> due_date;
  std::string created_at;
  std::string updated_at;
  // When to remind the user of the task (UTC, like every stored time).
  std::optional<std::string> remind_at = std::nullopt;
};

struct Goal {
  std::string id;
  std::string user_id;
  std::string title;
  std::optional<std::string> description;
  std::string status = "active";
  std::optional<std::string> target_date;
  std::string created_at;
  std::string updated_at;
};

struct Comment {
  std::string id;
  std::string task_id;
  std::string body;
  std::string created_at;
};

struct ActivityReading {
  std::string recorded_at;
  std::string process_name;
  std::string window_title;
  double idle_seconds = 0;
  bool is_locked = false;
};

// A rule of what the user keeps out of their activity; an empty program or
// title matches any. action is "exclude" or "hide_title".
struct PrivacyRule {
  std::string id;
  std::string program;
  std::string title;
  std::string action;
  std::string created_at;
};

// How long readings are kept (1, 3 or 7 days), and whether the watcher sends
// nothing for a program until it knows the user's rules.
struct PrivacySettings {
  int retention_days = 7;
  bool exclude_unknown = false;
};

// One turn of the conversation. role is "user" or "coach".
struct Message {
  std::string id;
  std::string user_id;
  std::string role;
  std::string content;
  std::string created_at;
  // The coach engine that wrote a reply ("rules" or "model"); none for the
  // user's messages and the coach's other messages.
  std::optional<std::string> engine = std::nullopt;
  // The kind of nudge a coach message tells ("side_task", ...); none for
  // every other message.
  std::optional<std::string> nudge_kind = std::nullopt;
};

struct MessagePage {
  std::vector<Message> messages;  // oldest first
  bool has_more = false;
};

struct Nudge {
  std::string id;
  std::string user_id;
  std::string kind;
  std::string body;
  std::optional<std::string> task_id;
  std::string created_at;
  std::optional<std::string> responded_at;
  std::optional<std::string> answer;
};

struct Report {
  std::string id;
  std::string source;
  std::optional<std::string> source_id;
  std::string content;
  std::optional<std::string> reason;
  std::string created_at;
};

// Changes to a task or goal; a member is applied when its flag is set.
struct TaskChanges {
  std::optional<std::string> title, status, priority;
  bool set_description = false, set_goal_id = false, set_due_date = false;
  std::optional<std::string> description, goal_id, due_date;
  bool set_remind_at = false;
  std::optional<std::string> remind_at;
};

struct GoalChanges {
  std::optional<std::string> title, status;
  bool set_description = false, set_target_date = false;
  std::optional<std::string> description, target_date;
};

// Everything held for one user (the data export).
struct UserData {
  User user;
  Consent consent;
  std::optional<std::string> snoozed_until;
  std::vector<Task> tasks;
  std::vector<Goal> goals;
  std::vector<Comment> comments;
  std::vector<ActivityReading> activity;
  std::vector<Message> messages;
  std::vector<Nudge> nudges;
  std::vector<Report> reports;
  std::vector<PrivacyRule> privacy_rules;
  PrivacySettings privacy;
};

// A task whose reminder time has come and whose reminder is not raised yet.
struct DueReminder {
  std::string task_id;
  std::string user_id;
  std::string title;
  std::string remind_at;
};

// Failed attempts counted under one throttling key.
struct Attempts {
  std::int64_t failures = 0;
  std::optional<std::string> last_at;  // the newest failure
};

// Per kind of record: how many were deleted.
using DeletionCounts = std::map<std::string, std::int64_t>;

}  // namespace perlune::server::store
