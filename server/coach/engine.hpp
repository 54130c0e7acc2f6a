#pragma once
// Chooses the coach engine from the server's settings.
#include <memory>
#include <string>

#include "common/result.hpp"
#include "server/coach/coach.hpp"

namespace perlune::coach {

struct EngineSettings {
  std::string engine = "rules";  // "rules" or "model"
};

// An engine that is asked for but not configured is an error, said plainly.
Result<std::unique_ptr<Coach>> make_coach(const EngineSettings& settings);

}  // namespace perlune::coach
