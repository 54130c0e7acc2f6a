#pragma once
// JSON forms of the stored records, as clients read them.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/store/records.hpp"

namespace perlune::server::api {

using Json = nlohmann::json;

Json user_json(const store::User& u);
// The consent record against the current privacy-text version.
Json consent_json(const store::Consent& c, std::int64_t current_version);
Json task_json(const store::Task& t);
// task_json of each task as one JSON array's text, written directly.
std::string tasks_json_text(const std::vector<store::Task>& tasks);
Json goal_json(const store::Goal& g);
Json comment_json(const store::Comment& c);
Json activity_json(const store::ActivityReading& r);
// role "coach" is "assistant" to clients.
Json message_json(const store::Message& m);
// The pending-nudge form: id, nudge_type, content, created_at, task_id, responded_at.
Json nudge_json(const store::Nudge& n);
Json report_json(const store::Report& r);
// The whole export document.
Json export_json(const store::UserData& d, std::int64_t current_version, const std::string& now);

}  // namespace perlune::server::api
