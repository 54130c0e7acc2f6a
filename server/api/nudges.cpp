// Nudges: the runner that raises them, the pending list, speaking one, and
// hearing a spoken answer.
#include <sodium.h>

#include <algorithm>

#include "common/logging.hpp"
#include "server/api/activity_day.hpp"
#include "server/api/nudges.hpp"
#include "server/api/serialize.hpp"
#include "server/api/voice.hpp"
#include "server/app/scheduler.hpp"
#include "server/http/multipart.hpp"
#include "server/http/router.hpp"
#include "server/nudges/engine.hpp"
#include "server/util/time.hpp"
#include "server/ws/voice_socket.hpp"

namespace perlune::server::api {

using http::HttpError;
using http::RequestContext;
using http::Response;

namespace {

constexpr auto kPendingFor = std::chrono::hours(2);
constexpr std::size_t kAnswerUploadLimit = 8 * 1024 * 1024;
constexpr double kAnswerMaxSeconds = 30.0;
constexpr std::size_t kReadingsLooked = 400;  // over three hours at one per 30 s
constexpr std::size_t kNudgesLooked = 60;
// A claimed user is due again after this; a little under a minute, so a tick
// that comes early still finds the user due.
constexpr auto kRunEvery = std::chrono::seconds(55);
// Bounds one tick, so a store that keeps failing cannot hold the scheduler.
constexpr int kMaxRunsPerTick = 100000;

using Seconds = std::chrono::sys_seconds;

std::optional<Seconds> when(const std::string& iso) {
  auto t = util::parse_iso(iso);
  if (!t) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(*t);
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

bool consents(Services& s, const std::string& user_id) {
  return monitoring_active(s.store.consent(user_id), s.config.consent_version);
}

Response pending(CoachParts& parts, Services& s, RequestContext& ctx) {
  parts.nudges.remember(ctx.user_id());
  auto now = util::Clock::now();
  Json out = Json::array();
  for (const auto& n : s.store.nudges(ctx.user_id(), kNudgesLooked)) {
    if (n.responded_at) continue;
    auto at = util::parse_iso(n.created_at);
    if (!at || now - *at >= kPendingFor) continue;
    out.push_back(nudge_json(n));
  }
  return Response::json(200, out);
}

Response speak(CoachParts& parts, Services& s, RequestContext& ctx) {
  auto nudge = s.store.nudge(ctx.user_id(), ctx.param("id"));
  if (!nudge) throw HttpError(404, "Nudge not found");
  auto engines = parts.speech.get();
  if (!engines) throw HttpError(503, engines.error());
  auto pcm = engines->synthesizer->speak_all(coach::plain_text(nudge->body));
  if (!pcm) throw HttpError(503, "The nudge could not be spoken: " + pcm.error());
  return Response::json(
      200, {{"audio_base64", base64(speech::wav_file(*pcm))}, {"audio_format", "wav"}});
}

Response answer(CoachParts& parts, Services& s, RequestContext& ctx) {
  const std::string& user_id = ctx.user_id();
  auto nudge = s.store.nudge(user_id, ctx.param("id"));
  if (!nudge) throw HttpError(404, "Nudge not found");
  if (nudge->responded_at) throw HttpError(409, "This nudge was already answered.");
  auto boundary = http::multipart_boundary(ctx.request().header("content-type").value_or(""));
  if (!boundary)
    throw HttpError(422, "Send the recording as multipart form data in the field `file`.");
  auto form = http::parse_multipart(ctx.request().body, *boundary);
  if (!form) throw HttpError(422, "The upload is not well-formed multipart form data.");
  auto file = std::find_if(form->begin(), form->end(),
                           [](const http::FormPart& p) { return p.name == "file"; });
  if (file == form->end()) throw HttpError(422, "Send the recording in the field `file`.");
  auto pcm = speech::decode_audio(file->data, 16000, kAnswerMaxSeconds);
  if (!pcm) throw HttpError(422, pcm.error());
  auto engines = parts.speech.get();
  if (!engines) throw HttpError(503, engines.error());
  auto heard = engines->recognizer->yes_or_no(*pcm);
  if (!heard) throw HttpError(503, heard.error());
  const char* word = *heard == speech::YesNo::yes  ? "yes"
                     : *heard == speech::YesNo::no ? "no"
                                                   : "unclear";
  bool moved = false;
  std::optional<store::Task> task;
  if (*heard == speech::YesNo::yes && nudge->kind == "side_task" && nudge->task_id) {
    task = s.store.task(user_id, *nudge->task_id);
  }
  // The answer is recorded once; a second upload racing this one loses here.
  if (!s.store.answer_nudge(user_id, nudge->id, word)) {
    throw HttpError(409, "This nudge was already answered.");
  }
  if (task && task->status != "in_progress" && task->status != "done" &&
      task->status != "dropped") {
    store::TaskChanges changes;
    changes.status = "in_progress";
    if (s.store.update_task(user_id, task->id, changes)) {
      moved = true;
      std::string title;
      for (char c : task->title) {
        if (c == '*' || c == '_' || c == '`' || c == '[' || c == ']' || c == '\\')
          title.push_back('\\');
        title.push_back(c);
      }
      s.store.add_message(user_id, "coach", "Moved **" + title + "** to In Progress.");
    }
  }
  return Response::json(200, {{"moved", moved}, {"answer", word}});
}

}  // namespace

// ---- Runner ----------------------------------------------------------------------

NudgeRunner::NudgeRunner(Services& s, Conversation& conversation)
    : s_(s), conversation_(conversation) {}

void NudgeRunner::remember(const std::string& user_id) {
  {
    std::lock_guard lock(users_mutex_);
    if (!users_.insert(user_id).second) return;
  }
  s_.store.watch_nudges(user_id, util::iso_now());
}

void NudgeRunner::run_for(const std::string& user_id) {
  std::lock_guard lock(run_mutex_);
  // The user stays held until the nudge is stored: a run of the same user on
  // another instance waits, then sees this nudge, and the gap rule keeps it
  // from raising a second.
  s_.store.in_transaction([&] {
    if (s_.store.lock_nudge_run(user_id, util::iso_now())) raise_for(user_id);
  });
}

void NudgeRunner::raise_for(const std::string& user_id) {
  nudges::Situation sit;
  sit.now = std::chrono::floor<std::chrono::seconds>(util::Clock::now());
  auto local_now = sit.now + conversation_.zone().offset_at(sit.now);
  auto since_midnight = local_now - std::chrono::floor<std::chrono::days>(local_now);
  sit.local_time_of_day = std::chrono::floor<std::chrono::minutes>(since_midnight);
  sit.local_midnight = sit.now - since_midnight;
  sit.consent = consents(s_, user_id);
  if (auto until = s_.store.snoozed_until(user_id)) sit.snoozed_until = when(*until);
  if (auto quiet = s_.store.quiet_hours(user_id)) {
    sit.quiet_hours = nudges::QuietHours{std::chrono::minutes{quiet->start_minute},
                                         std::chrono::minutes{quiet->end_minute}};
  }
  for (const auto& t : s_.store.tasks(user_id)) {
    sit.tasks.push_back({t.id, t.title, t.status, when(t.updated_at).value_or(Seconds{})});
  }
  if (sit.consent) {
    auto readings = s_.store.recent_activity(user_id, kReadingsLooked);
    for (auto it = readings.rbegin(); it != readings.rend(); ++it) {
      auto at = when(it->recorded_at);
      if (!at || *at > sit.now) continue;
      sit.readings.push_back(
          {*at, it->process_name, it->window_title, it->idle_seconds, it->is_locked});
    }
    std::stable_sort(sit.readings.begin(), sit.readings.end(),
                     [](const auto& a, const auto& b) { return a.at < b.at; });
  }
  for (const auto& n : s_.store.nudges(user_id, kNudgesLooked)) {
    if (auto at = when(n.created_at)) sit.nudges.push_back({n.kind, *at, n.task_id});
  }
  auto draft = nudges::evaluate(sit);
  if (!draft) return;
  s_.store.add_nudge(user_id, draft->kind, draft->body, draft->task_id);
  s_.store.add_nudge_message(user_id, nudges::conversation_text(*draft), draft->kind);
}

void NudgeRunner::tick() {
  // One claimed user per transaction: the claim holds until that user's
  // nudge is stored, and other instances skip the user meanwhile.
  for (int i = 0; i < kMaxRunsPerTick; ++i) {
    bool claimed = false;
    try {
      std::lock_guard lock(run_mutex_);
      s_.store.in_transaction([&] {
        const auto now = util::Clock::now();
        auto user_id = s_.store.claim_nudge_run(util::iso(now), util::iso(now + kRunEvery));
        if (!user_id) return;
        claimed = true;
        if (consents(s_, *user_id)) raise_for(*user_id);
      });
    } catch (const std::exception& e) {
      logging::get("perlune::server::nudges")->warn("nudge run failed: {}", e.what());
      return;
    }
    if (!claimed) return;
  }
}

void register_nudge_routes(http::Router& router, Services& s, std::shared_ptr<CoachParts> parts) {
  router.add("GET", "/nudges/pending",
             [parts, &s](RequestContext& ctx) { return pending(*parts, s, ctx); },
             {.verified = true});
  router.add("POST", "/nudges/{id}/speak",
             [parts, &s](RequestContext& ctx) { return speak(*parts, s, ctx); },
             {.verified = true});
  router.add("POST", "/nudges/{id}/answer",
             [parts, &s](RequestContext& ctx) { return answer(*parts, s, ctx); },
             {.auth = true, .max_body = kAnswerUploadLimit, .verified = true});
}

Result<void> register_coach_routes(http::Router& router, http::UpgradeRegistry& upgrades,
                                   Services& s, app::Scheduler& scheduler) {
  // A wrong setting stops the start: quietly using other engines than the
  // ones asked for would hide it.
  auto made = make_coach_parts(s);
  if (!made) return fail(made.error());
  std::shared_ptr<CoachParts> parts = std::move(*made);
  register_voice_routes(router, s, parts);
  register_nudge_routes(router, s, parts);
  // The day view reads days in the coach's zone, so both agree on when a day begins.
  register_activity_day_routes(
      router, s, std::shared_ptr<const coach::TimeZone>(parts, &parts->conversation.zone()));
  ws::register_voice_socket(upgrades, s, parts);
  scheduler.every("nudges", std::chrono::seconds(60), [parts] { parts->nudges.tick(); });
  activity_hook() = [parts](const std::string& user_id) {
    parts->nudges.remember(user_id);
    try {
      parts->nudges.run_for(user_id);
    } catch (const std::exception& e) {
      // The readings are stored; a failed nudge run must not fail the upload.
      logging::get("perlune::server::nudges")->warn("nudge run failed: {}", e.what());
    }
  };
  return {};
}

}  // namespace perlune::server::api
