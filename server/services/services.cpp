#include "server/services/services.hpp"

#include "server/http/message.hpp"
#include "server/http/router.hpp"

namespace perlune::server::services {

bool monitoring_active(const store::Consent& c, std::int64_t current_version) {
  return c.activity_consent && c.activity_consent_version.value_or(0) >= current_version;
}

std::optional<http::Identity> Services::authenticate(const std::string& access_token) const {
  auto claims = signer.verify(access_token, auth::unix_now());
  if (!claims) return std::nullopt;
  // A deleted account, or a session generation moved on by sign-out-everywhere
  // or a password change, ends the token before its expiry.
  auto user = store.user_by_id(claims->user_id);
  if (!user || user->token_generation != claims->generation) return std::nullopt;
  return http::Identity{claims->user_id, user->is_verified, claims->expires_at};
}

std::string Services::client(const http::Request& request) const {
  if (!config.trust_forwarded_for) return request.remote_address;
  auto forwarded = request.header("x-forwarded-for");
  if (!forwarded) return request.remote_address;
  // Entries before the last one are whatever the client chose to send.
  std::string last = forwarded->substr(forwarded->rfind(',') + 1);
  const auto begin = last.find_first_not_of(' ');
  const auto end = last.find_last_not_of(' ');
  if (begin == std::string::npos) return request.remote_address;
  return last.substr(begin, end - begin + 1);
}

}  // namespace perlune::server::services
