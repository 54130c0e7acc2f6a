/*
 * Checks the key and signature formats against themselves: what the writers produce must have the
 * expected layout and read back unchanged, and altered input must be refused. Each test gets a
 * fresh random key pair from the fixture, so assertions rest on lengths, prefixes and round trips
 * instead of fixed key bytes. Several tests damage one chosen part of a valid file, which shows
 * which check catches it.
 */
#include "host/updater/minisign.hpp"

#include <gtest/gtest.h>

namespace perlune::updater::minisign {
namespace {

// A view of the string's own bytes, so the string has to live as long as the span is used.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class Minisign : public ::testing::Test {
 protected:
  KeyPair pair = generate_key_pair();
  // The explicit length of 32 keeps the nul and what follows it; without it the string would end
  // after 21 bytes and binary data would go untested.
  std::string archive = std::string("perlune archive bytes\0with a nul", 32);
};

TEST_F(Minisign, PublicKeyFileHasTheMinisignLayout) {
  const auto file = public_key_file(pair.public_key);
  const auto id = key_id_hex(pair.public_key.key_id);
  ASSERT_EQ(id.size(), 16u);
  // 19 characters of prefix, 20 of text, 16 of id and the line break make 56.
  EXPECT_EQ(file.substr(0, 56), "untrusted comment: minisign public key " + id + "\n");
  EXPECT_EQ(file.size(), 113u);
  // The 42-byte blob encodes to 56 characters, so the file has 56 + 56 + 1 = 113 bytes, and those
  // encode to 152.
  EXPECT_EQ(public_key_setting(pair.public_key).size(), 152u);
  // The id is the little-endian number: its first byte is the last hex pair.
  char last[3];
  std::snprintf(last, sizeof last, "%02X", pair.public_key.key_id[0]);
  // An id starting with byte 0x0A must end in "0A".
  EXPECT_EQ(id.substr(14), last);

  // Every accepted spelling reads back as the same key.
  const auto key_line = file.substr(56, 56);
  // File, setting and bare key line, then the setting with line breaks around it, which only the
  // trimming makes acceptable.
  for (const auto& text : {file, public_key_setting(pair.public_key), key_line,
                           "\n" + public_key_setting(pair.public_key) + "\n"}) {
    auto parsed = parse_public_key(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->key, pair.public_key.key);
    EXPECT_EQ(parsed->key_id, pair.public_key.key_id);
  }
}

TEST_F(Minisign, RefusesMalformedKeysAndSignatures) {
  const auto file = public_key_file(pair.public_key);
  // "Ed" is the first two bytes of the key line: "RWQ…" in Base64; change the algorithm.
  const auto key_line = file.substr(56, 56);
  auto blob = *base64_decode(key_line);
  // Size and Base64 stay valid, so only the algorithm check can refuse this key.
  blob[1] = 'X';
  const auto bad_alg = base64_encode(bytes_of(blob));
  // Cutting the file at 80 leaves 24 characters of key line, 18 bytes instead of 42. Dropping four
  // characters from the setting removes "unt" from the decoded text, so it no longer starts with
  // the prefix, and as a bare key its 110 bytes are too many.
  for (const std::string& text : {std::string(), std::string("hello"), file.substr(0, 80), bad_alg,
                                  std::string("untrusted comment: x\nnot base64!\n"),
                                  public_key_setting(pair.public_key).substr(4)}) {
    EXPECT_FALSE(parse_public_key(text).ok()) << text;
  }

  auto sig = sign(pair.secret_key, bytes_of(archive), "version:1.0.0");
  ASSERT_TRUE(sig.ok());
  const auto text = signature_file(*sig);
  // Half the text ends inside the second line, short of the four needed. Dropping three Base64
  // characters, not four, leaves a length that isn't a multiple of four.
  for (const std::string& bad :
       {std::string(), std::string("untrusted comment: only\n"), text.substr(0, text.size() / 2),
        std::string("garbage\n") + text, base64_encode(bytes_of(text)).substr(3)}) {
    EXPECT_FALSE(parse_signature(bad).ok()) << bad;
  }
  EXPECT_FALSE(sign(pair.secret_key, bytes_of(archive), "two\nlines").ok());
}

TEST_F(Minisign, SignsAndVerifiesBothVariants) {
  for (const bool prehashed : {true, false}) {
    auto sig = sign(pair.secret_key, bytes_of(archive), "timestamp:1\tversion:2.5.0", prehashed);
    ASSERT_TRUE(sig.ok()) << sig.error();
    const auto text = signature_file(*sig);
    // This first line takes 54 characters with its line break, so the Base64 of the algorithm
    // bytes starts at 54 below.
    EXPECT_TRUE(text.starts_with("untrusted comment: signature from minisign secret key\n"));
    // The algorithm bytes: "ED" for prehashed ("RU…" in Base64), "Ed" for legacy ("RW…").
    EXPECT_EQ(text.substr(54, 2), prehashed ? "RU" : "RW") << text;
    for (const auto& form : {text, base64_encode(bytes_of(text))}) {
      auto parsed = parse_signature(form);
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      EXPECT_EQ(parsed->prehashed, prehashed);
      auto trusted = verify(pair.public_key, *parsed, bytes_of(archive));
      ASSERT_TRUE(trusted.ok()) << trusted.error();
      // The tab has to survive both forms, as the comment is signed byte for byte.
      EXPECT_EQ(*trusted, "timestamp:1\tversion:2.5.0");
    }
  }
}

TEST_F(Minisign, RefusesWhatDoesNotMatch) {
  const auto sig = *sign(pair.secret_key, bytes_of(archive), "version:2.5.0");

  std::string tampered_archive = archive;
  // One flipped bit is enough: the hash changes and the first signature fails.
  tampered_archive[3] ^= 1;
  EXPECT_FALSE(verify(pair.public_key, sig, bytes_of(tampered_archive)).ok());

  Signature tampered_sig = sig;
  tampered_sig.signature[10] ^= 1;
  EXPECT_FALSE(verify(pair.public_key, tampered_sig, bytes_of(archive)).ok());

  // Rewriting the trusted comment in the file breaks the global signature.
  std::string text = signature_file(sig);
  // Changes the content but not the layout, so parsing succeeds and the refusal has to come from
  // verify.
  text.replace(text.find("version:2.5.0"), 13, "version:9.9.9");
  auto rewritten = parse_signature(text);
  ASSERT_TRUE(rewritten.ok());
  auto refused = verify(pair.public_key, *rewritten, bytes_of(archive));
  ASSERT_FALSE(refused.ok());
  // The data signature still holds, so the message must name the comment, which shows that the
  // second check ran.
  EXPECT_NE(refused.error().find("trusted comment"), std::string::npos);

  // Another key, and another key that claims this key's id.
  auto other = generate_key_pair();
  auto wrong_key = verify(other.public_key, sig, bytes_of(archive));
  ASSERT_FALSE(wrong_key.ok());
  EXPECT_NE(wrong_key.error().find("another key"), std::string::npos);
  // With the ids made equal the early comparison passes, and the Ed25519 check alone must refuse
  // the key.
  other.public_key.key_id = pair.public_key.key_id;
  EXPECT_FALSE(verify(other.public_key, sig, bytes_of(archive)).ok());
}

TEST_F(Minisign, SecretKeyRoundTrips) {
  // No password means no scrypt run, so the costly default limits don't slow this down.
  auto plain = secret_key_file(pair.secret_key, std::nullopt);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->starts_with("untrusted comment: minisign encrypted secret key\n"));
  EXPECT_FALSE(*secret_key_is_encrypted(*plain));
  auto read = parse_secret_key(*plain, std::nullopt);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->key, pair.secret_key.key);
  EXPECT_EQ(read->key_id, pair.secret_key.key_id);

  // The cheap limits are stored in the file, so parse_secret_key needs no hint to use them.
  auto locked = secret_key_file(pair.secret_key, "correct horse", interactive_limits());
  ASSERT_TRUE(locked.ok());
  EXPECT_TRUE(*secret_key_is_encrypted(*locked));
  EXPECT_EQ(locked->find(base64_encode(pair.secret_key.key)), std::string::npos);
  auto opened = parse_secret_key(*locked, "correct horse");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->key, pair.secret_key.key);
  // The key still signs what the public key verifies.
  auto sig = sign(*opened, bytes_of(archive), "version:1.0.0");
  EXPECT_TRUE(verify(pair.public_key, *sig, bytes_of(archive)).ok());

  auto wrong = parse_secret_key(*locked, "wrong horse");
  ASSERT_FALSE(wrong.ok());
  // The exact text matters: it separates a wrong password from the corrupt-file error below.
  EXPECT_EQ(wrong.error(), "wrong password for the secret key");
  EXPECT_FALSE(parse_secret_key(*locked, std::nullopt).ok());

  // The minisign tool writes a key without a password with a zeroed checksum.
  auto zeroed = *base64_decode(plain->substr(plain->find('\n') + 1, 212));
  // The checksum is the last 32 bytes, 126 to 157.
  std::fill(zeroed.end() - 32, zeroed.end(), '\0');
  auto from_tool = parse_secret_key(
      "untrusted comment: minisign encrypted secret key\n" + base64_encode(bytes_of(zeroed)) + "\n",
      std::nullopt);
  ASSERT_TRUE(from_tool.ok()) << from_tool.error();
  EXPECT_EQ(from_tool->key, pair.secret_key.key);

  // A flipped byte in an unencrypted key fails its checksum.
  auto blob = *base64_decode(plain->substr(plain->find('\n') + 1, 212));
  // Byte 100 lies in the key, which runs from 62 to 125. The checksum is left as written, not
  // zeroed, so it is compared and fails.
  blob[100] ^= 1;
  // Only the prefix of the first line is checked, so a different comment is no reason for the
  // refusal.
  const auto corrupt = "untrusted comment: x\n" + base64_encode(bytes_of(blob)) + "\n";
  auto refused = parse_secret_key(corrupt, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the secret key file is corrupt");
}

}  // namespace
}  // namespace perlune::updater::minisign
