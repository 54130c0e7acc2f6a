#pragma once
// The settings the request handlers and the voice socket read. The server's
// configuration holds them; nothing else here depends on how they were given.
#include <chrono>
#include <cstdint>
#include <string>

namespace perlune::server::services {

struct Settings {
  std::chrono::seconds access_token_lifetime{15 * 60};
  std::chrono::seconds refresh_token_lifetime{30 * 24 * 3600};
  std::int64_t consent_version = 1;
  bool deletion_enabled = true;
  // A voice socket that sends nothing for this long is closed.
  std::chrono::seconds voice_idle_timeout{60};
  // Voice sessions the machine runs at once (each has a thread).
  int voice_sessions = 64;
  // Where the web UI is served ("https://app.example.com"); mails link to its
  // verify and reset pages. Empty: mails carry the app link and the code only.
  std::string web_origin;
  // Behind a load balancer the client is the last X-Forwarded-For entry.
  bool trust_forwarded_for = false;
};

}  // namespace perlune::server::services
