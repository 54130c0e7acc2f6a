// The conversation with the coach: its history, typed messages, and which
// engines serve it.
#include <cstdlib>

#include "server/api/routes.hpp"
#include "server/api/serialize.hpp"
#include "server/http/json_fields.hpp"
#include "server/http/router.hpp"
#include "server/services/coach_runtime.hpp"

namespace perlune::server::api {

using http::HttpError;
using http::RequestContext;
using http::Response;

namespace {

Response history(Services& s, RequestContext& ctx) {
  std::size_t limit = 20;
  if (auto l = ctx.query("limit")) {
    char* end = nullptr;
    long n = std::strtol(l->c_str(), &end, 10);
    if (l->empty() || *end != '\0' || n < 1 || n > 100) {
      throw HttpError(422, "`limit` must be a whole number from 1 to 100");
    }
    limit = static_cast<std::size_t>(n);
  }
  auto before = ctx.query("before");
  if (before && before->empty()) before.reset();
  auto page = s.store.messages(ctx.user_id(), limit, before);
  Json messages = Json::array();
  for (const auto& m : page.messages) messages.push_back(message_json(m));
  return Response::json(200, {{"messages", messages}, {"has_more", page.has_more}});
}

Response typed_message(CoachRuntime& runtime, RequestContext& ctx) {
  auto body = ctx.json_body();
  std::string text = http::Fields(body).required_string("text", services::kMaxChatChars);
  runtime.nudges.remember(ctx.user_id());
  auto turn = runtime.conversation.chat(ctx.user_id(), text);
  if (!turn) throw HttpError(503, turn.error());
  return Response::json(200, {{"reply", turn->reply.content},
                              {"user_message", message_json(turn->user)},
                              {"message", message_json(turn->reply)}});
}

}  // namespace

void register_voice_routes(http::Router& router, Services& s,
                           std::shared_ptr<CoachRuntime> runtime) {
  // The conversation is for confirmed accounts.
  router.add("GET", "/voice/messages", [&s](RequestContext& ctx) { return history(s, ctx); },
             {.verified = true});
  router.add("POST", "/voice/chat",
             [runtime](RequestContext& ctx) { return typed_message(*runtime, ctx); },
             {.verified = true});
  router.add("GET", "/engines",
             [runtime](RequestContext&) { return Response::json(200, runtime->engines); });
}

}  // namespace perlune::server::api
