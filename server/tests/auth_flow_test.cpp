// Accounts and sessions against the real server.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "server/tests/server_process.hpp"

namespace perlune::server::testing {
namespace {

// Drives sign-up, sign-in, mail confirmation, password reset and throttling over HTTP against a
// running server, and reads links and codes from the mails it leaves in its outbox directory. The
// AuthFlow tests share one server, so each signs up addresses of its own and must not rely on a
// clean state. The tests that count attempts per client use a fresh server each and name the
// client in a forwarded-for header. A typical test signs up, takes a token or code from the
// outbox, spends it, and then checks which sessions and passwords still work.
class AuthFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new ServerProcess(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  static ServerProcess* server;
};
ServerProcess* AuthFlow::server = nullptr;

TEST_F(AuthFlow, SignUpVerifySignInRefreshMe) {
  // The address is sent with outer spaces and capitals and must come back trimmed and in lower
  // case. The steps below then use that form to find the mail and to sign in.
  auto up = server->post("/auth/signup", {{"email", "  Ada@Example.COM "},
                                          {"password", "analytical engine"},
                                          {"display_name", "Ada"}});
  ASSERT_EQ(up.status, 201) << up.body;
  auto body = up.json();
  EXPECT_EQ(body["user"]["email"], "ada@example.com");
  EXPECT_EQ(body["user"]["display_name"], "Ada");
  EXPECT_EQ(body["user"]["is_verified"], false);
  EXPECT_TRUE(body["access_token"].is_string());
  EXPECT_TRUE(body["refresh_token"].is_string());

  // The verification link is in the outbox; the log never shows the token.
  auto token =
      token_from_outbox(server->data_dir(), "ada@example.com", "quellmark://verify-email?token=");
  // An empty token has to stop the test here: searching the log for an empty string matches at
  // position 0, which would look like a leak.
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(server->log().find(token), std::string::npos);
  EXPECT_EQ(server->post("/auth/verify-email", {{"token", token}}).status, 204);
  EXPECT_EQ(server->post("/auth/verify-email", {{"token", token}}).status, 400);  // single use

  auto in = server->post("/auth/login",
                         {{"email", "ada@example.com"}, {"password", "analytical engine"}});
  ASSERT_EQ(in.status, 200) << in.body;
  auto refresh = server->post("/auth/refresh", {{"refresh_token", in.json()["refresh_token"]}});
  ASSERT_EQ(refresh.status, 200) << refresh.body;
  EXPECT_EQ(refresh.json()["token_type"], "bearer");
  // The access token lasts 900 seconds, that is 15 minutes.
  EXPECT_EQ(refresh.json()["expires_in"], 900);
  auto me = server->get("/auth/me", refresh.json()["access_token"]);
  ASSERT_EQ(me.status, 200);
  // The profile was unverified in the sign-up answer, so this shows that spending the link changed
  // the account. The matching id below ties the new session to the same user.
  EXPECT_EQ(me.json()["is_verified"], true);
  EXPECT_EQ(me.json()["id"], body["user"]["id"]);

  // A display name of spaces only is stored as no name and comes back as null, not as an empty
  // string.
  auto renamed = server->send_json("PATCH", "/auth/me", {{"display_name", "   "}},
                                   refresh.json()["access_token"]);
  ASSERT_EQ(renamed.status, 200);
  EXPECT_TRUE(renamed.json()["display_name"].is_null());
}

TEST_F(AuthFlow, SignUpAndSignInFailures) {
  sign_up(*server, "dup@example.com");
  // The signup cases set the password limits, as 8 characters pass the length check and 7 do not,
  // and show that addresses clash regardless of case. A wrong password and an unknown address both
  // answer 401, so the status does not tell which addresses have accounts.
  struct Case {
    const char* path;
    Json body;
    int status;
  } cases[] = {
      {"/auth/signup", {{"email", "DUP@example.com"}, {"password", "12345678"}}, 409},
      {"/auth/signup", {{"email", "short@example.com"}, {"password", "1234567"}}, 422},
      {"/auth/signup", {{"email", "not-an-address"}, {"password", "12345678"}}, 422},
      {"/auth/signup", {{"email", "x@example.com"}, {"password", 12345678}}, 422},
      {"/auth/login", {{"email", "dup@example.com"}, {"password", "wrong password"}}, 401},
      {"/auth/login", {{"email", "nobody@example.com"}, {"password", "whatever1"}}, 401},
      {"/auth/refresh", {{"refresh_token", "made-up"}}, 401},
      {"/auth/reset-password", {{"token", "made-up"}, {"new_password", "long enough"}}, 400},
      {"/auth/verify-email", {{"token", "made-up"}}, 400},
  };
  for (const auto& c : cases) {
    auto r = server->post(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.dump() << " -> " << r.body;
    // Every refusal in the table must be JSON with a "detail" field, whatever its status.
    EXPECT_TRUE(r.json().contains("detail")) << r.body;
  }
}

TEST_F(AuthFlow, ForgotAndResendNeverRevealAccounts) {
  // The account is left unverified so that asking for the verification mail again is a real
  // request for it, and the comparison with an unknown address means something.
  auto user = sign_up(*server, "known@example.com", "first password", false);
  for (const char* path : {"/auth/forgot-password", "/auth/resend-verification"}) {
    auto known = server->post(path, {{"email", "known@example.com"}});
    auto unknown = server->post(path, {{"email", "unknown@example.com"}});
    EXPECT_EQ(known.status, 204) << path;
    EXPECT_EQ(unknown.status, known.status) << path;
    // Status and body must both match, since a difference in either would tell a caller whether
    // the address has an account.
    EXPECT_EQ(unknown.body, known.body) << path;
  }
  // The bare scheme matches any app link, so this shows that neither request sent one to the
  // unknown address.
  EXPECT_TRUE(token_from_outbox(server->data_dir(), "unknown@example.com", "quellmark://").empty());

  auto reset = token_from_outbox(server->data_dir(), "known@example.com",
                                 "quellmark://reset-password?token=");
  ASSERT_FALSE(reset.empty());
  EXPECT_EQ(
      server->post("/auth/reset-password", {{"token", reset}, {"new_password", "second password"}})
          .status,
      204);
  // The reset ended every session and the old password.
  EXPECT_EQ(server->post("/auth/refresh", {{"refresh_token", user.refresh_token}}).status, 401);
  // Access tokens end with the reset as well, before their own expiry, so a session opened with
  // the old password is cut off at once.
  EXPECT_EQ(server->get("/auth/me", user.access_token).status, 401);
  EXPECT_EQ(
      server->post("/auth/login", {{"email", "known@example.com"}, {"password", "first password"}})
          .status,
      401);
  EXPECT_EQ(
      server->post("/auth/login", {{"email", "known@example.com"}, {"password", "second password"}})
          .status,
      200);
  // The new password is long enough to be accepted, so the 400 is due to the token, which the
  // first reset has spent.
  EXPECT_EQ(
      server->post("/auth/reset-password", {{"token", reset}, {"new_password", "third password"}})
          .status,
      400);
}

TEST_F(AuthFlow, SignOutEverywhereEndsRefreshAndAccessTokens) {
  auto user = sign_up(*server, "everywhere@example.com");
  // A second session of the same user. The sign-out below is sent with the first session's access
  // token and has to end both.
  auto second =
      server->post("/auth/login", {{"email", user.email}, {"password", user.password}}).json();
  EXPECT_EQ(server->post("/auth/logout-all", Json::object(), user.access_token).status, 204);
  // The JSON value is converted explicitly because both entries of the list must have the same
  // type, std::string.
  for (const std::string& rt : {user.refresh_token, second["refresh_token"].get<std::string>()}) {
    EXPECT_EQ(server->post("/auth/refresh", {{"refresh_token", rt}}).status, 401);
  }
  EXPECT_EQ(server->get("/auth/me", second["access_token"]).status, 401);
}

TEST_F(AuthFlow, SignOutEndsOnlyThisDevicesRefreshToken) {
  auto user = sign_up(*server, "one-device@example.com");
  auto other = sign_up(*server, "bystander@example.com");
  auto laptop =
      server->post("/auth/login", {{"email", user.email}, {"password", user.password}}).json();
  const std::string laptop_token = laptop["refresh_token"];
  // Tells whether a session is still alive by trying to refresh it. It is called only after the
  // sign-outs, so the attempt itself cannot affect them.
  auto refreshes = [&](const std::string& token) {
    return server->post("/auth/refresh", {{"refresh_token", token}}).status == 200;
  };
  struct Case {
    std::string name, token;
  } cases[] = {
      // Another user's token and an unknown one answer alike, and change nothing.
      {"another user's token", other.refresh_token},
      {"unknown token", "not-a-token"},
      {"this device", user.refresh_token},
      {"again", user.refresh_token},
  };
  // The order matters for the last two cases: the first of them ends the session, and the second
  // repeats the call with a token that is already dead. Both must answer 204 with an empty body.
  for (const auto& c : cases) {
    auto r = server->post("/auth/logout", {{"refresh_token", c.token}}, user.access_token);
    EXPECT_EQ(r.status, 204) << c.name;
    EXPECT_TRUE(r.body.empty()) << c.name;
  }
  EXPECT_FALSE(refreshes(user.refresh_token));
  // The user's other session and the bystander's session must survive. The second proves that
  // sending someone else's token did not end it, although the answer was 204.
  EXPECT_TRUE(refreshes(laptop_token));
  EXPECT_TRUE(refreshes(other.refresh_token));
  // A refresh token alone is not enough to sign out: without an access token the answer is 401.
  // With an access token but no refresh token it is 422.
  EXPECT_EQ(server->post("/auth/logout", {{"refresh_token", laptop_token}}).status, 401);
  EXPECT_EQ(server->post("/auth/logout", Json::object(), user.access_token).status, 422);
}

TEST_F(AuthFlow, PasswordChangeAnswersANewRefreshTokenAndKillsTheOld) {
  auto user = sign_up(*server, "changer@example.com", "old password");
  auto wrong = server->post(
      "/auth/me/password",
      {{"current_password", "not it at all"}, {"new_password", "new password"}}, user.access_token);
  // A wrong current password answers 400, not 401, although the access token itself is valid.
  EXPECT_EQ(wrong.status, 400);
  auto changed = server->post(
      "/auth/me/password", {{"current_password", "old password"}, {"new_password", "new password"}},
      user.access_token);
  ASSERT_EQ(changed.status, 200) << changed.body;
  // The change ends the old session, so the caller has to store this token to stay signed in. The
  // next lines check both halves: the old token is refused, and the new one yields a working
  // access token.
  const std::string fresh = changed.json()["refresh_token"];
  EXPECT_EQ(server->post("/auth/refresh", {{"refresh_token", user.refresh_token}}).status, 401);
  auto refreshed = server->post("/auth/refresh", {{"refresh_token", fresh}});
  ASSERT_EQ(refreshed.status, 200);
  EXPECT_EQ(server->get("/auth/me", refreshed.json()["access_token"]).status, 200);
  EXPECT_EQ(
      server->post("/auth/login", {{"email", user.email}, {"password", "new password"}}).status,
      200);
}

TEST_F(AuthFlow, FailedSignInsAreThrottledPerAddress) {
  auto user = sign_up(*server, "throttled@example.com");
  int last = 0;
  // Only the last of the six answers is kept: by the sixth wrong guess the address must be held
  // back.
  for (int i = 0; i < 6; ++i) {
    last = server->post("/auth/login", {{"email", user.email}, {"password", "wrong guess"}}).status;
  }
  EXPECT_EQ(last, 429);
  // Even the right password waits until the window has passed.
  EXPECT_EQ(
      server->post("/auth/login", {{"email", user.email}, {"password", user.password}}).status,
      429);
  // Another address from the same client is not blocked yet.
  auto other = sign_up(*server, "unthrottled@example.com");
  EXPECT_EQ(
      server->post("/auth/login", {{"email", other.email}, {"password", other.password}}).status,
      200);
}

// The mails work without the desktop app: a link to the web UI's own page
// and a code to type, each once, with a few wrong guesses allowed.
TEST(MailCodes, VerifyAndResetWithTheWebLinkOrTheCode) {
  const std::string web = "http://127.0.0.1:4173";
  // The origin is given with a trailing slash, while the links below are looked up without a
  // doubled one. The server therefore has to join origin and path with a single slash.
  ServerProcess server({.args = {}, .env = {{"PERLUNE_WEB_ORIGIN", web + "/"}}});
  const auto& dir = server.data_dir();
  auto ann = sign_up(server, "ann.codes@example.com", "first password", /*verify=*/false);
  const std::string app_token =
      token_from_outbox(dir, ann.email, "quellmark://verify-email?token=");
  ASSERT_FALSE(app_token.empty());
  // The app link and the web link in the mail carry the same token, so spending one spends the
  // other.
  EXPECT_EQ(token_from_outbox(dir, ann.email, web + "/verify-email?token="), app_token);
  const std::string code = token_from_outbox(dir, ann.email, "verification screen: ");
  ASSERT_EQ(code.size(), 6u);
  // A wrong guess must still be six digits, so that it is refused for its value and not for its
  // form. If the code happens to be 000000, the guess becomes 000001.
  const std::string wrong = code == "000000" ? "000001" : "000000";

  // The cases run in order against one code. The refusals before the right code must stay below
  // the limit of five tested further down, and the last case works only because the one before it
  // has spent the code.
  struct Case {
    std::string name;
    Json body;
    int status;
  } verify_cases[] = {
      {"wrong code", {{"email", ann.email}, {"code", wrong}}, 400},
      {"not six digits", {{"email", ann.email}, {"code", code.substr(0, 5)}}, 400},
      {"another address", {{"email", "nobody@example.com"}, {"code", code}}, 400},
      {"the code", {{"email", "  " + ann.email + " "}, {"code", code}}, 204},
      {"used already", {{"email", ann.email}, {"code", code}}, 400},
  };
  for (const auto& c : verify_cases) {
    EXPECT_EQ(server.post("/auth/verify-email", c.body).status, c.status) << c.name;
  }
  EXPECT_EQ(server.get("/auth/me", ann.access_token).json()["is_verified"], true);

  // Reset by code: the password changes, and the code and the mail's link are spent.
  ASSERT_EQ(server.post("/auth/forgot-password", {{"email", ann.email}}).status, 204);
  const std::string reset_code = token_from_outbox(dir, ann.email, "reset screen: ");
  const std::string reset_link = token_from_outbox(dir, ann.email, web + "/reset-password?token=");
  ASSERT_EQ(reset_code.size(), 6u);
  EXPECT_EQ(reset_link, token_from_outbox(dir, ann.email, "quellmark://reset-password?token="));
  const Json by_code = {
      {"email", ann.email}, {"code", reset_code}, {"new_password", "second password"}};
  EXPECT_EQ(server.post("/auth/reset-password", by_code).status, 204);
  // The same body is sent again, so the only thing that has changed is that the code is used up.
  EXPECT_EQ(server.post("/auth/reset-password", by_code).status, 400);
  // The link came in the same mail as the code and was never used itself, yet it is spent too.
  EXPECT_EQ(
      server
          .post("/auth/reset-password", {{"token", reset_link}, {"new_password", "third password"}})
          .status,
      400);
  // Signing in with the second password also shows that the refused resets changed nothing.
  EXPECT_EQ(
      server.post("/auth/login", {{"email", ann.email}, {"password", "second password"}}).status,
      200);

  // Five wrong codes for an address, and even the right one is refused.
  auto bob = sign_up(server, "bob.codes@example.com", "first password", /*verify=*/false);
  const std::string bob_code = token_from_outbox(dir, bob.email, "verification screen: ");
  const std::string bob_wrong = bob_code == "999999" ? "999998" : "999999";
  // Each of the five guesses is still judged and answers 400. The sixth attempt is refused with
  // 429 before the code counts, which is why the right one fails and the account stays unverified.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(server.post("/auth/verify-email", {{"email", bob.email}, {"code", bob_wrong}}).status,
              400);
  }
  EXPECT_EQ(server.post("/auth/verify-email", {{"email", bob.email}, {"code", bob_code}}).status,
            429);
  EXPECT_EQ(server.get("/auth/me", bob.access_token).json()["is_verified"], false);
  // The mail's link still works.
  EXPECT_EQ(server
                .post("/auth/verify-email",
                      {{"token", token_from_outbox(dir, bob.email, web + "/verify-email?token=")}})
                .status,
            204);
}

// Requests from chosen clients, as a trusted load balancer reports them.
class Clients : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so every test gets its own server and attempt counts
  // never carry over. With one hash thread, a single request that reaches password hashing is
  // enough to keep others waiting.
  void SetUp() override {
    server = std::make_unique<ServerProcess>(ServerOptions{
        .args = {},
        .env = {{"PERLUNE_TRUST_FORWARDED_FOR", "true"}, {"PERLUNE_HASH_THREADS", "1"}}});
  }
  // Sends a JSON request without an access token. The forwarded-for header is what makes the
  // server count it for the named client, although all requests really come from this process.
  HttpResponse post_from(const std::string& client, const std::string& target, const Json& body) {
    return server->request("POST", target, body.dump(),
                           {{"content-type", "application/json"}, {"x-forwarded-for", client}});
  }
  // Mails in the outbox addressed to the address.
  int mails_to(const std::string& address) {
    int n = 0;
    for (const auto& f : std::filesystem::directory_iterator(
             std::filesystem::path(server->data_dir()) / "outbox")) {
      std::ifstream in(f.path());
      std::string text((std::istreambuf_iterator<char>(in)), {});
      // The search is for plain text, and a file counts once however often the line occurs in it.
      if (text.find("To: " + address) != std::string::npos) ++n;
    }
    return n;
  }
  std::unique_ptr<ServerProcess> server;
};

