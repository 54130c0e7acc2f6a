// Privacy rules, what is kept and for how long, and deleting activity now.
#include "server/api/privacy.hpp"

#include "server/api/retention.hpp"
#include "server/api/routes.hpp"
#include "server/http/json_fields.hpp"
#include "server/http/router.hpp"
#include "server/util/time.hpp"

namespace perlune::server::api {

using http::HttpError;
using http::Json;
using http::RequestContext;
using http::Response;

namespace {

// Far past any real reading; "until the end" for a range in text form.
constexpr const char* kEndOfTime = "9999-12-31T23:59:59.999Z";

// The built-in rules in the form the store takes. The action is written as its name, which
// `to_rule` parses back when the rules are applied.
std::vector<store::PrivacyRule> stored_defaults() {
  std::vector<store::PrivacyRule> out;
  for (const auto& r : privacy::default_rules()) {
    out.push_back({"", r.program, r.title, privacy::action_name(r.action), ""});
  }
  return out;
}

// Seeding comes before reading, so even an account that never opened its privacy page gets the
// default rules. Every reader of the rules in this group goes through here, which means that
// reading them can write to the store.
std::vector<store::PrivacyRule> seeded_rules(store::Store& store, const std::string& user_id) {
  store.seed_privacy(user_id, stored_defaults());
  return store.privacy_rules(user_id);
}

privacy::Rule to_rule(const store::PrivacyRule& r) {
  // A stored action name that cannot be parsed is treated as `exclude`, which blanks the whole
  // reading, so a damaged rule hides more rather than less.
  return {r.program, r.title, privacy::parse_action(r.action).value_or(privacy::Action::exclude)};
}

Json rule_json(const store::PrivacyRule& r) {
  return {{"id", r.id}, {"program", r.program}, {"title", r.title}, {"action", r.action}};
}

Json privacy_json(store::Store& store, const std::string& user_id) {
  Json rules = Json::array();
  for (const auto& r : seeded_rules(store, user_id)) rules.push_back(rule_json(r));
  auto settings = store.privacy_settings(user_id);
  return {{"rules", rules},
          {"retention_days", settings.retention_days},
          {"exclude_unknown", settings.exclude_unknown},
          {"max_rules", privacy::kMaxRules},
          {"max_pattern_chars", privacy::kMaxPatternChars}};
}

// A member that may be absent (empty), else a string; blanks around it go.
std::string pattern_member(const Json& body, const char* name) {
  // Null is treated like an absent member. Whether a rule may leave a pattern empty is decided
  // later, by `rule_problem`.
  if (!body.contains(name) || body[name].is_null()) return "";
  if (!body[name].is_string()) throw HttpError(422, std::string("`") + name + "` must be text");
  return http::trim(body[name].get<std::string>());
}

// Adding, changing and previewing a rule all read it here, so a rule that the preview accepts is
// not refused on its form when it is saved.
store::PrivacyRule read_rule(RequestContext& ctx) {
  auto body = ctx.json_body();
  if (!body.is_object()) throw HttpError(422, "A rule must be an object");
  store::PrivacyRule r;
  r.program = pattern_member(body, "program");
  r.title = pattern_member(body, "title");
  auto action = http::Fields(body).optional_enum("action", {"exclude", "hide_title"});
  // There is no default action: leaving it out is refused, so a client has to say which of the two
  // it wants.
  if (!action) throw HttpError(422, "`action` must be \"exclude\" or \"hide_title\"");
  r.action = *action;
  if (auto problem = privacy::rule_problem(to_rule(r))) throw HttpError(422, *problem);
  return r;
}

Response get_privacy(Services& s, RequestContext& ctx) {
  return Response::json(200, privacy_json(s.store, ctx.user_id()));
}

Response add_rule(Services& s, RequestContext& ctx) {
  auto rule = read_rule(ctx);
  // The defaults go in before the new rule, so an account whose first privacy request is this one
  // has them as well. The returned list is not needed.
  seeded_rules(s.store, ctx.user_id());
  auto added = s.store.add_privacy_rule(ctx.user_id(), rule, privacy::kMaxRules);
  // The store returns nothing both for a missing account and for a full list. Looking the user up
  // tells the two apart: 404 for the first, 422 with the limit for the second.
  if (!added && !s.store.user_by_id(ctx.user_id())) throw HttpError(404, "Account not found");
  if (!added) {
    throw HttpError(422, "You can keep at most " + std::to_string(privacy::kMaxRules) +
                             " rules; remove one first.");
  }
  return Response::json(201, rule_json(*added));
}

// Replaces the whole rule: a `program` or `title` left out of the body becomes empty instead of
// keeping its old text. The id comes from the path.
Response update_rule(Services& s, RequestContext& ctx) {
  auto rule = read_rule(ctx);
  rule.id = ctx.param("id");
  auto changed = s.store.update_privacy_rule(ctx.user_id(), rule);
  if (!changed) throw HttpError(404, "Rule not found");
  return Response::json(200, rule_json(*changed));
}

Response delete_rule(Services& s, RequestContext& ctx) {
  if (!s.store.delete_privacy_rule(ctx.user_id(), ctx.param("id"))) {
    throw HttpError(404, "Rule not found");
  }
  return Response::no_content();
}

Response put_settings(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  if (!body.is_object()) throw HttpError(422, "Settings must be an object");
  http::Fields f(body);
  // Starts from the stored settings, so a member missing from the body keeps its present value.
  auto settings = s.store.privacy_settings(ctx.user_id());
  if (f.has("retention_days")) {
    auto days = f.required_int("retention_days", 1, 7);
    // The range check above lets 2, 4, 5 and 6 through; this narrows it to the three choices
    // offered.
    if (days != 1 && days != 3 && days != 7) {
      throw HttpError(422, "`retention_days` must be 1, 3 or 7");
    }
    settings.retention_days = static_cast<int>(days);
  }
  if (f.has("exclude_unknown")) settings.exclude_unknown = f.required_bool("exclude_unknown");
  s.store.seed_privacy(ctx.user_id(), stored_defaults());
  // A shorter period takes effect at once: readings older than the new limit are deleted together
  // with the change. One transaction keeps the stored setting and the kept readings in step if
  // either call fails. The cut-off is computed from the new `settings`, not from what was stored
  // before.
  s.store.in_transaction([&] {
    s.store.set_privacy_settings(ctx.user_id(), settings);
    s.store.delete_user_activity(ctx.user_id(), "",
                                 util::iso(util::Clock::now() - retention_period(settings)));
  });
  return Response::json(200, privacy_json(s.store, ctx.user_id()));
}

// How many of the readings since the client's midnight the rule would have
// caught, so a rule can be judged before it is saved.
Response preview_rule(Services& s, RequestContext& ctx) {
  auto rule = to_rule(read_rule(ctx));
  std::string from;
  auto since = ctx.query("since");
  // Here `since` is required, whereas `delete_activity` accepts a request without it.
  if (!since || !http::parse_iso_datetime(*since, from)) {
    throw HttpError(422, "`since` must be an ISO-8601 date-time with a time zone");
  }
  std::int64_t total = 0, matched = 0;
  for (const auto& r : s.store.activity_between(ctx.user_id(), from, kEndOfTime)) {
    // An excluded reading has no program or title left to match against, so it counts in neither
    // number. Of 10 readings with 2 excluded and 3 caught by the rule, the answer is 3 matched of
    // 8.
    if (is_excluded(r)) continue;
    ++total;
    if (privacy::rule_matches(rule, r.process_name, r.window_title)) ++matched;
  }
  return Response::json(200, {{"matched", matched}, {"total", total}});
}

// Today's readings (from the instant the client names as its midnight) or all.
Response delete_activity(Services& s, RequestContext& ctx) {
  std::string from;
  // Leaving `since` out means all readings. A value that cannot be parsed must therefore be
  // refused, not ignored: treating it as absent would delete the whole history instead of one day.
  if (auto since = ctx.query("since")) {
    if (!http::parse_iso_datetime(*since, from)) {
      throw HttpError(422, "`since` must be an ISO-8601 date-time with a time zone");
    }
  }
  auto removed = s.store.delete_user_activity(ctx.user_id(), from, kEndOfTime);
  return Response::json(200, {{"deleted", removed}});
}

}  // namespace

void restore_default_rules(store::Store& store, const std::string& user_id) {
  // When the seeding reports that it did nothing, the defaults are added one by one to the rules
  // already there. The results are not looked at, so a default that does not fit under `kMaxRules`
  // is left out without an error.
  if (!store.seed_privacy(user_id, stored_defaults())) {
    for (const auto& r : stored_defaults()) store.add_privacy_rule(user_id, r, privacy::kMaxRules);
  }
}

std::vector<privacy::Rule> user_rules(store::Store& store, const std::string& user_id) {
  std::vector<privacy::Rule> out;
  for (const auto& r : seeded_rules(store, user_id)) out.push_back(to_rule(r));
  return out;
}

// Two empty names are the mark of an excluded reading, and `is_excluded` tests for exactly that,
// so the two functions must change together. The reading itself and its other members stay.
void exclude_reading(store::ActivityReading& reading) {
  reading.process_name.clear();
  reading.window_title.clear();
}

bool is_excluded(const store::ActivityReading& reading) {
  // Both must be empty: a reading that lost only its title still names its program and is not
  // excluded.
  return reading.process_name.empty() && reading.window_title.empty();
}

void apply_rules(const std::vector<privacy::Rule>& rules,
                 std::vector<store::ActivityReading>& readings) {
  // Changes the readings in place. `exclude_reading` is passed along so that what exclusion does
  // to a stored reading is defined here, next to the test for it.
  privacy::apply_rules(rules, readings, exclude_reading);
}

void register_privacy_routes(http::Router& router, Services& s) {
  router.add("GET", "/privacy", bound(s, get_privacy), {.verified = true});
  router.add("PUT", "/privacy/settings", bound(s, put_settings), {.verified = true});
  router.add("POST", "/privacy/rules", bound(s, add_rule), {.verified = true});
  // Does not collide with the `{id}` routes below, which answer to PUT and DELETE only. A POST on
  // `/privacy/rules/{id}` would overlap with this path.
  router.add("POST", "/privacy/rules/preview", bound(s, preview_rule), {.verified = true});
  router.add("PUT", "/privacy/rules/{id}", bound(s, update_rule), {.verified = true});
  router.add("DELETE", "/privacy/rules/{id}", bound(s, delete_rule), {.verified = true});
  router.add("DELETE", "/activity", bound(s, delete_activity), {.verified = true});
}

}  // namespace perlune::server::api
