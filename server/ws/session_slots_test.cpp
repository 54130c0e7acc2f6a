#include "server/ws/session_slots.hpp"

#include <gtest/gtest.h>

#include <list>
#include <optional>

namespace perlune::server::ws {
namespace {

using Refusal = SessionSlots::Refusal;

std::optional<Refusal> refusal_of(const std::variant<SessionSlots::Slot, Refusal>& taken) {
  if (auto* r = std::get_if<Refusal>(&taken)) return *r;
  return std::nullopt;
}

TEST(SessionSlots, CapsEachUserAndTheMachineAndGivesSlotsBackByScope) {
  SessionSlots slots(/*machine_limit=*/5, /*user_limit=*/2);
  std::list<std::variant<SessionSlots::Slot, Refusal>> held;
  struct Step {
    const char* user;
    std::optional<Refusal> expected;
  } steps[] = {
      {"ann", std::nullopt},          {"ann", std::nullopt},          {"ann", Refusal::user_full},
      {"bob", std::nullopt},          {"bob", std::nullopt},          {"cat", std::nullopt},
      {"dan", Refusal::machine_full}, {"cat", Refusal::machine_full},
  };
  for (const auto& step : steps) {
    auto taken = slots.take(step.user);
    EXPECT_EQ(refusal_of(taken), step.expected) << step.user;
    if (!step.expected) held.push_back(std::move(taken));
  }
  EXPECT_EQ(slots.in_use(), 5);
  // A session that ends, however it ends, frees its slot.
  held.erase(held.begin());
  EXPECT_EQ(slots.in_use(), 4);
  EXPECT_EQ(refusal_of(slots.take("ann")), std::nullopt);  // taken and dropped at once
  EXPECT_EQ(slots.in_use(), 4);
  {
    auto again = slots.take("ann");
    EXPECT_EQ(refusal_of(again), std::nullopt);
    EXPECT_EQ(slots.in_use(), 5);
    EXPECT_EQ(refusal_of(slots.take("ann")), Refusal::user_full);
  }
  held.clear();
  EXPECT_EQ(slots.in_use(), 0);
}

}  // namespace
}  // namespace perlune::server::ws
