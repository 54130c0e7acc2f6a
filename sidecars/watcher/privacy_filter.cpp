#include "sidecars/watcher/privacy_filter.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "common/json_strict.hpp"

namespace perlune::watcher {
namespace {

void exclude(Reading& r) {
  r.excluded = true;
  r.process_name.clear();
  r.window_title.clear();
}

// One rule of the answer, or why it cannot be applied as the user meant it.
Result<privacy::Rule> read_rule(const nlohmann::json& item, std::size_t index) {
  const std::string which = "rule " + std::to_string(index + 1);
  if (!item.is_object()) return fail(which + " is not an object");
  const auto action = item.find("action");
  if (action == item.end() || !action->is_string()) return fail(which + " has no action");
  const auto parsed = privacy::parse_action(action->get_ref<const std::string&>());
  if (!parsed) return fail(which + " has an unknown action");
  privacy::Rule rule{"", "", *parsed};
  const std::pair<const char*, std::string*> fields[] = {{"program", &rule.program},
                                                         {"title", &rule.title}};
  for (const auto& [name, field] : fields) {
    const auto value = item.find(name);
    if (value == item.end() || value->is_null()) continue;
    if (!value->is_string()) return fail(which + " has a " + name + " that is not text");
    *field = value->get<std::string>();
  }
  if (auto problem = privacy::rule_problem(rule)) return fail(which + ": " + *problem);
  return rule;
}

}  // namespace

Result<void> PrivacyFilter::update(const std::string& answer_body) {
  const auto json = parse_bounded(answer_body);
  if (!json || !json->is_object())
    return fail("the answer is not a JSON object nested at most " +
                std::to_string(kMaxJsonNesting) + " levels deep");
  const auto list = json->find("rules");
  if (list == json->end() || !list->is_array()) return fail("the answer has no list of rules");
  if (const auto choice = json->find("exclude_unknown");
      choice != json->end() && choice->is_boolean())
    exclude_unknown_ = choice->get<bool>();
  std::vector<privacy::Rule> rules;
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto rule = read_rule((*list)[i], i);
    if (!rule) {
      rules_.reset();
      unreadable_ = true;
      return fail(rule.error());
    }
    rules.push_back(std::move(*rule));
  }
  rules_ = std::move(rules);
  unreadable_ = false;
  return {};
}

void PrivacyFilter::apply(std::vector<Reading>& readings) const {
  if (unreadable_) {
    for (auto& r : readings) exclude(r);
  } else if (rules_) {
    privacy::apply_rules(*rules_, readings, exclude);
  } else if (exclude_unknown_) {
    for (auto& r : readings) exclude(r);
  }
}

}  // namespace perlune::watcher
