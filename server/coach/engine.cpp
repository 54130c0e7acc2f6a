/*
 * Reads the coach's settings through a reader the caller supplies, then builds the engine they ask
 * for. read_engine_settings fills in defaults and checks only the timeout, so a bad timeout stops
 * either engine. make_coach checks the rest, and only once the model engine is picked, so a
 * half-filled model setup does not block the rules. Either one returns a failed Result whose text
 * starts with the setting's name.
 */
#include "server/coach/engine.hpp"

#include <charconv>

#include "server/coach/model/model_coach.hpp"

namespace perlune::coach {

Result<EngineSettings> read_engine_settings(const SettingReader& read) {
  EngineSettings s;
  s.engine = read("PERLUNE_COACH_ENGINE").value_or("rules");
  s.base_url = read("PERLUNE_COACH_BASE_URL").value_or("");
  s.model = read("PERLUNE_COACH_MODEL").value_or("");
  s.api_key = read("PERLUNE_COACH_API_KEY").value_or("");
  if (auto text = read("PERLUNE_COACH_TIMEOUT")) {
    int seconds = 0;
    const char* end = text->data() + text->size();
    // from_chars stops at the first character that is no digit, so "20s" gives 20 with ptr short
    // of end and is refused. Empty text or an overflowing number sets ec.
    auto [ptr, ec] = std::from_chars(text->data(), end, seconds);
    if (ec != std::errc() || ptr != end || seconds < 1 || seconds > 300) {
      return fail("PERLUNE_COACH_TIMEOUT: must be whole seconds from 1 to 300");
    }
    s.timeout = std::chrono::seconds(seconds);
  }
  return s;
}

Result<std::unique_ptr<Coach>> make_coach(const EngineSettings& settings) {
  if (settings.engine.empty() || settings.engine == "rules") {
    return std::unique_ptr<Coach>(new RuleCoach());
  }
  if (settings.engine == "model") {
    if (settings.base_url.empty() || settings.model.empty()) {
      return fail(
          "PERLUNE_COACH_ENGINE=model needs the endpoint's base URL (PERLUNE_COACH_BASE_URL) and "
          "a model name (PERLUNE_COACH_MODEL)");
    }
    if (auto url = model::completions_url(settings.base_url); !url) {
      return fail("PERLUNE_COACH_BASE_URL: " + url.error());
    }
    if (settings.timeout.count() <= 0) return fail("PERLUNE_COACH_TIMEOUT: must be positive");
    // The key goes into a header line; it is never repeated in the message.
    for (char c : settings.api_key) {
      // Plain char may be signed: without the cast a byte such as 0xC3 would be negative and fail
      // the test below.
      auto u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u == 0x7F) {
        return fail("PERLUNE_COACH_API_KEY: must be one word of printable characters");
      }
    }
    return std::unique_ptr<Coach>(new model::ModelCoach(
        {settings.base_url, settings.model, settings.api_key, settings.timeout}));
  }
  return fail("PERLUNE_COACH_ENGINE: unknown coach engine \"" + settings.engine +
              "\" (use rules or model)");
}

}  // namespace perlune::coach
