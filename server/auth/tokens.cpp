/*
 * Signs and checks access tokens, and hashes the secrets that are stored. Issuing dumps the claims
 * as JSON, encodes them and appends a MAC over the encoded text. Verifying goes the other way, but
 * compares the MAC before it decodes or parses anything. The same signing secret also keys the
 * hashes of short codes, while token_hash uses no key.
 */
#include "server/auth/tokens.hpp"

#include <vector>

#include <sodium.h>
#include <nlohmann/json.hpp>

namespace perlune::server::auth {

namespace {

std::string b64(const unsigned char* data, std::size_t size) {
  // The encoded length counts the closing null, which the resize below cuts off again.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

std::optional<std::string> unb64(const std::string& text) {
  // Decoded bytes are fewer than the characters they came from, so the text's own size is room
  // enough.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::string mac(const std::string& secret, const std::string& message) {
  unsigned char out[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state st;
  // The init, update, final form takes a key of any length, where the one-shot call expects
  // exactly 32 bytes.
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(secret.data()),
                              secret.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(message.data()),
                                message.size());
  crypto_auth_hmacsha256_final(&st, out);
  return b64(out, sizeof out);
}

}  // namespace

TokenSigner::TokenSigner(std::string secret) : secret_(std::move(secret)) {}

std::string TokenSigner::issue(const std::string& user_id, std::int64_t generation,
                               std::chrono::seconds lifetime) const {
  return issue_at(user_id, generation, unix_now() + lifetime.count());
}

std::string TokenSigner::issue_at(const std::string& user_id, std::int64_t generation,
                                  std::int64_t expires_at) const {
  nlohmann::json claims{{"sub", user_id}, {"gen", generation}, {"exp", expires_at}};
  std::string body = claims.dump();
  std::string payload = b64(reinterpret_cast<const unsigned char*>(body.data()), body.size());
  return payload + "." + mac(secret_, payload);
}

// Returns the claims with their generation, which is not compared with anything here.
std::optional<AccessClaims> TokenSigner::verify(const std::string& token,
                                                std::int64_t now_seconds) const {
  if (token.size() > 4096) return std::nullopt;
  auto dot = token.find('.');
  // Exactly one dot is allowed, so a token with text added after a second dot is refused.
  if (dot == std::string::npos || token.find('.', dot + 1) != std::string::npos)
    return std::nullopt;
  std::string payload = token.substr(0, dot);
  std::string expected = mac(secret_, payload);
  std::string given = token.substr(dot + 1);
  // The sizes must match first, because sodium_memcmp reads expected.size() bytes from both. It
  // takes the same time wherever the bytes differ, so timing does not reveal how much of a guess
  // was right.
  if (given.size() != expected.size() ||
      sodium_memcmp(given.data(), expected.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  auto body = unb64(payload);
  if (!body) return std::nullopt;
  // With exceptions turned off, bad JSON gives a discarded value, which then fails is_object().
  auto claims = nlohmann::json::parse(*body, nullptr, false);
  if (!claims.is_object() || !claims.contains("sub") || !claims["sub"].is_string() ||
      !claims.contains("gen") || !claims["gen"].is_number_integer() || !claims.contains("exp") ||
      !claims["exp"].is_number_integer()) {
    return std::nullopt;
  }
  AccessClaims out{claims["sub"].get<std::string>(), claims["gen"].get<std::int64_t>(),
                   claims["exp"].get<std::int64_t>()};
  // A token ends at its expiry second: with exp 100 it passes at 99 and is refused at 100.
  if (out.expires_at <= now_seconds) return std::nullopt;
  return out;
}

std::string TokenSigner::code_hash(const std::string& purpose, const std::string& user_id,
                                   const std::string& code) const {
  // The colons cannot occur in URL-safe base64, so this message never equals a token payload
  // signed with the same secret.
  return mac(secret_, "code:" + purpose + ":" + user_id + ":" + code);
}

std::string token_hash(const std::string& token) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace perlune::server::auth
