#pragma once
// Random identifiers and secrets from libsodium's CSPRNG.
#include <string>

namespace perlune::server::util {

// A random UUID (version 4) in lower-case text.
std::string new_id();
// A URL-safe random token with `bytes` bytes of entropy.
std::string random_token(std::size_t bytes = 32);
// `count` random decimal digits ("042917"), each equally likely.
std::string random_digits(std::size_t count);

}  // namespace perlune::server::util
