#pragma once
#include <vector>

#include "server/store/postgres/pool.hpp"

namespace perlune::server::store::postgres {

// The core schema, one entry per version (the "core" component).
const std::vector<Migration>& core_migrations();

}  // namespace perlune::server::store::postgres
