#pragma once
// Versioned schema steps, as both stores apply them. The schema comes in
// components ("core", "shared", ...), each with its own version counter;
// both stores number every component's steps alike, each in its own SQL.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace perlune::server::store {

struct Migration {
  int version;      // 1, 2, 3, ... in order
  std::string sql;  // may hold several statements
};

// A database written by a newer server has steps this one does not know; it
// is refused rather than used half understood. The refusal, or nullopt.
inline std::optional<std::string> newer_than_known(const std::string& component,
                                                   std::int64_t version,
                                                   const std::vector<Migration>& steps) {
  const std::int64_t known = steps.empty() ? 0 : steps.back().version;
  if (version <= known) return std::nullopt;
  return "the database was written by a newer version of perlune-server (" + component +
         " schema " + std::to_string(version) + "; this version knows " + std::to_string(known) +
         "): run that version or a newer one";
}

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
