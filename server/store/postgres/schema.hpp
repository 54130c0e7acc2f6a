#pragma once
#include <vector>

#include "server/store/postgres/pool.hpp"

namespace perlune::server::store::postgres {

// The core schema, one entry per version (the "core" component).
const std::vector<Migration>& core_migrations();

// Throttling counts and nudge-run leases (the "shared" component).
const std::vector<Migration>& shared_state_migrations();

// The quiet-hours table, a component of its own.
const std::vector<Migration>& quiet_hours_migrations();

// Privacy rules and settings, a component of their own.
const std::vector<Migration>& privacy_migrations();

}  // namespace perlune::server::store::postgres
