#pragma once
#include <vector>

#include "server/store/sqlite/database.hpp"

namespace perlune::server::store::sqlite {

// The "core" component's migrations (accounts, plan, conversation, nudges, ...).
const std::vector<Migration>& core_migrations();

}  // namespace perlune::server::store::sqlite
