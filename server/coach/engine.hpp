#pragma once
// Chooses the coach engine from the server's settings.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "server/coach/coach.hpp"

namespace perlune::coach {

struct EngineSettings {
  std::string engine = "rules";  // "rules" or "model"
  // The model engine: an OpenAI-compatible chat-completions endpoint.
  std::string base_url;
  std::string model;
  std::string api_key;  // optional; never logged
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};
};

// A setting by its environment name; nullopt when unset or empty.
using SettingReader = std::function<std::optional<std::string>(const std::string& name)>;

// PERLUNE_COACH_ENGINE, PERLUNE_COACH_BASE_URL, PERLUNE_COACH_MODEL,
// PERLUNE_COACH_API_KEY and PERLUNE_COACH_TIMEOUT (whole seconds, 1 to 300).
// Fails with a message that names the setting.
Result<EngineSettings> read_engine_settings(const SettingReader& read);

// An engine that is asked for but not configured is an error, said plainly.
Result<std::unique_ptr<Coach>> make_coach(const EngineSettings& settings);

}  // namespace perlune::coach
