#pragma once
// Minisign key and signature files (Ed25519 through libsodium), readable and
// writable byte for byte as the minisign tool writes them.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace perlune::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct SecretKey {
  KeyId key_id{};
  std::array<std::uint8_t, 64> key{};  // libsodium's seed || public key form

  PublicKey public_key() const;
};

struct KeyPair {
  PublicKey public_key;
  SecretKey secret_key;
};

struct Signature {
  bool prehashed = true;  // "ED": signs BLAKE2b-512 of the data; "Ed": signs the data
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string untrusted_comment;
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // signs signature || trusted comment
};

// scrypt cost of an encrypted secret key; stored in the file itself.
struct KdfLimits {
  std::uint64_t opslimit;
  std::uint64_t memlimit;
};
// What the minisign tool uses; the cheap form is for tests.
KdfLimits sensitive_limits();
KdfLimits interactive_limits();

// The key id as minisign prints it: the little-endian number in upper-case hex.
std::string key_id_hex(const KeyId& id);

// Reads a public key given as its two-line file, as the Base64 of that whole
// file (the 152-character build setting) or as the bare key line.
Result<PublicKey> parse_public_key(std::string_view text);
std::string public_key_file(const PublicKey& key);
// Base64 of public_key_file(): the form the application is configured with.
std::string public_key_setting(const PublicKey& key);

KeyPair generate_key_pair();

// The secret key file; encrypted with scrypt when a password is given.
Result<std::string> secret_key_file(const SecretKey& key, std::optional<std::string_view> password,
                                    KdfLimits limits = sensitive_limits());
// Fails on a wrong password (the checksum does not match) or a malformed file.
Result<SecretKey> parse_secret_key(std::string_view text, std::optional<std::string_view> password);
// Whether a secret key file needs a password to open.
Result<bool> secret_key_is_encrypted(std::string_view text);

// Comments are single lines of at most 1024 bytes.
Result<Signature> sign(const SecretKey& key, std::span<const std::uint8_t> data,
                       std::string_view trusted_comment, bool prehashed = true,
                       std::string_view untrusted_comment = "signature from minisign secret key");

// Reads a signature given as its four-line file or as the Base64 of that file.
Result<Signature> parse_signature(std::string_view text);
std::string signature_file(const Signature& sig);

// Checks the key id, the signature over the data, then the global signature
// over the trusted comment; answers the trusted comment.
Result<std::string> verify(const PublicKey& key, const Signature& sig,
                           std::span<const std::uint8_t> data);

using Prehash = std::array<std::uint8_t, 64>;

// BLAKE2b-512 of data given piece by piece: what a prehashed ("ED")
// signature signs, so data can be checked as it streams past.
class Prehasher {
 public:
  Prehasher();
  void update(std::span<const std::uint8_t> piece);
  Prehash finish();

 private:
  alignas(64) std::array<unsigned char, 384> state_{};
};

// As verify, for a prehashed signature, given the data's prehash.
Result<std::string> verify_prehashed(const PublicKey& key, const Signature& sig,
                                     const Prehash& hash);

// Base64 (standard alphabet, padded), as minisign files use it.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace perlune::updater::minisign
