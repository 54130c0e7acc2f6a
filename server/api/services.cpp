#include "server/api/services.hpp"

#include "server/http/router.hpp"

namespace perlune::server::api {

std::optional<http::Identity> Services::authenticate(const std::string& access_token) const {
  auto claims = signer.verify(access_token, auth::unix_now());
  if (!claims) return std::nullopt;
  // A deleted account, or a session generation moved on by sign-out-everywhere
  // or a password change, ends the token before its expiry.
  auto user = store.user_by_id(claims->user_id);
  if (!user || user->token_generation != claims->generation) return std::nullopt;
  return http::Identity{claims->user_id, user->is_verified};
}

}  // namespace perlune::server::api
