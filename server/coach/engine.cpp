#include "server/coach/engine.hpp"

namespace perlune::coach {

Result<std::unique_ptr<Coach>> make_coach(const EngineSettings& settings) {
  if (settings.engine.empty() || settings.engine == "rules") {
    return std::unique_ptr<Coach>(new RuleCoach());
  }
  return fail("unknown coach engine \"" + settings.engine + "\" (use rules or model)");
}

}  // namespace perlune::coach