// Junk reset links are judged before any password is hashed, so a stranger
// sending them in a loop never takes the one hash slot the owner needs, and
// is held back after a few without taking one either.
TEST_F(Clients, JunkResetLinksNeitherBlockSignInNorGoOnForever) {
  auto owner = sign_up(*server, "owner.slots@example.com");
  std::atomic<bool> stop{false};
  // Counts 503 answers, which the test takes as the sign that a junk request had got as far as
  // waiting for the hash slot.
  std::atomic<int> stranger_hashed{0};
  std::vector<std::thread> strangers;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads start.
    // The flag and the counter are captured by reference, so they must outlive the threads, which
    // the join below ensures.
    strangers.emplace_back([&, i] {
      const std::string client = "203.0.113." + std::to_string(10 + i);
      while (!stop) {
        auto r = post_from(client, "/auth/reset-password",
                           {{"token", "junk-token"}, {"new_password", "whatever it is"}});
        if (r.status == 503) ++stranger_hashed;
      }
    });
  }
  // Statuses are gathered here and checked after the join. An ASSERT that returned early at this
  // point would destroy running threads, and that ends the whole program.
  std::vector<int> statuses;
  for (int i = 0; i < 8; ++i) {
    statuses.push_back(post_from("198.51.100.7", "/auth/login",
                                 {{"email", owner.email}, {"password", owner.password}})
                           .status);
  }
  // The flag must be set before the join, since the strangers loop until they see it.
  stop = true;
  for (auto& t : strangers) t.join();
  for (int status : statuses) EXPECT_EQ(status, 200);
  EXPECT_EQ(stranger_hashed.load(), 0);
  // Each stranger has had its share of wrong links by now.
  EXPECT_EQ(post_from("203.0.113.10", "/auth/reset-password",
                      {{"token", "junk-token"}, {"new_password", "whatever it is"}})
                .status,
            429);
  // A client not seen before still gets its link judged and answers 400, so the hold is on the
  // senders and not on the endpoint.
  EXPECT_EQ(post_from("192.0.2.1", "/auth/reset-password",
                      {{"token", "junk-token"}, {"new_password", "whatever it is"}})
                .status,
            400);
}

