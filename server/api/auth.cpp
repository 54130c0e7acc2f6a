#include <algorithm>

#include "server/api/auth_common.hpp"
#include "server/api/routes.hpp"
#include "server/api/serialize.hpp"
#include "server/auth/password.hpp"
#include "server/http/json_fields.hpp"
#include "server/http/router.hpp"
#include "server/util/random.hpp"
#include "server/util/time.hpp"

#include "common/logging.hpp"

namespace perlune::server::api {

using http::Fields;
using http::HttpError;
using http::RequestContext;
using http::Response;

namespace {

constexpr auto kVerifyLifetime = std::chrono::hours(48);
constexpr auto kResetLifetime = std::chrono::hours(1);
constexpr std::size_t kMaxPasswordBytes = 1024;

// Compared against when the address is unknown, so a failed sign-in takes
// as long whether or not the account exists.
const std::string& dummy_hash() {
  static const std::string h = auth::hash_password("not a real password").value_or("");
  return h;
}

std::string future(std::chrono::seconds d) { return util::iso(util::Clock::now() + d); }

std::string in_words(std::chrono::seconds wait) {
  if (wait.count() < 120) {
    return std::to_string(wait.count()) + (wait.count() == 1 ? " second" : " seconds");
  }
  return std::to_string((wait.count() + 59) / 60) + " minutes";
}

// A slot for one password hash, or 503 when as many are running as allowed.
auth::HashSlots::Slot hash_slot(Services& s) {
  auto slot = s.hashing.try_take();
  if (!slot) throw HttpError(503, "The server is busy. Try again in a moment.");
  return slot;
}

Json token_pair(Services& s, const store::User& u, const std::string& refresh) {
  return {
      {"access_token", s.signer.issue(u.id, u.token_generation, s.config.access_token_lifetime)},
      {"refresh_token", refresh},
      {"token_type", "bearer"},
      {"expires_in", s.config.access_token_lifetime.count()},
      {"user", user_json(u)}};
}

// A fresh code stored for the user; a code equal to an earlier one of the
// same user and purpose (whose hash is taken) is drawn again.
std::string add_code(Services& s, const store::User& u, const std::string& purpose,
                     const std::string& expires_at) {
  for (int attempt = 0;; ++attempt) {
    std::string code = util::random_digits(6);
    try {
      s.store.add_one_time_token(u.id, purpose, s.signer.code_hash(purpose, u.id, code),
                                 expires_at);
      return code;
    } catch (const store::StoreError&) {
      if (attempt == 2) throw;
    }
  }
}

// The mail holds the app's deep link, the web UI's page (when the server
// knows where the web UI is) and a code to type; all three work until the
// same time, and each once.
void send_link(Services& s, const store::User& u, const std::string& purpose) {
  const std::string token = util::random_token(32);
  const bool verify = purpose == "verify";
  const std::string expires_at = future(verify ? kVerifyLifetime : kResetLifetime);
  s.store.add_one_time_token(u.id, purpose, auth::token_hash(token), expires_at);
  const std::string code = add_code(s, u, purpose, expires_at);
  const std::string page = verify ? "verify-email" : "reset-password";
  std::string links = "quellmark://" + page + "?token=" + token + "\n";
  if (!s.config.web_origin.empty()) {
    links += "\nIn a web browser: " + s.config.web_origin + "/" + page + "?token=" + token + "\n";
  }
  mail::Mail m;
  m.user_id = u.id;
  m.to = u.email;
  if (verify) {
    m.subject = "Confirm your email for Perlune";
    m.body = "Hello,\n\nConfirm your email address for Perlune by opening this link:\n\n" + links +
             "\nOr enter this code on the verification screen: " + code +
             "\n\nThe link and the code work for 48 hours. If you did not create a Perlune "
             "account, you can ignore this mail.\n";
  } else {
    m.subject = "Reset your Perlune password";
    m.body =
        "Hello,\n\nSomeone (hopefully you) asked to reset the password of your Perlune "
        "account. Choose a new password by opening this link:\n\n" +
        links + "\nOr enter this code on the reset screen: " + code +
        "\n\nThe link and the code work for one hour. If you did not ask for this, you can "
        "ignore this mail; your password stays as it is.\n";
  }
  // A mail that cannot be written is logged by the mailer; the request still
  // answers as usual so that it reveals nothing about the account.
  (void)s.mailer.send(m);
}

// A wrong code or link costs this client one of its guesses; counted before
// it is judged, in one step with the check.
void take_guess(Services& s, const std::string& client) {
  if (s.limits.guesses.take(client, util::Clock::now()).count() > 0) {
    throw HttpError(429, "Too many wrong codes. Try again later, or use the link in the mail.");
  }
}

// The address and code of a request that uses a code instead of a link,
// after the attempt limits (429 once this client guessed wrong too often,
// for this address or any). The attempt is counted before it is judged.
struct CodeRequest {
  std::string email;
  std::string code;
  std::string purpose;
  std::string client;
  std::string throttle_key;  // purpose, address and client
};

CodeRequest code_request(Services& s, RequestContext& ctx, const nlohmann::json& body,
                         const std::string& purpose) {
  CodeRequest r{normalized_email(body), Fields(body).required_string("code", 16), purpose,
                s.client(ctx.request()), ""};
  r.throttle_key = purpose + ":" + r.email + '\n' + r.client;
  if (auth::Backoff::take_all({{s.limits.guesses, r.client}, {s.limits.code, r.throttle_key}},
                              util::Clock::now())
          .count() > 0) {
    throw HttpError(429, "Too many wrong codes. Try again later, or use the link in the mail.");
  }
  return r;
}

// The account and code hash a code request names; nullopt when the code has
// the wrong form or there is no such account.
struct CodeTarget {
  store::User user;
  std::string hash;
};

std::optional<CodeTarget> code_target(Services& s, const CodeRequest& r) {
  const bool six_digits =
      r.code.size() == 6 && std::all_of(r.code.begin(), r.code.end(),
                                        [](unsigned char c) { return c >= '0' && c <= '9'; });
  auto user = six_digits ? s.store.user_by_email(r.email) : std::nullopt;
  if (!user) return std::nullopt;
  auto hash = s.signer.code_hash(r.purpose, user->id, r.code);
  return CodeTarget{std::move(*user), std::move(hash)};
}

// The attempt was counted when it was taken: a right code gives it back; a
// wrong one counts for the address as well, and enough of them from any
// clients use the address's codes up, so guesses spread over many clients
// end there while the owner asks for a new mail.
void code_outcome(Services& s, const CodeRequest& r, const std::optional<CodeTarget>& target,
                  bool used) {
  if (used) {
    s.limits.code.clear(r.throttle_key);
    s.limits.guesses.refund(r.client);
    return;
  }
  if (!target) return;
  const std::string key = r.purpose + ":" + r.email;
  if (s.limits.code_address.failure(key, util::Clock::now()) >= auth::kWrongCodesPerAddress) {
    s.store.expire_one_time_tokens(target->user.id, r.purpose, util::iso_now());
    s.limits.code_address.clear(key);
  }
}

Response signup(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  Fields f(body);
  auto email = normalized_email(body);
  auto password = new_password(body, "password");
  auto name = f.nullable_string("display_name", 100);
  // Each sign-up costs a password hash and a mail, so one client gets a few.
  const std::string client = s.client(ctx.request());
  const auto now = util::Clock::now();
  if (auto wait = s.limits.signup.take(client, now); wait.count() > 0) {
    throw HttpError(429,
                    "Too many sign-ups from this network. Try again in " + in_words(wait) + ".");
  }
  auto slot = hash_slot(s);
  auto hash = auth::hash_password(password);
  if (!hash) throw HttpError(500, "Internal server error");
  auto user = s.store.create_user(email, *hash, name.value);
  if (!user) throw HttpError(409, "An account with that email already exists");
  send_link(s, *user, "verify");
  return Response::json(201, token_pair(s, *user, issue_refresh_token(s, user->id)));
}

Response login(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  Fields f(body);
  auto email = normalized_email(body);
  auto password = f.required_raw_string("password", kMaxPasswordBytes);
  // Failures slow down this address from this client only: the owner on
  // another device, and others behind the same network, are not held up.
  // The client is counted over all addresses too. Both are counted before
  // the hash, so that concurrent guesses get no more tries and a client
  // that must wait takes no hash slot.
  const auto now = util::Clock::now();
  const std::string client = s.client(ctx.request());
  const std::string key = email + '\n' + client;
  if (auto wait = auth::Backoff::take_all({{s.limits.signin_client, client}, {s.limits.signin, key}},
                                          now);
      wait.count() > 0) {
    throw HttpError(429, "Too many failed sign-in attempts. Try again in " + in_words(wait) + ".");
  }
  auto user = s.store.user_by_email(email);
  bool ok = false;
  {
    auto slot = hash_slot(s);
    ok = user ? auth::verify_password(user->password_hash, password)
              : (auth::verify_password(dummy_hash(), password) && false);
  }
  if (!ok) throw HttpError(401, "Invalid email or password");
  s.limits.signin.clear(key);
  s.limits.signin_client.refund(client);
  return Response::json(200, token_pair(s, *user, issue_refresh_token(s, user->id)));
}

Response refresh(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  auto token = Fields(body).required_raw_string("refresh_token", 512);
  auto owner = s.store.refresh_token_owner(auth::token_hash(token), util::iso_now());
  auto user = owner ? s.store.user_by_id(*owner) : std::nullopt;
  if (!user) throw HttpError(401, "Invalid or expired refresh token");
  return Response::json(200, {{"access_token", s.signer.issue(user->id, user->token_generation,
                                                              s.config.access_token_lifetime)},
                              {"token_type", "bearer"},
                              {"expires_in", s.config.access_token_lifetime.count()}});
}

Response me(Services& s, RequestContext& ctx) {
  auto user = s.store.user_by_id(ctx.user_id());
  if (!user) throw HttpError(401, "Not authenticated");
  return Response::json(200, user_json(*user));
}

Response update_me(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  auto name = Fields(body).nullable_string("display_name", 100);
  std::optional<store::User> user = name.present
                                        ? s.store.set_display_name(ctx.user_id(), name.value)
                                        : s.store.user_by_id(ctx.user_id());
  if (!user) throw HttpError(401, "Not authenticated");
  return Response::json(200, user_json(*user));
}

Response change_password(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  auto current = Fields(body).required_raw_string("current_password", kMaxPasswordBytes);
  auto fresh = new_password(body, "new_password");
  require_password(s, ctx.user_id(), current, s.client(ctx.request()));
  auto slot = hash_slot(s);
  auto hash = auth::hash_password(fresh);
  if (!hash) throw HttpError(500, "Internal server error");
  // Every other session ends; this device carries on with the new tokens.
  s.store.change_password(ctx.user_id(), *hash);
  auto user = s.store.user_by_id(ctx.user_id());
  if (!user) throw HttpError(401, "Not authenticated");
  return Response::json(200, {{"refresh_token", issue_refresh_token(s, user->id)},
                              {"access_token", s.signer.issue(user->id, user->token_generation,
                                                              s.config.access_token_lifetime)},
                              {"token_type", "bearer"},
                              {"expires_in", s.config.access_token_lifetime.count()}});
}

// Sign-out on one device: that device's refresh token stops working. The
// answer is the same whatever the token was, so it tells nothing about it.
// Counts one more mail of this kind to the address from this client; false,
// counting nothing, while any of its limits holds. The address alone has a
// wide limit, so no one client can hold the owner's mails back.
bool may_mail(Services& s, RequestContext& ctx, const std::string& purpose,
              const std::string& email) {
  const std::string client = s.client(ctx.request());
  const std::string key = purpose + ":" + email;
  return auth::Backoff::take_all({{s.limits.mail_client, client},
                                  {s.limits.mail_address, key},
                                  {s.limits.mail, key + '\n' + client}},
                                 util::Clock::now())
             .count() == 0;
}

Response logout(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  auto token = Fields(body).required_raw_string("refresh_token", 512);
  s.store.revoke_refresh_token(ctx.user_id(), auth::token_hash(token));
  return Response::no_content();
}

Response logout_all(Services& s, RequestContext& ctx) {
  s.store.revoke_sessions(ctx.user_id());
  return Response::no_content();
}

Response forgot_password(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  auto email = normalized_email(body);
  if (may_mail(s, ctx, "reset", email)) {
    if (auto user = s.store.user_by_email(email)) send_link(s, *user, "reset");
  }
  return Response::no_content();
}

// By the link's token, or by the address and the code from the mail. The
// token or code is checked before the new password is hashed, so a junk one
// costs no hash.
Response reset_password(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  if (!body.contains("token") && body.contains("code")) {
    auto r = code_request(s, ctx, body, "reset");
    auto fresh = new_password(body, "new_password");
    auto target = code_target(s, r);
    bool used = false;
    if (target && s.store.one_time_token_live("reset", target->hash, util::iso_now())) {
      auto slot = hash_slot(s);
      auto hash = auth::hash_password(fresh);
      if (!hash) throw HttpError(500, "Internal server error");
      used = s.store.reset_password(target->hash, *hash, util::iso_now());
    }
    code_outcome(s, r, target, used);
    if (!used) throw HttpError(400, "This reset code is wrong or has expired");
    return Response::no_content();
  }
  auto token = Fields(body).required_raw_string("token", 512);
  auto fresh = new_password(body, "new_password");
  const std::string client = s.client(ctx.request());
  take_guess(s, client);
  const std::string hashed = auth::token_hash(token);
  bool used = false;
  if (s.store.one_time_token_live("reset", hashed, util::iso_now())) {
    auto slot = hash_slot(s);
    auto hash = auth::hash_password(fresh);
    if (!hash) throw HttpError(500, "Internal server error");
    used = s.store.reset_password(hashed, *hash, util::iso_now());
  }
  if (!used) throw HttpError(400, "This reset link is invalid or has expired");
  s.limits.guesses.refund(client);
  return Response::no_content();
}

// By the link's token, or by the address and the code from the mail.
Response verify_email(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  if (!body.contains("token") && body.contains("code")) {
    auto r = code_request(s, ctx, body, "verify");
    auto target = code_target(s, r);
    const bool used =
        target && s.store.consume_one_time_token("verify", target->hash, util::iso_now());
    code_outcome(s, r, target, used);
    if (!used) throw HttpError(400, "This verification code is wrong or has expired");
    return Response::no_content();
  }
  auto token = Fields(body).required_raw_string("token", 512);
  const std::string client = s.client(ctx.request());
  take_guess(s, client);
  if (!s.store.consume_one_time_token("verify", auth::token_hash(token), util::iso_now())) {
    throw HttpError(400, "This verification link is invalid or has expired");
  }
  s.limits.guesses.refund(client);
  return Response::no_content();
}

Response resend_verification(Services& s, RequestContext& ctx) {
  auto body = ctx.json_body();
  auto email = normalized_email(body);
  if (may_mail(s, ctx, "verify", email)) {
    if (auto user = s.store.user_by_email(email); user && !user->is_verified) {
      send_link(s, *user, "verify");
    }
  }
  return Response::no_content();
}

}  // namespace

std::string normalized_email(const nlohmann::json& body, const std::string& member) {
  std::string email = Fields(body).required_string(member, 254);
  std::transform(email.begin(), email.end(), email.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto at = email.find('@');
  bool ok = at != std::string::npos && at > 0 && at == email.rfind('@') &&
            email.find('.', at + 2) != std::string::npos && email.back() != '.' &&
            std::none_of(email.begin(), email.end(), [](unsigned char c) {
              return c <= ' ' || c == '<' || c == '>' || c == ',' || c == ';' || c == '"';
            });
  if (!ok) throw HttpError(422, "`" + member + "` must be an email address");
  return email;
}

std::string new_password(const nlohmann::json& body, const std::string& member) {
  auto password = Fields(body).required_raw_string(member, kMaxPasswordBytes);
  if (http::utf8_length(password) < 8) {
    throw HttpError(422, "`" + member + "` must be at least 8 characters");
  }
  return password;
}

void require_password(Services& s, const std::string& user_id, const std::string& password,
                      const std::string& client) {
  const auto now = util::Clock::now();
  const std::string key = "user:" + user_id + '\n' + client;
  if (auto wait = auth::Backoff::take_all({{s.limits.signin_client, client}, {s.limits.signin, key}},
                                          now);
      wait.count() > 0) {
    throw HttpError(429, "Too many failed attempts. Try again in " + in_words(wait) + ".");
  }
  auto user = s.store.user_by_id(user_id);
  if (!user) throw HttpError(401, "Not authenticated");
  bool ok = false;
  {
    auto slot = hash_slot(s);
    ok = auth::verify_password(user->password_hash, password);
  }
  if (!ok) throw HttpError(400, "Incorrect password");
  s.limits.signin.clear(key);
  s.limits.signin_client.refund(client);
}

std::string issue_refresh_token(Services& s, const std::string& user_id) {
  std::string token = util::random_token(32);
  s.store.add_refresh_token(user_id, auth::token_hash(token),
                            future(s.config.refresh_token_lifetime));
  return token;
}

void register_auth_routes(http::Router& router, Services& s) {
  const http::RouteOptions open{.auth = false, .max_body = 64 * 1024};
  router.add("POST", "/auth/signup", bound(s, signup), open);
  router.add("POST", "/auth/login", bound(s, login), open);
  router.add("POST", "/auth/refresh", bound(s, refresh), open);
  router.add("POST", "/auth/forgot-password", bound(s, forgot_password), open);
  router.add("POST", "/auth/reset-password", bound(s, reset_password), open);
  router.add("POST", "/auth/verify-email", bound(s, verify_email), open);
  router.add("POST", "/auth/resend-verification", bound(s, resend_verification), open);
  router.add("GET", "/auth/me", bound(s, me));
  router.add("PATCH", "/auth/me", bound(s, update_me));
  router.add("POST", "/auth/me/password", bound(s, change_password));
  router.add("POST", "/auth/logout", bound(s, logout));
  router.add("POST", "/auth/logout-all", bound(s, logout_all));
}

}  // namespace perlune::server::api
