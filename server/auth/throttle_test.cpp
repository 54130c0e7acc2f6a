/*
 * Checks the sliding window and clearing of the throttle with made-up time points, so no test has
 * to sleep.
 */
#include "server/auth/throttle.hpp"

#include <gtest/gtest.h>

namespace perlune::server::auth {
namespace {

TEST(Throttle, BlocksAfterTooManyFailuresWithinTheWindow) {
  Throttle t(3, std::chrono::seconds(60));
  const auto t0 = Throttle::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(t.blocked("a@x.io", t0)) << i;
    // Failures land at 0, 1 and 2 s. At 60 s the first is exactly one window old and is pruned,
    // which leaves two, below the limit of three.
    t.record_failure("a@x.io", t0 + std::chrono::seconds(i));
  }
  EXPECT_TRUE(t.blocked("a@x.io", t0 + std::chrono::seconds(3)));
  EXPECT_FALSE(t.blocked("b@x.io", t0 + std::chrono::seconds(3)));  // keys are apart
  // The first failure leaves the window at t0 + 60 s.
  EXPECT_FALSE(t.blocked("a@x.io", t0 + std::chrono::seconds(60)));
}

TEST(Throttle, ClearForgetsFailures) {
  Throttle t(1, std::chrono::seconds(60));
  const auto t0 = Throttle::Clock::time_point{} + std::chrono::hours(1);
  t.record_failure("k", t0);
  EXPECT_TRUE(t.blocked("k", t0));
  t.clear("k");
  EXPECT_FALSE(t.blocked("k", t0));
}

}  // namespace
}  // namespace perlune::server::auth
