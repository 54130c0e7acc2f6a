#pragma once
// The speech engines the server uses, chosen by setting: "local" (PocketSphinx
// and Festival on this machine, the default) or "hosted".
#include <memory>
#include <string>

#include "common/result.hpp"
#include "server/speech/recognizer.hpp"
#include "server/speech/synthesizer.hpp"

namespace perlune::speech {

struct Engines {
  std::shared_ptr<Recognizer> recognizer;
  std::shared_ptr<Synthesizer> synthesizer;
};

Result<Engines> make_engines(const std::string& engine);

}  // namespace perlune::speech
