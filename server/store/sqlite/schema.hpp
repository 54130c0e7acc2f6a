#pragma once
#include <vector>

#include "server/store/sqlite/database.hpp"

namespace perlune::server::store::sqlite {

// The "core" component's migrations (accounts, plan, conversation, nudges, ...).
const std::vector<Migration>& core_migrations();

// The quiet-hours table, a component of its own.
const std::vector<Migration>& quiet_hours_migrations();

// Privacy rules and settings, a component of their own.
const std::vector<Migration>& privacy_migrations();

// Throttling counts and nudge-run leases (the "shared" component).
const std::vector<Migration>& shared_state_migrations();

}  // namespace perlune::server::store::sqlite
