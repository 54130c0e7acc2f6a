#include "server/auth/backoff.hpp"

#include <sodium.h>

#include <algorithm>

namespace perlune::server::auth {

std::chrono::seconds wait_after(std::int64_t failures, const BackoffPolicy& p) {
  if (failures <= p.free_failures) return std::chrono::seconds(0);
  auto wait = p.first_wait;
  for (std::int64_t i = p.free_failures + 1; i < failures && wait < p.max_wait; ++i) wait *= 2;
  return std::min(wait, p.max_wait);
}

std::string Backoff::hashed(const std::string& key) const {
  const std::string text = scope_ + '\n' + key;
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size(), nullptr, 0);
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::chrono::seconds Backoff::wait(const std::string& key, util::Clock::time_point now) {
  auto a = store_.attempts(hashed(key), util::iso(now - policy_.forget_after));
  if (a.failures == 0 || !a.last_at) return std::chrono::seconds(0);
  auto last = util::parse_iso(*a.last_at);
  if (!last) return std::chrono::seconds(0);
  auto until = *last + wait_after(a.failures, policy_);
  if (until <= now) return std::chrono::seconds(0);
  return std::chrono::ceil<std::chrono::seconds>(until - now);
}

void Backoff::failure(const std::string& key, util::Clock::time_point now) {
  store_.record_attempt(hashed(key), util::iso(now), util::iso(now - policy_.forget_after));
}

void Backoff::clear(const std::string& key) { store_.clear_attempts(hashed(key)); }

}  // namespace perlune::server::auth
