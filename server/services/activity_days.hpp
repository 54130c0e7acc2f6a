#pragma once
// The user's recorded days as the day view shows them, read from the store
// once for both the day view and the coach, and the facts the coach answers
// questions about the day from.
#include <string>
#include <vector>

#include "common/privacy_rules.hpp"
#include "server/activity/spans.hpp"
#include "server/coach/day_facts.hpp"
#include "server/coach/zone.hpp"
#include "server/services/services.hpp"
#include "server/store/records.hpp"

namespace perlune::server::services {

inline const activity::Settings kActivitySettings{};
// Readings are kept seven days, so the oldest day held is six days back.
inline constexpr int kActivityDaysKept = 7;

// The tasks that may have been in progress: those in progress now, and those
// finished since (up to when they were finished). Most recently changed first,
// so of two equal matches the one touched last wins.
std::vector<activity::WorkTask> work_tasks(const std::vector<store::Task>& tasks);

// The user's privacy rules in force: their own, or the defaults until they
// have any.
std::vector<privacy::Rule> rules_in_force(store::Store& store, const std::string& user_id);

// The readings that cover [from, until) (with the one just before `from`,
// which stands for its first seconds), oldest first, with the rules applied
// again: a rule added later hides older readings too.
std::vector<activity::Reading> stored_readings(store::Store& store, const std::string& user_id,
                                               const std::vector<privacy::Rule>& rules,
                                               activity::Seconds from, activity::Seconds until);

// The facts of the days held, up to `now`, from the same spans and totals as
// the day view. Pure: everything comes in as arguments.
coach::DayFacts day_facts(const std::vector<store::Task>& tasks,
                          const std::vector<activity::Reading>& readings,
                          const std::vector<store::Nudge>& nudges, bool monitoring,
                          activity::Seconds now, const coach::TimeZone& zone);

// The same, read from the store.
coach::DayFacts day_facts(Services& s, const std::string& user_id, activity::Seconds now,
                          const coach::TimeZone& zone);

}  // namespace perlune::server::services
