#include "json_strict.hpp"

#include <set>
#include <string>
#include <vector>

namespace perlune {

std::optional<nlohmann::json> parse_strict_object(std::string_view text) {
  using json = nlohmann::json;
  // One set of seen keys per open object; the parser reports keys as it meets them.
  std::vector<std::set<std::string>> seen;
  bool duplicate = false;
  auto callback = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case json::parse_event_t::key:
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second) {
          duplicate = true;
        }
        break;
      default:
        break;
    }
    return true;
  };
  json doc = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (duplicate || doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

}  // namespace perlune
