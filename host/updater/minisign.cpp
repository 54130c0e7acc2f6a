/*
 * Turns minisign's text files for public keys, secret keys and signatures into structs and back,
 * and signs or verifies data with Ed25519. Parsing goes from text through Base64 to a blob of
 * fixed size, whose fields are copied out by offset; the writers build the same blob and encode
 * it. verify and verify_prehashed share one check: first the data or its BLAKE2b-512 hash, then
 * the signature joined with the trusted comment. Data that arrives in pieces goes through
 * Prehasher, whose result verify_prehashed takes. Bad input comes back as an error, while a
 * libsodium that can't start aborts the process.
 */
#include "host/updater/minisign.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

#include <sodium.h>

namespace perlune::updater::minisign {
namespace {

// The space at the end belongs to the prefix, so a first line that stops at the colon is refused.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kPublicKeyComment = "minisign public key ";
constexpr std::string_view kSecretKeyComment = "minisign encrypted secret key";
// Counts the comment without its prefix. sign applies it to both comments, parse_signature only to
// the trusted one.
constexpr std::size_t kCommentMax = 1024;
// Key and signature files are a few hundred bytes; refuse anything far bigger.
constexpr std::size_t kTextMax = 8 * 1024;

// Secret key blob: alg(2) kdf(2) chk(2) salt(32) ops(8) mem(8) keyid(8) sk(64) checksum(32).
constexpr std::size_t kSaltAt = 6;
// With the 32-byte salt the offsets come to 38 for ops, 46 for mem, 54 for the key id, 62 for the
// key and 126 for the checksum, 158 bytes in all.
constexpr std::size_t kOpsAt = kSaltAt + crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
constexpr std::size_t kMemAt = kOpsAt + 8;
constexpr std::size_t kKeyIdAt = kMemAt + 8;
constexpr std::size_t kSkAt = kKeyIdAt + 8;
constexpr std::size_t kChecksumAt = kSkAt + 64;
constexpr std::size_t kSecretBlobSize = kChecksumAt + 32;
// 158 - 54 = 104 bytes. Everything before the key id stays readable, because the salt and the
// limits are needed to derive the stream that decrypts the rest.
constexpr std::size_t kEncryptedSize = kSecretBlobSize - kKeyIdAt;  // key id, key and checksum

// sodium_init answers 1 when the library is already set up, so only a negative result is a
// failure.
void ensure_sodium() {
  // sodium_init is safe to call repeatedly and from several threads.
  if (sodium_init() < 0) std::abort();
}

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  // Starts at the highest byte and shifts it up, so bytes 01 02 followed by zeros give 0x0201
  // whatever the host's own byte order is.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
void store_le64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Text of nothing but whitespace comes back empty. The result is a view into the caller's buffer,
// not a copy.
std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Lines without their end; a final empty line after the last LF is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the text passed in, which must outlive them. "a\r\nb\n" gives "a" and
  // "b", "a\n\nb" keeps its empty middle line, and empty text gives no lines.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Insisting on the exact size is what lets the parsers read fixed offsets from the blob without
// further bounds checks.
std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view b64, std::size_t size) {
  auto text = base64_decode(b64);
  if (!text || text->size() != size) return std::nullopt;
  return std::vector<std::uint8_t>(text->begin(), text->end());
}

// The document itself, or the document recovered from its Base64 form.
std::optional<std::string> file_text(std::string_view text) {
  text = trim(text);
  if (text.starts_with(kUntrusted)) return std::string(text);
  // A bare key line also decodes here, but its bytes don't start with the comment prefix, so it
  // yields nothing and parse_public_key treats it as a key line.
  auto decoded = base64_decode(text);
  if (decoded && std::string_view(*decoded).starts_with(kUntrusted)) return decoded;
  return std::nullopt;
}

// A line break inside a comment would shift the lines after it, and parse_signature finds each
// part by its line number.
bool valid_comment(std::string_view c) {
  return c.size() <= kCommentMax && c.find('\n') == std::string_view::npos &&
         c.find('\r') == std::string_view::npos;
}

// Unkeyed BLAKE2b-256 over algorithm, key id and key, in that order. The derivation bytes, salt
// and limits are not covered, so the same key gives the same checksum with or without a password.
std::array<std::uint8_t, 32> secret_checksum(const std::uint8_t alg[2], const KeyId& id,
                                             const std::array<std::uint8_t, 64>& sk) {
  std::array<std::uint8_t, 32> out{};
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, out.size());
  crypto_generichash_update(&st, alg, 2);
  crypto_generichash_update(&st, id.data(), id.size());
  crypto_generichash_update(&st, sk.data(), sk.size());
  crypto_generichash_final(&st, out.data(), out.size());
  return out;
}

