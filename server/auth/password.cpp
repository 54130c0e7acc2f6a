/*
 * Makes and checks Argon2id password hashes through libsodium, whose text form holds the salt and
 * cost that verification reads back.
 */
#include "server/auth/password.hpp"

#include <sodium.h>

namespace perlune::server::auth {

std::optional<std::string> hash_password(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  return std::string(out);
}

bool verify_password(const std::string& hash, const std::string& password) {
  // STRBYTES includes the closing null, so a string this long cannot be a hash from hash_password.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace perlune::server::auth
