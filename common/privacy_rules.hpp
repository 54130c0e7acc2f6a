#pragma once
// What the user keeps out of their activity: rules that match a program name,
// a title pattern (`*` wildcards) or both, and either drop the reading's
// details ("exclude") or only its title ("hide title"). Pure: the watcher
// applies them before a reading leaves the machine, the server again when it
// arrives.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace perlune::privacy {

enum class Action { exclude, hide_title };

// "exclude" or "hide_title".
const char* action_name(Action action);
std::optional<Action> parse_action(std::string_view name);

// An empty program or title matches any; a rule has at least one of them.
struct Rule {
  std::string program;
  std::string title;
  Action action = Action::exclude;
};

// Patterns are this many characters at most, so a match stays linear in the
// title's length.
inline constexpr std::size_t kMaxPatternChars = 200;
inline constexpr std::size_t kMaxRules = 100;

// Why the rule cannot be kept, in plain words; nullopt when it is fine.
std::optional<std::string> rule_problem(const Rule& rule);

// Whether the rule covers this window. Programs match with or without a
// final ".exe"; letter case is ignored for both.
bool rule_matches(const Rule& rule, std::string_view program, std::string_view title);

enum class Verdict { keep, hide_title, exclude };

// The strongest action of the matching rules (exclude over hide title).
Verdict verdict(const std::vector<Rule>& rules, std::string_view program, std::string_view title);

// Applies the rules to readings that have a process_name and a window_title:
// a hidden title is emptied, an excluded reading goes to `exclude`, which
// knows how its side marks one.
template <class Readings, class Exclude>
void apply_rules(const std::vector<Rule>& rules, Readings& readings, Exclude exclude) {
  for (auto& r : readings) {
    switch (verdict(rules, r.process_name, r.window_title)) {
      case Verdict::exclude:
        exclude(r);
        break;
      case Verdict::hide_title:
        r.window_title.clear();
        break;
      case Verdict::keep:
        break;
    }
  }
}

// Rules every new account starts with: password managers excluded, titles
// of private browser windows hidden.
const std::vector<Rule>& default_rules();

}  // namespace perlune::privacy
