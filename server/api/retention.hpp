#pragma once
// Activity readings are kept for 7 days, or 1 or 3 when the user chose less.
#include <chrono>
#include <cstdint>

#include "server/store/store.hpp"

namespace perlune::server::api {

constexpr auto kActivityRetentionPeriod = std::chrono::hours(24 * 7);

// How long this user's readings are kept.
std::chrono::hours retention_period(const store::PrivacySettings& settings);

// Deletes readings past every user's retention; answers how many went.
std::int64_t purge_old_activity(store::Store& store);

}  // namespace perlune::server::api
