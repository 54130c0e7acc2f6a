/*
 * Tests signed tokens, token hashes and password hashes against real libsodium, which each test
 * initialises first. Token times are passed in as fixed numbers, so expiry does not depend on the
 * clock.
 */
#include "server/auth/tokens.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "server/auth/password.hpp"

namespace perlune::server::auth {
namespace {

const std::string kSecret(40, 's');

TEST(AccessTokens, RoundTripAndRefusals) {
  ASSERT_GE(sodium_init(), 0);
  TokenSigner signer(kSecret);
  const std::int64_t now = 1'800'000'000;
  auto token = signer.issue_at("user-1", 3, now + 60);
  auto claims = signer.verify(token, now);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->user_id, "user-1");
  EXPECT_EQ(claims->generation, 3);

  std::string tampered = token;
  // Picks a letter that differs from the present one, so the payload really changes and its MAC no
  // longer fits.
  tampered[2] = tampered[2] == 'A' ? 'B' : 'A';
  const std::string refused[] = {
      tampered,
      TokenSigner(std::string(40, 't')).issue_at("user-1", 3, now + 60),  // other secret
      signer.issue_at("user-1", 3, now),                                  // expired
      "",
      "no-dot",
      token + ".extra",
  };
  // The expired case has exp equal to now, which pins down that a token is already refused in its
  // expiry second.
  for (const auto& t : refused) EXPECT_FALSE(signer.verify(t, now)) << t;
}

TEST(TokenHash, IsStableAndDistinct) {
  ASSERT_GE(sodium_init(), 0);
  EXPECT_EQ(token_hash("abc"), token_hash("abc"));
  EXPECT_NE(token_hash("abc"), token_hash("abd"));
  EXPECT_EQ(token_hash("abc").size(), 64u);
}

TEST(Passwords, Argon2idVerifiesOnlyTheRightPassword) {
  ASSERT_GE(sodium_init(), 0);
  auto hash = hash_password("correct horse");
  ASSERT_TRUE(hash);
  // The prefix names the algorithm, so a change of algorithm in hash_password shows up here.
  EXPECT_EQ(hash->rfind("$argon2id$", 0), 0u);
  EXPECT_TRUE(verify_password(*hash, "correct horse"));
  EXPECT_FALSE(verify_password(*hash, "correct horsE"));
  EXPECT_FALSE(verify_password("", "correct horse"));
  EXPECT_NE(*hash, *hash_password("correct horse"));  // salted
}

}  // namespace
}  // namespace perlune::server::auth
