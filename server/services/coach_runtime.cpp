#include "server/services/coach_runtime.hpp"

#include <cstdlib>

#include "common/logging.hpp"
#include "server/util/url.hpp"

namespace perlune::server::services {

using Json = nlohmann::json;

namespace {

std::string setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

}  // namespace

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

void SpeechEngines::prepare_voice() const {
  if (engines_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  if (const auto& e = engines_.get()) e->synthesizer->prepare();
}

CoachRuntime::CoachRuntime(Services& s, std::unique_ptr<coach::Coach> coach,
                           std::shared_ptr<const coach::TimeZone> zone,
                           speech::Settings speech_settings)
    : conversation(s, std::move(coach), std::move(zone)),
      speech(std::move(speech_settings)),
      speaking(SpeechQueue::Limits{}),
      nudges(s, conversation, [this] { speech.prepare_voice(); }) {}

Result<std::shared_ptr<CoachRuntime>> make_coach_runtime(Services& s) {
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
  auto runtime = std::make_shared<CoachRuntime>(s, std::move(*coach_engine), std::move(*zone),
                                                std::move(*speech_settings));
  runtime->engines = std::move(engines);
  return runtime;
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

}  // namespace perlune::server::services
