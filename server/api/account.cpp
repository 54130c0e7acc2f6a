// The user's data as a whole: export, delete-data and account deletion.
#include "server/api/auth_common.hpp"
#include "server/api/privacy.hpp"
#include "server/api/routes.hpp"
#include "server/api/serialize.hpp"
#include "server/http/json_fields.hpp"
#include "server/http/router.hpp"
#include "server/util/time.hpp"

#include "common/logging.hpp"

namespace perlune::server::api {

using http::Fields;
using http::HttpError;
using http::RequestContext;
using http::Response;

namespace {

void require_deletion_enabled(Services& s) {
  if (!s.config.deletion_enabled) {
    throw HttpError(503,
                    "Deleting data is switched off on this server. Contact support to have "
                    "your data deleted.");
  }
}

std::string password_of(RequestContext& ctx) {
  auto body = ctx.json_body();
  return Fields(body).required_raw_string("password", 1024);
}

// Mails still in the outbox hold the address and maybe a reset link: they
// go, and so do the links they hold.
void forget_mails(Services& s, const std::string& user_id) {
  auto user = s.store.user_by_id(user_id);
  if (!user) return;
  const std::string now = util::iso_now();
  s.store.expire_one_time_tokens(user->id, "reset", now);
  if (auto forgotten = s.mailer.forget(user->email); !forgotten) {
    logging::get("perlune::server::account")
        ->error("outbox mails of account {} not removed: {}", user->id, forgotten.error());
  }
}

Response export_data(Services& s, const std::vector<ExportSection>& sections, RequestContext& ctx) {
  auto data = s.store.export_user(ctx.user_id());
  Json out = export_json(data, s.config.consent_version, util::iso_now());
  for (const auto& section : sections) section(ctx.user_id(), out);
  return Response::json(200, out);
}

Response delete_data(Services& s, RequestContext& ctx) {
  require_deletion_enabled(s);
  require_password(s, ctx.user_id(), password_of(ctx), s.client(ctx.request()));
  auto counts = s.store.delete_user_data(ctx.user_id());
  restore_default_rules(s.store, ctx.user_id());
  logging::get("perlune::server::account")->info("user data deleted on request");
  forget_mails(s, ctx.user_id());
  return Response::json(200, {{"deleted", counts}});
}

Response delete_account(Services& s, RequestContext& ctx) {
  require_deletion_enabled(s);
  require_password(s, ctx.user_id(), password_of(ctx), s.client(ctx.request()));
  auto user = s.store.user_by_id(ctx.user_id());
  if (!user) throw HttpError(401, "Not authenticated");
  // Tokens die with the account: refresh tokens cascade away and access
  // tokens are checked against the (now missing) user on every request.
  forget_mails(s, user->id);
  s.store.delete_user(user->id);
  logging::get("perlune::server::account")->info("account {} deleted on request", user->id);
  return Response::no_content();
}

}  // namespace

void register_account_routes(http::Router& router, Services& s,
                             std::vector<ExportSection> export_sections) {
  router.add("GET", "/export", [&s, sections = std::move(export_sections)](RequestContext& ctx) {
    return export_data(s, sections, ctx);
  });
  router.add("POST", "/account/delete-data", bound(s, delete_data));
  router.add("POST", "/account/delete", bound(s, delete_account));
}

}  // namespace perlune::server::api
