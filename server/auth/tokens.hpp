#pragma once
// Access tokens: "<payload>.<mac>" in URL-safe base64, the payload a small
// JSON object {"sub", "gen", "exp"} and the mac HMAC-SHA-256 under the
// server's signing secret. "gen" ties the token to the user's session
// generation, so signing out everywhere ends every access token at once.
// Refresh and one-time tokens are random and stored only as hashes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace perlune::server::auth {

struct AccessClaims {
  std::string user_id;
  std::int64_t generation = 0;
  std::int64_t expires_at = 0;  // seconds since the epoch
};

class TokenSigner {
 public:
  // secret: at least 32 bytes.
  explicit TokenSigner(std::string secret);

  std::string issue(const std::string& user_id, std::int64_t generation,
                    std::chrono::seconds lifetime) const;
  std::string issue_at(const std::string& user_id, std::int64_t generation,
                       std::int64_t expires_at) const;
  // The claims of a well-signed, unexpired token.
  std::optional<AccessClaims> verify(const std::string& token, std::int64_t now_seconds) const;

  // The hash a short code is stored under: keyed, so that a copy of the
  // database cannot be searched through the million codes; and tied to the
  // user and the purpose, so equal codes of two users never meet.
  std::string code_hash(const std::string& purpose, const std::string& user_id,
                        const std::string& code) const;

 private:
  std::string secret_;
};

// The hash under which a random token is stored (hex of SHA-256).
std::string token_hash(const std::string& token);

std::int64_t unix_now();

}  // namespace perlune::server::auth
