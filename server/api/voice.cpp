// The conversation with the coach: history, typed messages, and the coach
// parts every voice and nudge route shares.
#include "server/api/voice.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/logging.hpp"
#include "server/api/conversation_state.hpp"
#include "server/api/plan_changes.hpp"
#include "server/api/serialize.hpp"
#include "server/coach/engine.hpp"
#include "server/http/json_fields.hpp"
#include "server/http/router.hpp"
#include "server/util/time.hpp"
#include "server/util/url.hpp"

namespace perlune::server::api {

using http::HttpError;
using http::RequestContext;
using http::Response;

namespace {

coach::Board board_of(Services& s, const std::string& user_id) {
  coach::Board board;
  for (const auto& t : s.store.tasks(user_id)) {
    std::optional<coach::Date> due;
    if (t.due_date) due = coach::parse_iso_date(*t.due_date);
    board.tasks.push_back({t.id, t.title, t.status, t.priority, t.goal_id, due, t.updated_at});
  }
  for (const auto& g : s.store.goals(user_id)) {
    std::optional<coach::Date> target;
    if (g.target_date) target = coach::parse_iso_date(*g.target_date);
    board.goals.push_back({g.id, g.title, g.status, target});
  }
  return board;
}

// The zone as the coach reads it: "UTC", or the offset in effect ("+05:30").
std::string zone_text(std::chrono::seconds offset) {
  if (offset.count() == 0) return "UTC";
  const long long minutes = std::llabs(static_cast<long long>(offset.count())) / 60;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", offset.count() < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return buf;
}

std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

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

Response typed_message(CoachParts& parts, RequestContext& ctx) {
  auto body = ctx.json_body();
  std::string text = http::Fields(body).required_string("text", kMaxChatChars);
  parts.nudges.remember(ctx.user_id());
  auto turn = parts.conversation.chat(ctx.user_id(), text);
  if (!turn) throw HttpError(503, turn.error());
  return Response::json(200, {{"reply", turn->reply.content},
                              {"user_message", message_json(turn->user)},
                              {"message", message_json(turn->reply)}});
}

}  // namespace

// ---- Conversation ------------------------------------------------------------

Conversation::Conversation(Services& s, std::unique_ptr<coach::Coach> coach,
                           std::shared_ptr<const coach::TimeZone> zone)
    : s_(s), coach_(std::move(coach)), zone_(std::move(zone)) {}

Result<ChatTurn> Conversation::chat(const std::string& user_id, const std::string& text) {
  std::lock_guard lock(mutex_);
  const auto at = std::chrono::floor<std::chrono::seconds>(util::Clock::now());
  const auto local = coach::to_local(at, *zone_);
  const coach::Now now{local.date, local.time_of_day, zone_text(zone_->offset_at(at))};
  try {
    auto state = state_from_json(s_.store.coach_state(user_id).value_or(""));
    const auto board = board_of(s_, user_id);
    auto reply = coach_->respond(text, board, context_for(state, board, now.today), now);
    if (!reply) return fail(reply.error());
    // The plan changes, the memory of them and both messages are kept
    // together or not at all.
    ChatTurn turn;
    s_.store.in_transaction([&] {
      auto applied = apply_actions(s_.store, user_id, reply->actions, state.undo);
      state = after_turn(std::move(state), applied, reply->ask, text, reply->text);
      s_.store.set_coach_state(user_id, state_to_json(state));
      turn.user = s_.store.add_message(user_id, "user", text);
      turn.reply = s_.store.add_reply(user_id, reply->text, reply->engine);
    });
    return turn;
  } catch (const store::StoreError& e) {
    logging::get("perlune::server::voice")->error("conversation turn not saved: {}", e.what());
    return fail("your plan could not be saved just now");
  }
}

// ---- Speech engines ----------------------------------------------------------

SpeechEngines::SpeechEngines(speech::Settings settings)
    : engines_(std::async(std::launch::async, [settings = std::move(settings)] {
                 auto e = speech::make_engines(settings);
                 if (!e)
                   logging::get("perlune::server::speech")->error("speech engines: {}", e.error());
                 return e;
               }).share()) {}

Result<speech::Engines> SpeechEngines::get() const {
  const auto& e = engines_.get();
  if (!e) return fail("Speech is not available on this server: " + e.error());
  return *e;
}

// ---- Parts ---------------------------------------------------------------------

CoachParts::CoachParts(Services& s, std::unique_ptr<coach::Coach> coach,
                       std::shared_ptr<const coach::TimeZone> zone,
                       speech::Settings speech_settings)
    : conversation(s, std::move(coach), std::move(zone)),
      speech(std::move(speech_settings)),
      nudges(s, conversation) {}

Result<std::shared_ptr<CoachParts>> make_coach_parts(Services& s) {
  auto read = [](const std::string& name) {
    std::string value = setting(name.c_str(), "");
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
  };
  auto coach_settings = coach::read_engine_settings(read);
  if (!coach_settings) return fail(coach_settings.error());
  auto coach_engine = coach::make_coach(*coach_settings);
  if (!coach_engine) return fail(coach_engine.error());
  auto zone = coach::zone_from_setting(setting("PERLUNE_TIME_ZONE", "system"));
  if (!zone) return fail("PERLUNE_TIME_ZONE: " + zone.error());
  auto speech_settings = speech::read_settings(read);
  if (!speech_settings) return fail(speech_settings.error());
  Json engines = describe_engines(*coach_settings, *speech_settings);
  auto parts = std::make_shared<CoachParts>(s, std::move(*coach_engine), std::move(*zone),
                                            std::move(*speech_settings));
  parts->engines = std::move(engines);
  return parts;
}

Json describe_engines(const coach::EngineSettings& coach, const speech::Settings& speech) {
  auto origin = [](const std::string& url) {
    auto o = util::url_origin(url);
    return o ? Json(*o) : Json(nullptr);
  };
  const bool model = coach.engine == "model";
  const bool remote = speech.engine == "remote";
  return {{"coach",
           {{"engine", model ? "model" : "rules"},
            {"endpoint", model ? origin(coach.base_url) : Json(nullptr)}}},
          {"speech",
           {{"engine", remote ? "remote" : "local"},
            {"endpoint", remote ? origin(speech.remote.base_url) : Json(nullptr)}}}};
}

void register_voice_routes(http::Router& router, Services& s, std::shared_ptr<CoachParts> parts) {
  // The conversation is for confirmed accounts.
  router.add("GET", "/voice/messages", [&s](RequestContext& ctx) { return history(s, ctx); },
             {.verified = true});
  router.add("POST", "/voice/chat",
             [parts](RequestContext& ctx) { return typed_message(*parts, ctx); },
             {.verified = true});
  router.add("GET", "/engines",
             [parts](RequestContext&) { return Response::json(200, parts->engines); });
}

}  // namespace perlune::server::api
