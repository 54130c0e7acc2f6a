#pragma once
// The coach inside the server: the conversation, the speech engines and the
// nudge runner. One CoachRuntime is built at start and shared by the HTTP
// routes, the voice socket and the scheduled nudge run.
#include <future>
#include <memory>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "server/coach/engine.hpp"
#include "server/services/conversation.hpp"
#include "server/services/nudge_runner.hpp"
#include "server/services/services.hpp"
#include "server/services/speech_queue.hpp"
#include "server/speech/engines.hpp"

namespace perlune::server::services {

// Speech engines load in the background at start (the recogniser's model
// takes a while); requests wait for them.
class SpeechEngines {
 public:
  explicit SpeechEngines(speech::Settings settings);
  Result<speech::Engines> get() const;
  // Speech will be wanted soon: the synthesiser gets ready, when the
  // engines have loaded (never waits for them).
  void prepare_voice() const;

 private:
  std::shared_future<Result<speech::Engines>> engines_;
};

struct CoachRuntime {
  CoachRuntime(Services& s, std::unique_ptr<coach::Coach> coach,
               std::shared_ptr<const coach::TimeZone> zone, speech::Settings speech_settings);
  Conversation conversation;
  SpeechEngines speech;
  // Speech for HTTP requests; after `speech`, so its jobs end first.
  SpeechQueue speaking;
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
// as "+05:30"). Fails when a setting is wrong.
Result<std::shared_ptr<CoachRuntime>> make_coach_runtime(Services& s);

}  // namespace perlune::server::services
