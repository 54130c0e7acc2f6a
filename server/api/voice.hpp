#pragma once
// The coach inside the server: the conversation (typed and spoken), the
// speech engines, and the nudge runner. One CoachParts is built at start and
// shared by the HTTP routes, the voice socket and the scheduler.
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "server/api/services.hpp"
#include "server/coach/coach.hpp"
#include "server/coach/engine.hpp"
#include "server/coach/zone.hpp"
#include "server/speech/engines.hpp"

namespace perlune::server::http {
class Router;
class UpgradeRegistry;
}  // namespace perlune::server::http

namespace perlune::server::app {
class Scheduler;
}

namespace perlune::server::api {

// The longest message the coach reads, typed or spoken.
constexpr std::size_t kMaxChatChars = 4000;

struct ChatTurn {
  store::Message user;
  store::Message reply;
};

class Conversation {
 public:
  Conversation(Services& s, std::unique_ptr<coach::Coach> coach,
               std::shared_ptr<const coach::TimeZone> zone);

  // Works out the reply, makes the plan changes, then stores both messages.
  // Fails (storing nothing) when the coach engine cannot answer.
  Result<ChatTurn> chat(const std::string& user_id, const std::string& text);

  const coach::TimeZone& zone() const { return *zone_; }

 private:
  Services& s_;
  std::unique_ptr<coach::Coach> coach_;
  std::shared_ptr<const coach::TimeZone> zone_;
  std::mutex mutex_;  // one plan change at a time, so two turns never race on a board
};

// Speech engines load in the background at start (the recogniser's model
// takes a while); requests wait for them.
class SpeechEngines {
 public:
  explicit SpeechEngines(speech::Settings settings);
  Result<speech::Engines> get() const;

 private:
  std::shared_future<Result<speech::Engines>> engines_;
};

class NudgeRunner {
 public:
  NudgeRunner(Services& s, Conversation& conversation);
  // Enrols the user in the per-minute run that all instances share.
  void remember(const std::string& user_id);
  // Looks at one user's day now and raises at most one nudge; a run of the
  // same user on another instance finishes first.
  void run_for(const std::string& user_id);
  // Runs every consenting user whose minute has come and whom no other
  // instance has claimed.
  void tick();

 private:
  Services& s_;
  Conversation& conversation_;
  std::mutex users_mutex_;
  std::set<std::string> users_;  // enrolled by this instance (saves a write per poll)
  std::mutex run_mutex_;
  // The run itself, inside the caller's transaction that holds the user.
  void raise_for(const std::string& user_id);
};

struct CoachParts {
  CoachParts(Services& s, std::unique_ptr<coach::Coach> coach,
             std::shared_ptr<const coach::TimeZone> zone, speech::Settings speech_settings);
  Conversation conversation;
  SpeechEngines speech;
  NudgeRunner nudges;
  // Which engines serve the coach and speech, as GET /engines tells it.
  nlohmann::json engines;
};

// The engines in use and the origin of each remote endpoint; never a key,
// a path or anything else from the settings.
nlohmann::json describe_engines(const coach::EngineSettings& coach, const speech::Settings& speech);

// Settings from the environment: PERLUNE_COACH_ENGINE ("rules" or "model", with
// the PERLUNE_COACH_* settings read by coach/engine.hpp), PERLUNE_SPEECH_ENGINE
// ("local" or "remote", with the PERLUNE_SPEECH_* settings read by
// speech/engines.hpp), PERLUNE_TIME_ZONE ("system", "UTC" or an offset such
// as "+05:30").
Result<std::shared_ptr<CoachParts>> make_coach_parts(Services& s);

// Each resource group's routes (voice.cpp, nudges.cpp).
void register_voice_routes(http::Router& router, Services& s, std::shared_ptr<CoachParts> parts);
void register_nudge_routes(http::Router& router, Services& s, std::shared_ptr<CoachParts> parts);

// The conversation, nudge and voice-socket routes, and the nudge schedule.
// Fails, registering nothing, when a coach setting is wrong.
Result<void> register_coach_routes(http::Router& router, http::UpgradeRegistry& upgrades,
                                   Services& s, app::Scheduler& scheduler);

}  // namespace perlune::server::api
