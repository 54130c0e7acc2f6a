#include "sidecars/watcher/privacy_filter.hpp"

#include <nlohmann/json.hpp>

namespace perlune::watcher {
namespace {

void exclude(Reading& r) {
  r.excluded = true;
  r.process_name.clear();
  r.window_title.clear();
}

}  // namespace

bool PrivacyFilter::update(const std::string& answer_body) {
  const auto json = nlohmann::json::parse(answer_body, nullptr, false);
  if (!json.is_object() || !json.contains("rules") || !json["rules"].is_array()) return false;
  std::vector<privacy::Rule> rules;
  for (const auto& item : json["rules"]) {
    if (!item.is_object() || !item.value("action", nlohmann::json()).is_string()) continue;
    auto action = privacy::parse_action(item["action"].get<std::string>());
    auto text = [&item](const char* name) {
      return item.contains(name) && item[name].is_string() ? item[name].get<std::string>() : "";
    };
    if (!action) continue;
    privacy::Rule rule{text("program"), text("title"), *action};
    if (!privacy::rule_problem(rule)) rules.push_back(std::move(rule));
  }
  if (json.contains("exclude_unknown") && json["exclude_unknown"].is_boolean()) {
    exclude_unknown_ = json["exclude_unknown"].get<bool>();
  }
  rules_ = std::move(rules);
  return true;
}

void PrivacyFilter::apply(std::vector<Reading>& readings) const {
  if (rules_) {
    privacy::apply_rules(*rules_, readings, exclude);
  } else if (exclude_unknown_) {
    for (auto& r : readings) exclude(r);
  }
}

}  // namespace perlune::watcher
