#pragma once
// Random identifiers and secrets from libsodium's CSPRNG.
#include <string>

namespace perlune::server::util {

// A random UUID (version 4) in lower-case text.
std::string new_id();
// A URL-safe random token with `bytes` bytes of entropy.
std::string random_token(std::size_t bytes = 32);

}  // namespace perlune::server::util
