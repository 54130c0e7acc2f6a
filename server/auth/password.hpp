#pragma once
// Password hashes: Argon2id (libsodium's interactive limits), in the
// self-describing text form that carries its own salt and parameters.
#include <optional>
#include <string>

namespace perlune::server::auth {

// nullopt only when the hash could not be computed (out of memory).
std::optional<std::string> hash_password(const std::string& password);
bool verify_password(const std::string& hash, const std::string& password);

}  // namespace perlune::server::auth
