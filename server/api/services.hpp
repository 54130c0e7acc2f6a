#pragma once
// What every resource group's handlers share. Built once by the server
// application and passed to each register_*_routes function.
#include <functional>
#include <optional>
#include <string>

#include "server/app/config.hpp"
#include "server/auth/throttle.hpp"
#include "server/auth/tokens.hpp"
#include "server/mail/mailer.hpp"
#include "server/store/store.hpp"

namespace perlune::server::http {
class Router;
struct Identity;
}

namespace perlune::server::api {

struct Services {
  store::Store& store;
  const app::Config& config;
  const auth::TokenSigner& signer;
  mail::Mailer& mailer;
  auth::Throttle& signin_by_email;
  auth::Throttle& signin_by_client;

  // Whose live access token this is (signature, expiry, and the user's
  // session generation all checked), or nullopt. The WebSocket uses this
  // for its ?token= query.
  std::optional<http::Identity> authenticate(const std::string& access_token) const;
};

}  // namespace perlune::server::api
