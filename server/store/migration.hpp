#pragma once
// Versioned schema steps, as both stores apply them. The schema comes in
// components ("core", "shared", ...), each with its own version counter;
// both stores number every component's steps alike, each in its own SQL.
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace perlune::server::store {

struct Migration {
  int version;      // 1, 2, 3, ... in order
  std::string sql;  // may hold several statements
};

// A store's steps of every component.
struct Schema {
  const std::vector<Migration>& core;         // accounts, plan, conversation, nudges, ...
  const std::vector<Migration>& shared;       // throttling counts and nudge-run leases
  const std::vector<Migration>& quiet_hours;  // quiet hours
  const std::vector<Migration>& privacy;      // privacy rules and settings
};

// Applies every component's new steps, in the order above; Database has
// migrate(component, steps).
template <class Database>
Result<void> migrate_schema(Database& db, const Schema& schema) {
  const std::pair<const char*, const std::vector<Migration>*> components[] = {
      {"core", &schema.core},
      {"shared", &schema.shared},
      {"quiet_hours", &schema.quiet_hours},
      {"privacy", &schema.privacy}};
  for (const auto& [name, steps] : components) {
    if (auto migrated = db.migrate(name, *steps); !migrated) return fail(migrated.error());
  }
  return {};
}

}  // namespace perlune::server::store
