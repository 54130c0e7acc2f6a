#include "server/speech/engines.hpp"

namespace perlune::speech {

Result<Engines> make_engines(const std::string& engine) {
  if (engine == "hosted") {
    return Engines{std::make_shared<HostedRecognizer>(), std::make_shared<HostedSynthesizer>()};
  }
  if (!engine.empty() && engine != "local") {
    return fail("unknown speech engine \"" + engine + "\" (use local or hosted)");
  }
  auto recognizer = SphinxRecognizer::create();
  if (!recognizer) return fail(recognizer.error());
  auto synthesizer = FestivalSynthesizer::create();
  if (!synthesizer) return fail(synthesizer.error());
  return Engines{std::shared_ptr<Recognizer>(std::move(*recognizer)),
                 std::shared_ptr<Synthesizer>(std::move(*synthesizer))};
}

}  // namespace perlune::speech
