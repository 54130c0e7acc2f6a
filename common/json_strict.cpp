#include "common/json_strict.hpp"

#include <set>
#include <string>
#include <vector>

namespace perlune {
namespace {

using json = nlohmann::json;

// Parses with the nesting bound; `on_event` sees every event of the
// containers that are kept and may refuse the document by returning false.
template <class OnEvent>
std::optional<json> parse_with(std::string_view text, std::size_t max_nesting, OnEvent on_event) {
  bool refused = false;
  auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
    if (refused) return false;
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    // `depth` counts the containers around this one; a refused container
    // and everything in it is skipped without being built.
    if (opens && static_cast<std::size_t>(depth) >= max_nesting) {
      refused = true;
      return false;
    }
    if (!on_event(event, parsed)) refused = true;
    return !refused;
  };
  json doc = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (refused || doc.is_discarded()) return std::nullopt;
  return doc;
}

}  // namespace

std::optional<json> parse_bounded(std::string_view text, std::size_t max_nesting) {
  return parse_with(text, max_nesting, [](json::parse_event_t, json&) { return true; });
}

std::optional<json> parse_strict_object(std::string_view text) {
  // One set of seen keys per open object; the parser reports keys as it meets them.
  std::vector<std::set<std::string>> seen;
  auto doc = parse_with(text, kMaxJsonNesting, [&](json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        seen.emplace_back();
        return true;
      case json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        return true;
      case json::parse_event_t::key:
        return seen.empty() || seen.back().insert(parsed.get<std::string>()).second;
      default:
        return true;
    }
  });
  if (!doc || !doc->is_object()) return std::nullopt;
  return doc;
}

}  // namespace perlune
