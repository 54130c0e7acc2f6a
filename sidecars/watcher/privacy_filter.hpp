#pragma once
// The user's privacy rules as the watcher applies them before a reading
// leaves the machine. The rules come from the server's GET /privacy answer;
// a failed fetch keeps the last ones.
#include <optional>
#include <string>
#include <vector>

#include "common/privacy_rules.hpp"
#include "common/result.hpp"
#include "sidecars/watcher/reading.hpp"

namespace perlune::watcher {

class PrivacyFilter {
 public:
  // exclude_unknown: until the rules are known, send every reading as
  // excluded (the user chose "exclude by default").
  explicit PrivacyFilter(bool exclude_unknown) : exclude_unknown_(exclude_unknown) {}

  // Takes the rules of a GET /privacy answer. An answer without a list of
  // rules fails and keeps the last rules. A list holding a rule that cannot
  // be read (not an object, an unknown action, a pattern the matcher refuses)
  // fails too, and until a readable list arrives every reading leaves with
  // its time only: applying the rest would send what that rule may hide.
  Result<void> update(const std::string& answer_body);
  bool known() const { return rules_.has_value(); }
  // The last list of rules could not be read: nothing but the time leaves.
  bool unreadable() const { return unreadable_; }

  // Excluded readings keep their time and presence only; hidden ones lose
  // their title.
  void apply(std::vector<Reading>& readings) const;

 private:
  std::optional<std::vector<privacy::Rule>> rules_;
  bool unreadable_ = false;
  bool exclude_unknown_ = false;
};

}  // namespace perlune::watcher
