// Reports of a coach reply or a nudge that the user found wrong or harmful.
#include "server/api/routes.hpp"
#include "server/api/serialize.hpp"
#include "server/http/json_fields.hpp"
#include "server/http/router.hpp"

namespace perlune::server::api {

using http::Fields;
using http::RequestContext;
using http::Response;

void register_report_routes(http::Router& router, Services& s) {
  router.add("POST", "/reports", [&s](RequestContext& ctx) {
    auto body = ctx.json_body();
    Fields f(body);
    store::Report r;
    if (!f.has("source")) throw http::HttpError(422, "`source` is required");
    r.source = *f.optional_enum("source", {"assistant_message", "nudge"});
    r.source_id = f.nullable_string("source_id", 200).value;
    r.content = f.required_string("content", 20000, true);
    r.reason = f.nullable_string("reason", 2000).value;
    auto saved = s.store.add_report(ctx.user_id(), std::move(r));
    return Response::json(201, report_json(saved));
  });
}

}  // namespace perlune::server::api