Result<void> scrypt_stream(std::uint8_t* out, std::size_t len, std::string_view password,
                           const std::uint8_t* salt, std::uint64_t ops, std::uint64_t mem) {
  // Guards the narrowing cast below on hosts where size_t has 32 bits. A cut-down limit would
  // derive a different stream, and the right password would then look wrong.
  if (mem > SIZE_MAX) return fail("the secret key's memory limit is too large");
  if (crypto_pwhash_scryptsalsa208sha256(out, len, password.data(), password.size(), salt, ops,
                                         static_cast<std::size_t>(mem)) != 0)
    return fail("deriving the secret key's encryption key failed (out of memory?)");
  return {};
}

// Must give the same 64 bytes as Prehasher does for the same data, since signatures made with one
// are checked with the other.
std::vector<std::uint8_t> prehash(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> h(crypto_generichash_BYTES_MAX);
  crypto_generichash(h.data(), h.size(), data.data(), data.size(), nullptr, 0);
  return h;
}

}  // namespace

KdfLimits sensitive_limits() {
  return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE,
          crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE};
}
KdfLimits interactive_limits() {
  return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_INTERACTIVE,
          crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_INTERACTIVE};
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  ensure_sodium();
  // The length counts the terminating NUL: 42 bytes need 56 characters, so this is 57 and the
  // result is cut back to 56.
  const auto len = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // drop the terminator
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  ensure_sodium();
  // Twice the file limit leaves room for the Base64 form, which is a third longer than the file it
  // holds.
  if (text.size() > kTextMax * 2) return std::nullopt;
  // Three bytes for each four characters, plus three for a remainder the division drops. 56
  // characters get 45 bytes, of which 42 are used; the resize below trims the rest.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  // With no end pointer given, libsodium fails unless it consumes the whole text, so trailing junk
  // is an error. No characters are ignored either: a line break inside the text is refused, and
  // callers trim the ends first.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string key_id_hex(const KeyId& id) {
  // Sixteen digits and the terminator; the format pads small ids with leading zeros, so the width
  // is fixed.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(load_le64(id.data())));
  return buf;
}

PublicKey SecretKey::public_key() const {
  PublicKey pk;
  pk.key_id = key_id;
  // The second half of libsodium's 64-byte secret key is the public key, so nothing has to be
  // recomputed.
  std::memcpy(pk.key.data(), key.data() + 32, 32);
  return pk;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  if (text.size() > kTextMax) return fail("the public key is too long");
  std::string key_line;
  if (auto file = file_text(text)) {
    const auto lines = lines_of(*file);
    if (lines.size() < 2) return fail("the public key file has no key line");
    // Copied because the lines are views into the file text, which ends with this block.
    key_line = std::string(trim(lines[1]));
  } else {
    key_line = std::string(trim(text));
  }
  // 42 bytes: algorithm, key id and key. The comment line is not compared with them, so an id
  // printed there has no effect.
  const auto blob = decode_exact(key_line, 2 + 8 + 32);
  if (!blob) return fail("the public key is not a minisign public key");
  if ((*blob)[0] != 'E' || (*blob)[1] != 'd')
    return fail("the public key is not an Ed25519 minisign key");
  PublicKey pk;
  std::memcpy(pk.key_id.data(), blob->data() + 2, 8);
  std::memcpy(pk.key.data(), blob->data() + 10, 32);
  return pk;
}

std::string public_key_file(const PublicKey& key) {
  std::vector<std::uint8_t> blob{'E', 'd'};
  blob.insert(blob.end(), key.key_id.begin(), key.key_id.end());
  blob.insert(blob.end(), key.key.begin(), key.key.end());
  return std::string(kUntrusted) + std::string(kPublicKeyComment) + key_id_hex(key.key_id) + "\n" +
         base64_encode(blob) + "\n";
}

