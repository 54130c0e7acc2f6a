/*
 * Checks privacy rules and decides what happens to a window's reading. rule_problem vets a rule
 * before it is kept; verdict runs each rule through rule_matches and combines the actions of those
 * that hit. An empty program or title in a rule means "any", which is why a rule needs at least
 * one of them.
 */
#include "common/privacy_rules.hpp"

#include <algorithm>

#include "common/wildcard.hpp"

namespace perlune::privacy {
namespace {

// False for an empty pattern, which is a valid way to say "any".
bool only_stars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c == '*'; });
}

// UTF-8 characters: every byte that does not continue one starts one.
std::size_t characters(std::string_view s) {
  // Continuation bytes have the form 10xxxxxx. "é" is C3 A9: C3 counts, A9 does not, so it is one
  // character.
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

bool ends_with_exe(std::string_view s) {
  if (s.size() < 4) return false;
  auto end = s.substr(s.size() - 4);
  // Setting bit 0x20 turns an ASCII capital into its small letter, so ".EXE" passes too.
  return end[0] == '.' && (end[1] | 0x20) == 'e' && (end[2] | 0x20) == 'x' &&
         (end[3] | 0x20) == 'e';
}

}  // namespace

const char* action_name(Action action) {
  return action == Action::exclude ? "exclude" : "hide_title";
}

std::optional<Action> parse_action(std::string_view name) {
  if (name == "exclude") return Action::exclude;
  if (name == "hide_title") return Action::hide_title;
  return std::nullopt;
}

// Reports the first problem found, in the order of the checks.
std::optional<std::string> rule_problem(const Rule& rule) {
  if (rule.program.empty() && rule.title.empty()) {
    return "A rule needs a program name, a title pattern or both.";
  }
  if (characters(rule.program) > kMaxPatternChars || characters(rule.title) > kMaxPatternChars) {
    return "A program name or title pattern can be at most " + std::to_string(kMaxPatternChars) +
           " characters long.";
  }
  if (rule.program.find('\0') != std::string::npos || rule.title.find('\0') != std::string::npos) {
    return "A program name or title pattern cannot hold a NUL character.";
  }
  // One such part is enough to refuse the rule, even when the other part has words.
  if (only_stars(rule.program) || only_stars(rule.title)) {
    return "A pattern of only * matches everything; leave it empty or add some words.";
  }
  return std::nullopt;
}

bool rule_matches(const Rule& rule, std::string_view program, std::string_view title) {
  if (!rule.program.empty()) {
    // The full name is tried first, so a pattern that spells out ".exe" can match; then the name
    // without it, so "keepassxc" covers "KeePassXC.exe".
    bool hit = wildcard_match(rule.program, program) ||
               (ends_with_exe(program) &&
                wildcard_match(rule.program, program.substr(0, program.size() - 4)));
    if (!hit) return false;
  }
  return rule.title.empty() || wildcard_match(rule.title, title);
}

Verdict verdict(const std::vector<Rule>& rules, std::string_view program, std::string_view title) {
  Verdict out = Verdict::keep;
  for (const auto& rule : rules) {
    if (!rule_matches(rule, program, title)) continue;
    // Nothing outranks exclude, so the search can stop. After a hide_title it goes on, because a
    // later rule may still exclude.
    if (rule.action == Action::exclude) return Verdict::exclude;
    out = Verdict::hide_title;
  }
  return out;
}

const std::vector<Rule>& default_rules() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<Rule> rules = {
      {"keepass*", "", Action::exclude},
      {"1password", "", Action::exclude},
      {"bitwarden", "", Action::exclude},
      {"enpass", "", Action::exclude},
      {"dashlane", "", Action::exclude},
      {"lastpass", "", Action::exclude},
      {"", "*Private Browsing*", Action::hide_title},
      {"", "*(Incognito)*", Action::hide_title},
      {"", "*InPrivate*", Action::hide_title},
      {"", "*(Private)*", Action::hide_title},
  };
  return rules;
}

}  // namespace perlune::privacy
