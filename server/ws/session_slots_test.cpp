#include "server/ws/session_slots.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <optional>
#include <string>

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

// A full machine makes room for a newcomer by taking an idle session from
// whoever holds the most, while they hold more than the newcomer would.
TEST(SessionSlots, AFullMachineIsSharedByTakingIdleSessionsFromTheBiggestHolder) {
  SessionSlots slots(/*machine_limit=*/4, /*user_limit=*/3);
  struct Session {
    std::string user;
    bool idle = true;
    bool gave_up = false;
    std::optional<SessionSlots::Slot> slot;
  };
  std::list<Session> sessions;
  auto open = [&](const std::string& user) -> std::optional<Refusal> {
    auto taken = slots.take(user);
    if (auto r = refusal_of(taken)) return r;
    Session& s = sessions.emplace_back();
    s.user = user;
    s.slot.emplace(std::move(std::get<SessionSlots::Slot>(taken)));
    s.slot->on_give_up([&s] {
      if (!s.idle) return false;
      s.gave_up = true;
      return true;
    });
    return std::nullopt;
  };
  auto gave_up = [&](const std::string& user) {
    int n = 0;
    for (const auto& s : sessions) n += s.user == user && s.gave_up;
    return n;
  };
  for (int i = 0; i < 3; ++i) ASSERT_EQ(open("ann"), std::nullopt);
  ASSERT_EQ(open("bob"), std::nullopt);
  // Full. Ann's sessions are busy: nothing to give.
  for (auto& s : sessions) s.idle = s.user != "ann";
  EXPECT_EQ(open("cat"), Refusal::machine_full);
  // One of hers is idle now: it goes to Cat.
  sessions.front().idle = true;
  EXPECT_EQ(open("cat"), std::nullopt);
  EXPECT_EQ(gave_up("ann"), 1);
  EXPECT_EQ(slots.in_use(), 4);
  // Ann still holds two: one goes to Dan.
  for (auto& s : sessions) s.idle = true;
  EXPECT_EQ(open("dan"), std::nullopt);
  EXPECT_EQ(gave_up("ann"), 2);
  // One each: nobody gives way to Eve, nor to Cat for a second one.
  EXPECT_EQ(open("eve"), Refusal::machine_full);
  EXPECT_EQ(open("cat"), Refusal::machine_full);
  EXPECT_EQ(gave_up("ann") + gave_up("bob") + gave_up("cat") + gave_up("dan"), 2);
  // The session that gave up gives nothing back again when it ends.
  sessions.erase(
      std::find_if(sessions.begin(), sessions.end(), [](const Session& s) { return s.gave_up; }));
  EXPECT_EQ(slots.in_use(), 4);
  sessions.clear();
  EXPECT_EQ(slots.in_use(), 0);
}

}  // namespace
}  // namespace perlune::server::ws