// A client trying a new address each time is counted as a client too.
TEST_F(Clients, SignInsWithANewAddressEachTimeAreCountedPerClient) {
  auto owner = sign_up(*server, "owner.spray@example.com");
  int last = 0;
  // Each address from guess0 to guess21 is tried once, so no limit per address can explain the
  // final 429. Only a count per client can.
  for (int i = 0; i < 22; ++i) {
    last = post_from("203.0.113.5", "/auth/login",
                     {{"email", "guess" + std::to_string(i) + "@example.com"},
                      {"password", "wrong guess"}})
               .status;
  }
  EXPECT_EQ(last, 429);
  EXPECT_EQ(post_from("203.0.113.5", "/auth/login",
                      {{"email", owner.email}, {"password", owner.password}})
                .status,
            429);
  // Only that client waits; and right sign-ins cost a client nothing.
  for (int i = 0; i < 25; ++i) {
    // These are 25 sign-ins, more than the 22 attempts that got the other client held back, so
    // successes evidently do not count. The ASSERT stops at the first failure and prints which one
    // it was.
    ASSERT_EQ(post_from("198.51.100.7", "/auth/login",
                        {{"email", owner.email}, {"password", owner.password}})
                  .status,
              200)
        << i;
  }
}

// Concurrent wrong codes are counted before they are judged: however many
// arrive at once, no more are judged than the limit allows.
TEST_F(Clients, ConcurrentWrongCodesAreJudgedNoMoreThanTheLimit) {
  auto user = sign_up(*server, "race.codes@example.com", "first password", /*verify=*/false);
  const std::string code = token_from_outbox(server->data_dir(), user.email, "verification screen: ");
  // The guess is made to differ from the real code, so none of the threads can succeed and spend
  // it.
  const std::string wrong = code == "999999" ? "999998" : "999999";
  // Answers are sorted into those judged (400) and those held back (429). Any other status lands
  // in neither, and the totals below would no longer add up to 32.
  std::atomic<int> judged{0}, held{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i) {
    threads.emplace_back([&] {
      auto status =
          post_from("203.0.113.8", "/auth/verify-email", {{"email", user.email}, {"code", wrong}})
              .status;
      if (status == 400) ++judged;
      if (status == 429) ++held;
    });
  }
  for (auto& t : threads) t.join();
  // Of 32 requests, 5 are judged and the other 27 held. Checking first and counting afterwards
  // would let more than 5 through when they overlap.
  EXPECT_EQ(judged.load(), 5);
  EXPECT_EQ(held.load(), 27);
}

