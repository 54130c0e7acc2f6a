#pragma once
// What every resource group's handlers, the voice socket and the background
// jobs share. Built once by the server application and handed to each.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "server/auth/limits.hpp"
#include "server/auth/hash_slots.hpp"
#include "server/auth/tokens.hpp"
#include "server/mail/mailer.hpp"
#include "server/services/settings.hpp"
#include "server/store/store.hpp"

namespace perlune::server::http {
class Router;
struct Request;
struct Identity;
}  // namespace perlune::server::http

namespace perlune::server::services {

// Consented to the current version, so monitoring may run.
bool monitoring_active(const store::Consent& c, std::int64_t current_version);

struct Services {
  store::Store& store;
  const Settings& config;
  const auth::TokenSigner& signer;
  mail::Mailer& mailer;
  auth::Limits& limits;
  auth::HashSlots& hashing;

  // The client's address: behind a trusted load balancer, the address it
  // saw (the last X-Forwarded-For entry), else the peer's.
  std::string client(const http::Request& request) const;

  // Whose live access token this is (signature, expiry, and the user's
  // session generation all checked), or nullopt. The WebSocket uses this
  // for its ?token= query.
  std::optional<http::Identity> authenticate(const std::string& access_token) const;
};

}  // namespace perlune::server::services
