#pragma once
// Members of the data export that other resource groups add: the day view's
// spans need the coach's time zone, which the account routes do not link.
// Header-only and set once at start, before the listener serves anything.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace perlune::server::api {

using ExportPart = std::function<void(const std::string& user_id, nlohmann::json& out)>;

inline ExportPart& export_part() {
  static ExportPart part;
  return part;
}

}  // namespace perlune::server::api
