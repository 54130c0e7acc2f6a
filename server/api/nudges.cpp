// Nudges: the pending list, speaking one, and hearing a spoken answer. The
// runner that raises them is services/nudge_runner.
#include <sodium.h>

#include <algorithm>

#include "common/logging.hpp"
#include "common/text.hpp"
#include "server/api/routes.hpp"
#include "server/api/serialize.hpp"
#include "server/coach/text.hpp"
#include "server/http/json_fields.hpp"
#include "server/http/multipart.hpp"
#include "server/http/router.hpp"
#include "server/services/coach_runtime.hpp"
#include "server/speech/audio.hpp"
#include "server/util/time.hpp"

namespace perlune::server::api {

using http::HttpError;
using http::RequestContext;
using http::Response;

namespace {

constexpr auto kPendingFor = std::chrono::hours(2);
constexpr std::size_t kAnswerUploadLimit = 8 * 1024 * 1024;
constexpr double kAnswerMaxSeconds = 30.0;
constexpr std::size_t kNudgesLooked = 60;
// A nudge is a sentence or two; what is spoken of one stops here (at a word),
// whatever its text holds, so that one request cannot occupy the voice for long.
constexpr std::size_t kMaxSpokenChars = 600;

// A recording with no sound in it (a muted microphone, a recorder stopped at
// once) is not an answer: it would be heard as "unclear" and spend the nudge.
constexpr double kShortestAnswerSeconds = 0.1;
constexpr int kSilentBelow = 64;  // of 32768: under -54 dBFS

bool holds_no_sound(const speech::Pcm& pcm) {
  if (pcm.seconds() < kShortestAnswerSeconds) return true;
  return std::none_of(pcm.samples.begin(), pcm.samples.end(),
                      [](std::int16_t v) { return v >= kSilentBelow || v <= -kSilentBelow; });
}

std::string bounded_for_speech(std::string text) {
  if (text.size() <= kMaxSpokenChars) return text;
  std::size_t cut = text.rfind(' ', kMaxSpokenChars);
  if (cut == std::string::npos || cut < kMaxSpokenChars / 2) {
    cut = kMaxSpokenChars;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  text.resize(cut);
  return text;
}
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Response pending(CoachRuntime& runtime, Services& s, RequestContext& ctx) {
  runtime.nudges.remember(ctx.user_id());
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

// The speech is made on the speech queue's threads and answered from there,
// so no thread of the work pool waits for the synthesiser.
Response speak(CoachRuntime& runtime, Services& s, RequestContext& ctx) {
  auto nudge = s.store.nudge(ctx.user_id(), ctx.param("id"));
  if (!nudge) throw HttpError(404, "Nudge not found");
  auto later = std::make_shared<http::Later>();
  auto job = [&runtime, later,
              text = bounded_for_speech(coach::plain_text(nudge->body))](bool run) {
    if (!run) return later->give(Response::error(503, "The server is stopping."));
    try {
      auto engines = runtime.speech.get();
      if (!engines) return later->give(Response::error(503, engines.error()));
      auto pcm = engines->synthesizer->speak_all(text);
      if (!pcm) {
        return later->give(Response::error(503, "The nudge could not be spoken: " + pcm.error()));
      }
      later->give(Response::json(
          200, {{"audio_base64", base64(speech::wav_file(*pcm))}, {"audio_format", "wav"}}));
    } catch (const std::exception& e) {
      logging::get("perlune::server::speech")->error("speaking a nudge failed: {}", e.what());
      later->give(Response::error(500, "Internal server error"));
    }
  };
  if (!runtime.speaking.submit(ctx.user_id(), std::move(job))) {
    throw HttpError(503, "Speech is busy just now. Try again in a moment.");
  }
  return Response::later(std::move(later));
}

// "Tomorrow" for a reminder: its own clock time a day later, and at least a
// day on from now (for a reminder answered long after its time).
std::string same_time_tomorrow(const coach::TimeZone& zone, const std::optional<std::string>& at,
                               util::Clock::time_point now) {
  using namespace std::chrono;
  const auto now_s = floor<seconds>(now);
  auto base = floor<seconds>(at ? util::parse_iso(*at).value_or(now) : now);
  // Local wall time as if it were UTC, a day on, then back with the zone's
  // offset at that moment (checked once more across a change of offset).
  auto wall = base + zone.offset_at(base) + days{1};
  auto to_utc = [&](sys_seconds w) {
    auto guess = w - zone.offset_at(w - zone.offset_at(now_s));
    return w - zone.offset_at(guess);
  };
  auto next = to_utc(wall);
  while (next <= now_s) next = to_utc(wall += days{1});
  return util::iso(next);
}

// A reminder answered on the page: {"choice": "done" | "in_10_minutes" |
// "tomorrow"}. The answer and the task's change are stored together.
Response answer_reminder(CoachRuntime& runtime, Services& s, RequestContext& ctx,
                         const store::Nudge& nudge) {
  if (nudge.kind != "reminder") {
    throw HttpError(422, "Only a reminder is answered with a choice; answer this one by voice.");
  }
  auto body = ctx.json_body();
  if (!body.contains("choice")) throw HttpError(422, "`choice` is required");
  auto choice = http::Fields(body).optional_enum("choice", {"done", "in_10_minutes", "tomorrow"});
  auto task = nudge.task_id ? s.store.task(ctx.user_id(), *nudge.task_id) : std::nullopt;
  if (!task) throw HttpError(404, "The task of this reminder is gone.");
  const auto now = util::Clock::now();
  store::TaskChanges changes;
  if (*choice == "done") {
    changes.status = "done";
  } else {
    changes.set_remind_at = true;
    changes.remind_at = *choice == "in_10_minutes"
                            ? util::iso(now + std::chrono::minutes(10))
                            : same_time_tomorrow(runtime.conversation.zone(), task->remind_at, now);
  }
  std::optional<store::Task> changed;
  s.store.in_transaction([&] {
    if (!s.store.answer_nudge(ctx.user_id(), nudge.id, *choice)) {
      throw HttpError(409, "This nudge was already answered.");
    }
    changed = s.store.update_task(ctx.user_id(), task->id, changes);
    if (!changed) throw HttpError(404, "The task of this reminder is gone.");
  });
  return Response::json(200, {{"moved", true}, {"answer", *choice}, {"task", task_json(*changed)}});
}

Response answer(CoachRuntime& runtime, Services& s, RequestContext& ctx) {
  const std::string& user_id = ctx.user_id();
  auto nudge = s.store.nudge(user_id, ctx.param("id"));
  if (!nudge) throw HttpError(404, "Nudge not found");
  if (nudge->responded_at) throw HttpError(409, "This nudge was already answered.");
  const auto type = ascii_lower(ctx.request().header("content-type").value_or(""));
  if (type.starts_with("application/json")) return answer_reminder(runtime, s, ctx, *nudge);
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
  if (holds_no_sound(*pcm)) throw HttpError(422, "The recording is empty.");
  auto engines = runtime.speech.get();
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
      s.store.add_message(user_id, "coach",
                          "Moved " + coach::bold(task->title) + " to In Progress.");
    }
  }
  return Response::json(200, {{"moved", moved}, {"answer", word}});
}

}  // namespace

void register_nudge_routes(http::Router& router, Services& s,
                           std::shared_ptr<CoachRuntime> runtime) {
  router.add("GET", "/nudges/pending",
             [runtime, &s](RequestContext& ctx) { return pending(*runtime, s, ctx); },
             {.verified = true});
  router.add("POST", "/nudges/{id}/speak",
             [runtime, &s](RequestContext& ctx) { return speak(*runtime, s, ctx); },
             {.verified = true});
  router.add("POST", "/nudges/{id}/answer",
             [runtime, &s](RequestContext& ctx) { return answer(*runtime, s, ctx); },
             {.auth = true, .max_body = kAnswerUploadLimit, .verified = true});
}

}  // namespace perlune::server::api
