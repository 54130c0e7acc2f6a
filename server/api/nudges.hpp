#pragma once
// The hook through which stored activity readings reach the nudge runner.
// Header-only, so the activity routes need no link to the coach's libraries;
// it is set once at start, before the listener serves anything.
#include <functional>
#include <string>

namespace perlune::server::api {

inline std::function<void(const std::string& user_id)>& activity_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace perlune::server::api
