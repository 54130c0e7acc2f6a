#pragma once
// The user's privacy rules as the API applies them to arriving readings.
#include <string>
#include <vector>

#include "common/privacy_rules.hpp"
#include "server/store/store.hpp"

namespace perlune::server::api {

// The user's rules; the defaults are stored the first time they are asked for.
std::vector<privacy::Rule> user_rules(store::Store& store, const std::string& user_id);

// After the user's rules were deleted with their data: the defaults again,
// so password managers and private windows stay private.
void restore_default_rules(store::Store& store, const std::string& user_id);

// An excluded reading keeps its time and presence (idle, locked) and nothing
// about the window: no program, no title.
void exclude_reading(store::ActivityReading& reading);
bool is_excluded(const store::ActivityReading& reading);

// Excludes or strips the titles of readings the rules cover.
void apply_rules(const std::vector<privacy::Rule>& rules,
                 std::vector<store::ActivityReading>& readings);

}  // namespace perlune::server::api
