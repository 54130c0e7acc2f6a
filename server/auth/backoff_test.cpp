#include "server/auth/backoff.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>

namespace perlune::server::auth {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

const BackoffPolicy kSignIn{3, seconds(30), minutes(15), std::chrono::hours(24)};

TEST(Backoff, WaitGrowsAfterTheFreeFailuresUpToTheCap) {
  const std::vector<std::pair<std::int64_t, seconds>> table = {
      {0, seconds(0)},   {3, seconds(0)},   {4, seconds(30)},  {5, seconds(60)},
      {6, seconds(120)}, {8, seconds(480)}, {9, seconds(900)}, {1000, seconds(900)}};
  for (const auto& [failures, wait] : table) {
    EXPECT_EQ(wait_after(failures, kSignIn), wait) << failures << " failures";
  }
}

// One sign-in attempt: who tries, from where, with the right password or
// not, when (seconds from the start), and whether it may be tried.
struct Attempt {
  const char* email;
  const char* client;
  bool right_password;
  int at;
  bool allowed;
};

class BackoffSequences : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    char tmpl[] = "/tmp/perlune-backoff-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir = tmpl;
    auto s = store::open_sqlite_store(dir);
    ASSERT_TRUE(s) << s.error();
    store = std::move(s.value());
  }
  void TearDown() override {
    store.reset();
    std::filesystem::remove_all(dir);
  }
  // Plays the attempts the way the sign-in route does.
  void play(const std::vector<Attempt>& attempts) {
    Backoff backoff(*store, "sign-in", kSignIn);
    const auto start = util::Clock::now();
    for (std::size_t i = 0; i < attempts.size(); ++i) {
      const auto& a = attempts[i];
      const auto now = start + seconds(a.at);
      const std::string key = std::string(a.email) + '\n' + a.client;
      // Checked and counted in one step, as the routes do; a right
      // password clears the count afterwards.
      const bool allowed = backoff.take(key, now).count() == 0;
      EXPECT_EQ(allowed, a.allowed) << "attempt " << i + 1 << " by " << a.email << " from "
                                    << a.client << " at " << a.at << " s";
      if (allowed && a.right_password) backoff.clear(key);
    }
  }
  std::string dir;
  std::unique_ptr<store::Store> store;
};

TEST_F(BackoffSequences, AStrangersFailuresSlowOnlyTheStranger) {
  play({
      {"owner@x.io", "stranger", false, 0, true},
      {"owner@x.io", "stranger", false, 1, true},
      {"owner@x.io", "stranger", false, 2, true},
      {"owner@x.io", "stranger", false, 3, true},    // the fourth failure: 30 s to wait
      {"owner@x.io", "stranger", true, 10, false},   // even with the right password
      {"owner@x.io", "laptop", true, 11, true},      // the owner's own device goes through
      {"other@x.io", "stranger", true, 12, true},    // another account behind the same address
      {"owner@x.io", "stranger", false, 33, true},   // the wait is over
      {"owner@x.io", "stranger", false, 40, false},  // now 60 s from the fifth failure
      {"owner@x.io", "stranger", false, 94, true},
      {"owner@x.io", "stranger", false, 200, false},  // 120 s after the sixth
  });
}

TEST_F(BackoffSequences, ASuccessAndAQuietDayStartTheCountAgain) {
  play({
      {"a@x.io", "home", false, 0, true},
      {"a@x.io", "home", false, 1, true},
      {"a@x.io", "home", true, 2, true},  // forgets the two failures
      {"a@x.io", "home", false, 3, true},
      {"a@x.io", "home", false, 4, true},
      {"a@x.io", "home", false, 5, true},
      {"a@x.io", "home", false, 6, true},
      {"a@x.io", "home", false, 20, false},
      {"a@x.io", "home", false, 86400 + 10, true},  // a day later: free again
      {"a@x.io", "home", false, 86400 + 11, true},
      {"a@x.io", "home", false, 86400 + 12, true},
      {"a@x.io", "home", true, 86400 + 13, true},
  });
}

// Several limits at once count only when every one of them lets the attempt
// through, so a refusal under one costs nothing under the others; a refund
// gives one attempt back.
TEST_F(BackoffSequences, LimitsTakenTogetherCountOnlyWhenAllAllow) {
  Backoff client(*store, "client", {1, seconds(60), minutes(15), std::chrono::hours(1)});
  Backoff address(*store, "address", kSignIn);
  const auto start = util::Clock::now();
  auto take = [&](int at) {
    return Backoff::take_all({{client, "10.0.0.1"}, {address, "a@x.io"}}, start + seconds(at))
        .count();
  };
  EXPECT_EQ(take(0), 0);
  EXPECT_EQ(take(1), 0);
  EXPECT_EQ(take(2), 59);  // a minute from the client's second failure
  EXPECT_EQ(take(3), 58);
  // The refusals were not counted for the address: two failures, one more free.
  EXPECT_EQ(address.take("a@x.io", start + seconds(4)).count(), 0);
  EXPECT_EQ(address.take("a@x.io", start + seconds(5)).count(), 0);
  EXPECT_EQ(address.take("a@x.io", start + seconds(6)).count(), 29);
  client.refund("10.0.0.1");
  EXPECT_EQ(client.take("10.0.0.1", start + seconds(7)).count(), 0);
}

}  // namespace
}  // namespace perlune::server::auth