// Wrong codes hold back the client that sent them, not the owner; wrong codes
// from many clients use the address's codes up, and a new mail brings a new
// one. Reset mails asked for by a stranger do not hold back the owner's.
TEST_F(Clients, StrangersCannotLockTheOwnerOutOfCodesOrMails) {
  const auto& dir = server->data_dir();
  auto bob = sign_up(*server, "bob.owner@example.com", "first password", /*verify=*/false);
  const std::string bob_code = token_from_outbox(dir, bob.email, "verification screen: ");
  const std::string bob_wrong = bob_code == "999999" ? "999998" : "999999";
  auto verify = [&](const std::string& client, const std::string& email, const std::string& c) {
    return post_from(client, "/auth/verify-email", {{"email", email}, {"code", c}}).status;
  };
  // Five wrong codes use up this client's tries for this address. The same client then gets 429
  // even with the right code, while another client can still spend it.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(verify("203.0.113.1", bob.email, bob_wrong), 400);
  EXPECT_EQ(verify("203.0.113.1", bob.email, bob_code), 429);
  EXPECT_EQ(verify("198.51.100.7", bob.email, bob_code), 204);

  auto carol = sign_up(*server, "carol.owner@example.com", "first password", /*verify=*/false);
  const std::string carol_code = token_from_outbox(dir, carol.email, "verification screen: ");
  const std::string carol_wrong = carol_code == "999999" ? "999998" : "999999";
  for (int i = 0; i < 10; ++i) {
    // The ten guesses are split five and five, so neither client reaches its own limit. The first
    // client already spent five on the previous address and still gets five here, so the tries are
    // counted for client and address together.
    EXPECT_EQ(verify(i < 5 ? "203.0.113.1" : "203.0.113.2", carol.email, carol_wrong), 400);
  }
  // The answer is 400 and not 429: this client has made no wrong guess and is not held back, but
  // the code itself no longer works.
  EXPECT_EQ(verify("198.51.100.9", carol.email, carol_code), 400);  // used up
  ASSERT_EQ(post_from("198.51.100.9", "/auth/resend-verification", {{"email", carol.email}}).status,
            204);
  const std::string fresh = token_from_outbox(dir, carol.email, "verification screen: ");
  // The lookup must return the code from the newer mail. Getting the old one again would make the
  // next check fail for a misleading reason.
  ASSERT_NE(fresh, carol_code);
  EXPECT_EQ(verify("198.51.100.9", carol.email, fresh), 204);

  auto dan = sign_up(*server, "dan.owner@example.com");
  // Mails sent earlier, such as at sign-up, are counted first so that the checks below measure
  // only the reset mails.
  const int before = mails_to(dan.email);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(post_from("203.0.113.3", "/auth/forgot-password", {{"email", dan.email}}).status,
              204);
  }
  // All eight requests answer 204, but only six mails go out. The last two are dropped without
  // telling the caller, and a different client then still gets a seventh mail sent.
  EXPECT_EQ(mails_to(dan.email), before + 6);
  post_from("198.51.100.4", "/auth/forgot-password", {{"email", dan.email}});
  EXPECT_EQ(mails_to(dan.email), before + 7);
}

