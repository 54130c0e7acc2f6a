#pragma once
// Back-off for failed attempts, counted in the store so that every server
// instance on one database sees the same counts. A key (for sign-in: the
// address together with the client) gets a few free failures; after that
// each failure makes it wait, twice as long as the one before, up to a cap.
// Only that key waits: the owner signing in from another client does not.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "server/store/store.hpp"
#include "server/util/time.hpp"

namespace perlune::server::auth {

struct BackoffPolicy {
  std::int64_t free_failures;       // failures that cost nothing
  std::chrono::seconds first_wait;  // after the first failure beyond those
  std::chrono::seconds max_wait;
  std::chrono::seconds forget_after;  // a quiet spell this long starts the count again
};

// The wait after `failures` failures under policy p.
std::chrono::seconds wait_after(std::int64_t failures, const BackoffPolicy& p);

class Backoff {
 public:
  Backoff(store::Store& store, std::string scope, BackoffPolicy policy)
      : store_(store), scope_(std::move(scope)), policy_(policy) {}

  // How long the key must still wait before its next attempt; zero: go ahead.
  std::chrono::seconds wait(const std::string& key, util::Clock::time_point now);
  // Counts a failure (or, for a rate limit, an attempt); the count now.
  std::int64_t failure(const std::string& key, util::Clock::time_point now);
  // Takes back one attempt counted by take() that turned out right.
  void refund(const std::string& key);
  void clear(const std::string& key);

  // The check and the count in one step, so that concurrent attempts cannot
  // all pass a check made before any of them counted: the wait still owed
  // (nothing counted), or zero with the attempt counted. A success clears
  // the key afterwards; a failure has already been counted.
  std::chrono::seconds take(const std::string& key, util::Clock::time_point now);

  struct Limit {
    Backoff& backoff;
    std::string key;
  };
  // The same over several limits at once: the longest wait owed under any of
  // them, or zero with the attempt counted under each.
  static std::chrono::seconds take_all(const std::vector<Limit>& limits,
                                       util::Clock::time_point now);

 private:
  std::chrono::seconds owed(const store::Attempts& a, util::Clock::time_point now) const;
  // Keys name people and addresses; the store keeps only a hash of them.
  std::string hashed(const std::string& key) const;

  store::Store& store_;
  std::string scope_;
  BackoffPolicy policy_;
};

}  // namespace perlune::server::auth
