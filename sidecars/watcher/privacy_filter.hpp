#pragma once
// The user's privacy rules as the watcher applies them before a reading
// leaves the machine. The rules come from the server's GET /privacy answer;
// a failed fetch keeps the last ones.
#include <optional>
#include <string>
#include <vector>

#include "common/privacy_rules.hpp"
#include "sidecars/watcher/reading.hpp"

namespace perlune::watcher {

class PrivacyFilter {
 public:
  // exclude_unknown: until the rules are known, send every reading as
  // excluded (the user chose "exclude by default").
  explicit PrivacyFilter(bool exclude_unknown) : exclude_unknown_(exclude_unknown) {}

  // Takes the rules of a GET /privacy answer; false (the last rules kept)
  // when the answer holds no list of rules. Rules the server could not have
  // accepted are skipped.
  bool update(const std::string& answer_body);
  bool known() const { return rules_.has_value(); }

  // Excluded readings keep their time and presence only; hidden ones lose
  // their title.
  void apply(std::vector<Reading>& readings) const;

 private:
  std::optional<std::vector<privacy::Rule>> rules_;
  bool exclude_unknown_ = false;
};

}  // namespace perlune::watcher