std::string public_key_setting(const PublicKey& key) {
  const auto file = public_key_file(key);
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
}

KeyPair generate_key_pair() {
  ensure_sodium();
  KeyPair pair;
  std::array<std::uint8_t, 32> pk{};
  // libsodium insists on writing the public half separately as well; it is dropped, since
  // public_key() reads it from the secret key.
  crypto_sign_keypair(pk.data(), pair.secret_key.key.data());
  randombytes_buf(pair.secret_key.key_id.data(), pair.secret_key.key_id.size());
  // Has to follow the random id, because public_key() copies the id along with the key.
  pair.public_key = pair.secret_key.public_key();
  return pair;
}

Result<std::string> secret_key_file(const SecretKey& key, std::optional<std::string_view> password,
                                    KdfLimits limits) {
  ensure_sodium();
  // Zeroed at the start, so without a password the derivation bytes, salt and limits all stay
  // zero.
  std::array<std::uint8_t, kSecretBlobSize> blob{};
  const std::uint8_t alg[2] = {'E', 'd'};
  blob[0] = alg[0];
  blob[1] = alg[1];
  // Only the presence of a password counts: an empty one still selects scrypt.
  blob[2] = password ? 'S' : 0;
  blob[3] = password ? 'c' : 0;
  blob[4] = 'B';
  blob[5] = '2';
  std::memcpy(&blob[kKeyIdAt], key.key_id.data(), 8);
  std::memcpy(&blob[kSkAt], key.key.data(), 64);
  // Taken over the plain key before encryption, so that parse_secret_key can tell after decrypting
  // whether the password was right.
  const auto checksum = secret_checksum(alg, key.key_id, key.key);
  std::memcpy(&blob[kChecksumAt], checksum.data(), checksum.size());
  if (password) {
    // A fresh salt for every file gives a different stream each time, even for the same key and
    // password. XORing two files with one repeated stream would cancel it out.
    randombytes_buf(&blob[kSaltAt], crypto_pwhash_scryptsalsa208sha256_SALTBYTES);
    store_le64(&blob[kOpsAt], limits.opslimit);
    store_le64(&blob[kMemAt], limits.memlimit);
    std::array<std::uint8_t, kEncryptedSize> stream{};
    if (auto ok = scrypt_stream(stream.data(), stream.size(), *password, &blob[kSaltAt],
                                limits.opslimit, limits.memlimit);
        !ok) {
      sodium_memzero(blob.data(), blob.size());
      return fail(ok.error());
    }
    // Encrypts key id, key and checksum in place. XOR undoes itself, so parse_secret_key runs the
    // same loop to decrypt.
    for (std::size_t i = 0; i < kEncryptedSize; ++i) blob[kKeyIdAt + i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  }
  auto text =
      std::string(kUntrusted) + std::string(kSecretKeyComment) + "\n" + base64_encode(blob) + "\n";
  // The raw copy of the key is wiped once it is encoded. Without a password the returned text
  // still holds the key in readable form.
  sodium_memzero(blob.data(), blob.size());
  return text;
}

namespace {
Result<std::vector<std::uint8_t>> secret_blob(std::string_view text) {
  if (text.size() > kTextMax) return fail("the secret key file is too long");
  // Lines after the second are ignored. Unlike a public key or a signature, a secret key is not
  // accepted as the Base64 of its whole file.
  const auto lines = lines_of(trim(text));
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return fail("the secret key file is not a minisign secret key");
  auto blob = decode_exact(trim(lines[1]), kSecretBlobSize);
  if (!blob || (*blob)[0] != 'E' || (*blob)[1] != 'd' || (*blob)[4] != 'B' || (*blob)[5] != '2')
    return fail("the secret key file is not a minisign secret key");
  // Both bytes must agree, which is why callers can decide on the first one alone.
  const bool scrypt = (*blob)[2] == 'S' && (*blob)[3] == 'c';
  const bool plain = (*blob)[2] == 0 && (*blob)[3] == 0;
  if (!scrypt && !plain) return fail("the secret key uses an unknown key derivation");
  return std::move(*blob);
}
}  // namespace

Result<bool> secret_key_is_encrypted(std::string_view text) {
  auto blob = secret_blob(text);
  if (!blob) return fail(blob.error());
  return (*blob)[2] == 'S';
}

Result<SecretKey> parse_secret_key(std::string_view text,
                                   std::optional<std::string_view> password) {
  ensure_sodium();
  auto parsed = secret_blob(text);
  if (!parsed) return fail(parsed.error());
  auto& blob = *parsed;
  // When this is false, a password that was passed in is simply not used.
  const bool encrypted = blob[2] == 'S';
  if (encrypted) {
    if (!password) return fail("the secret key is encrypted; a password is needed");
    std::array<std::uint8_t, kEncryptedSize> stream{};
    if (auto ok = scrypt_stream(stream.data(), stream.size(), *password, &blob[kSaltAt],
                                load_le64(&blob[kOpsAt]), load_le64(&blob[kMemAt]));
        !ok)
      return fail(ok.error());
    // A wrong password doesn't fail here; it produces random-looking bytes that only the checksum
    // below exposes.
    for (std::size_t i = 0; i < kEncryptedSize; ++i) blob[kKeyIdAt + i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  }
  SecretKey key;
  std::memcpy(key.key_id.data(), &blob[kKeyIdAt], 8);
  std::memcpy(key.key.data(), &blob[kSkAt], 64);
  const std::uint8_t alg[2] = {blob[0], blob[1]};
  const auto checksum = secret_checksum(alg, key.key_id, key.key);
  // The minisign tool leaves the checksum of a key without a password zeroed.
  const bool unchecked = !encrypted && sodium_is_zero(&blob[kChecksumAt], checksum.size());
  // The exemption for a zeroed checksum applies to unencrypted files only. An encrypted file must
  // match, or any password would seem to open it. Damage to the encrypted bytes is therefore also
  // reported as a wrong password.
  const bool good =
      unchecked || sodium_memcmp(checksum.data(), &blob[kChecksumAt], checksum.size()) == 0;
  sodium_memzero(blob.data(), blob.size());
  if (!good) {
    // After a mismatch in an unencrypted file these bytes can be nearly the whole real key, so
    // they are wiped too.
    sodium_memzero(key.key.data(), key.key.size());
    return fail(encrypted ? "wrong password for the secret key" : "the secret key file is corrupt");
  }
  return key;
}

Result<Signature> sign(const SecretKey& key, std::span<const std::uint8_t> data,
                       std::string_view trusted_comment, bool prehashed,
                       std::string_view untrusted_comment) {
  ensure_sodium();
  // Checked before anything is signed, so a refused comment leaves no partial signature.
  if (!valid_comment(trusted_comment) || !valid_comment(untrusted_comment))
    return fail("a signature comment must be one line of at most 1024 bytes");
  Signature sig;
  sig.prehashed = prehashed;
  sig.key_id = key.key_id;
  sig.trusted_comment = std::string(trusted_comment);
  sig.untrusted_comment = std::string(untrusted_comment);
  if (prehashed) {
    // Ed25519 then signs the 64-byte hash as its message, which is what allows verification
    // without holding all the data at once.
    const auto h = prehash(data);
    crypto_sign_detached(sig.signature.data(), nullptr, h.data(), h.size(), key.key.data());
  } else {
    crypto_sign_detached(sig.signature.data(), nullptr, data.data(), data.size(), key.key.data());
  }
  // The second signature binds the trusted comment to this very signature, so it can't be moved to
  // another one. The untrusted comment and the key id are in neither signature.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
  crypto_sign_detached(sig.global_signature.data(), nullptr, global.data(), global.size(),
                       key.key.data());
  return sig;
}

Result<Signature> parse_signature(std::string_view text) {
  if (text.size() > kTextMax * 2) return fail("the signature is too long");
  const auto file = file_text(text);
  if (!file) return fail("the signature is not a minisign signature");
  const auto lines = lines_of(*file);
  // Comment, signature, trusted comment, global signature. Further lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("the signature is not a minisign signature");
  // 74 bytes: algorithm, key id and signature.
  const auto blob = decode_exact(trim(lines[1]), 2 + 8 + 64);
  const auto global = decode_exact(trim(lines[3]), 64);
  if (!blob || !global) return fail("the signature is not a minisign signature");
  Signature sig;
  if ((*blob)[0] == 'E' && (*blob)[1] == 'D')
    sig.prehashed = true;
  else if ((*blob)[0] == 'E' && (*blob)[1] == 'd')
    sig.prehashed = false;
  else
    return fail("the signature uses an unknown algorithm");
  std::memcpy(sig.key_id.data(), blob->data() + 2, 8);
  std::memcpy(sig.signature.data(), blob->data() + 10, 64);
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  sig.untrusted_comment = std::string(lines[0].substr(kUntrusted.size()));
  // Not trimmed, because the global signature covers the exact bytes: a lost trailing space would
  // make verification fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (sig.trusted_comment.size() > kCommentMax) return fail("the trusted comment is too long");
  return sig;
}

// Expects comments without line breaks, as sign and parse_signature deliver them; nothing is
// checked here.
std::string signature_file(const Signature& sig) {
  std::vector<std::uint8_t> blob{'E', static_cast<std::uint8_t>(sig.prehashed ? 'D' : 'd')};
  blob.insert(blob.end(), sig.key_id.begin(), sig.key_id.end());
  blob.insert(blob.end(), sig.signature.begin(), sig.signature.end());
  return std::string(kUntrusted) + sig.untrusted_comment + "\n" + base64_encode(blob) + "\n" +
         std::string(kTrusted) + sig.trusted_comment + "\n" + base64_encode(sig.global_signature) +
         "\n";
}

namespace {

// The signature over `signed_data` (the data, or its prehash), then the
// global signature over the trusted comment.
Result<std::string> verify_signed(const PublicKey& key, const Signature& sig,
                                  std::span<const std::uint8_t> signed_data) {
  ensure_sodium();
  // Comes first only to give a clearer message than a failed signature would. The id is not
  // signed, so a match proves nothing and the checks below decide.
  if (sig.key_id != key.key_id)
    return fail("the signature was made with another key (key id " + key_id_hex(sig.key_id) +
                ", expected " + key_id_hex(key.key_id) + ")");
  if (crypto_sign_verify_detached(sig.signature.data(), signed_data.data(), signed_data.size(),
                                  key.key.data()) != 0)
    return fail("signature verification failed: the archive does not match its signature");
  // Rebuilds the bytes sign used, signature first and then comment. Any other order fails.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return fail("signature verification failed: the trusted comment is not signed");
  // Reached only when both signatures hold, so callers get the comment from here rather than from
  // an unverified Signature.
  return sig.trusted_comment;
}

}  // namespace

Result<std::string> verify(const PublicKey& key, const Signature& sig,
                           std::span<const std::uint8_t> data) {
  if (!sig.prehashed) return verify_signed(key, sig, data);
  ensure_sodium();
  const auto h = prehash(data);
  return verify_signed(key, sig, h);
}

// The header reserves raw bytes for the hash state and so needs no sodium.h. If libsodium's state
// outgrew them, this stops the build instead of letting it write past the buffer.
static_assert(sizeof(crypto_generichash_state) <= 384 && alignof(crypto_generichash_state) <= 64);

// The hash length set here must be the one finish() asks for, 64 bytes in both places.
Prehasher::Prehasher() {
  ensure_sodium();
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                          crypto_generichash_BYTES_MAX);
}

// Where the data is cut makes no difference: "ab" then "c" hashes like "abc". Order does matter.
void Prehasher::update(std::span<const std::uint8_t> piece) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                            piece.data(), piece.size());
}

// Ends the hash. Only the constructor starts one, so each object serves one stream: no update or
// second finish after this.
Prehash Prehasher::finish() {
  Prehash out{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), out.data(),
                           out.size());
  return out;
}

Result<std::string> verify_prehashed(const PublicKey& key, const Signature& sig,
                                     const Prehash& hash) {
  // A signature that isn't prehashed covers the data itself, so the hash can't be checked against
  // it; such signatures need verify and the full data.
  if (!sig.prehashed) return fail("signature verification failed: the signature is not prehashed");
  return verify_signed(key, sig, hash);
}

}  // namespace perlune::updater::minisign