// The plan, the conversation and activity wait for a confirmed address; the
// account itself (profile, sign-out, deletion) does not.
TEST_F(AuthFlow, AnUnconfirmedAccountReachesOnlyItsAccount) {
  auto user = sign_up(*server, "unconfirmed@example.com", "first password", /*verify=*/false);
  // The status in each row is the one expected before confirmation. The same rows are run again
  // afterwards, when all of them must succeed.
  struct Case {
    std::string method, path;
    Json body;
    int unconfirmed;
  } cases[] = {
      {"GET", "/tasks", nullptr, 403},
      {"POST", "/tasks", {{"title", "Write the plan"}}, 403},
      {"GET", "/goals", nullptr, 403},
      {"POST", "/voice/chat", {{"text", "remind me to call the bank"}}, 403},
      {"GET", "/voice/messages", nullptr, 403},
      {"GET", "/activity/recent", nullptr, 403},
      {"GET", "/nudges/pending", nullptr, 403},
      {"GET", "/auth/me", nullptr, 200},
      {"GET", "/consent", nullptr, 200},
      {"GET", "/export", nullptr, 200},
  };
  auto call = [&](const Case& c) {
    // The body is ignored for GET, which is why those rows can leave it null.
    return c.method == "GET" ? server->get(c.path, user.access_token)
                             : server->send_json(c.method, c.path, c.body, user.access_token);
  };
  for (const auto& c : cases) {
    auto r = call(c);
    EXPECT_EQ(r.status, c.unconfirmed) << c.method << " " << c.path << ": " << r.body;
    if (c.unconfirmed == 403) {
      // The message is checked as well as the status, because a 403 can have other causes, such as
      // activity sent without consent.
      EXPECT_NE(r.json()["detail"].get<std::string>().find("Confirm your email address"),
                std::string::npos);
    }
  }
  auto token = token_from_outbox(server->data_dir(), user.email, "quellmark://verify-email?token=");
  ASSERT_EQ(server->post("/auth/verify-email", {{"token", token}}).status, 204);
  // The same access token works once the address is confirmed.
  for (const auto& c : cases) {
    auto r = call(c);
    // Any status below 300 will do, since reading and creating answer with different success
    // codes.
    EXPECT_LT(r.status, 300) << c.method << " " << c.path << ": " << r.body;
  }
}

}  // namespace
}  // namespace perlune::server::testing
