/*
 * Turns failure counts kept in the store into waiting times. A check hashes the key, reads the
 * count and last time stored under that hash, and works out from the policy what is still owed.
 * take_all checks and counts inside one store transaction, and take is the same with a single
 * limit.
 */
#include "server/auth/backoff.hpp"

#include <sodium.h>

#include <algorithm>

namespace perlune::server::auth {

std::chrono::seconds wait_after(std::int64_t failures, const BackoffPolicy& p) {
  if (failures <= p.free_failures) return std::chrono::seconds(0);
  auto wait = p.first_wait;
  // Doubling starts with the second failure past the free ones: with 3 free and 30 s first,
  // failure 4 waits 30 s and failure 5 waits 60 s. Stopping at max_wait keeps a huge count from
  // overflowing.
  for (std::int64_t i = p.free_failures + 1; i < failures && wait < p.max_wait; ++i) wait *= 2;
  return std::min(wait, p.max_wait);
}

std::string Backoff::hashed(const std::string& key) const {
  // The scope is hashed in, so one key under two limits has two separate counts.
  const std::string text = scope_ + '\n' + key;
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), nullptr, 0);
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::chrono::seconds Backoff::wait(const std::string& key, util::Clock::time_point now) {
  return owed(store_.attempts(hashed(key), util::iso(now - policy_.forget_after)), now);
}

std::chrono::seconds Backoff::owed(const store::Attempts& a, util::Clock::time_point now) const {
  if (a.failures == 0 || !a.last_at) return std::chrono::seconds(0);
  auto last = util::parse_iso(*a.last_at);
  if (!last) return std::chrono::seconds(0);
  auto until = *last + wait_after(a.failures, policy_);
  if (until <= now) return std::chrono::seconds(0);
  // Rounded up: 0.4 s cut down to zero would mean "go ahead".
  return std::chrono::ceil<std::chrono::seconds>(until - now);
}

std::int64_t Backoff::failure(const std::string& key, util::Clock::time_point now) {
  return store_
      .record_attempt(hashed(key), util::iso(now), util::iso(now - policy_.forget_after))
      .failures;
}

void Backoff::refund(const std::string& key) { store_.refund_attempt(hashed(key)); }

std::chrono::seconds Backoff::take(const std::string& key, util::Clock::time_point now) {
  return take_all({{*this, key}}, now);
}

std::chrono::seconds Backoff::take_all(const std::vector<Limit>& limits,
                                       util::Clock::time_point now) {
  if (limits.empty()) return std::chrono::seconds(0);
  std::chrono::seconds longest(0);
  // The transaction is opened on the first limit's store, so all limits must share one store.
  limits.front().backoff.store_.in_transaction([&] {
    for (const auto& l : limits) {
      const auto& p = l.backoff.policy_;
      auto a = l.backoff.store_.lock_attempts(l.backoff.hashed(l.key), util::iso(now - p.forget_after));
      longest = std::max(longest, l.backoff.owed(a, now));
    }
    // Leaving here counts nothing under any limit.
    if (longest.count() > 0) return;
    for (const auto& l : limits) l.backoff.failure(l.key, now);
  });
  return longest;
}

void Backoff::clear(const std::string& key) { store_.clear_attempts(hashed(key)); }

}  // namespace perlune::server::auth
