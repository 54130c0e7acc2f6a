#pragma once
// The speech engines the server uses, chosen by setting: "local" (PocketSphinx
// and Festival on this machine, the default) or "remote" (a service speaking
// the OpenAI-compatible audio protocol, see remote_engines.hpp, with the
// local engines standing in for each request it fails).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "server/speech/recognizer.hpp"
#include "server/speech/remote_engines.hpp"
#include "server/speech/synthesizer.hpp"

namespace perlune::speech {

struct Engines {
  std::shared_ptr<Recognizer> recognizer;
  std::shared_ptr<Synthesizer> synthesizer;
};

struct Settings {
  std::string engine = "local";  // or "remote"
  RemoteSettings remote;         // for "remote"
};

// A setting by its environment name; nullopt when unset or empty.
using SettingReader = std::function<std::optional<std::string>(const std::string& name)>;

// PERLUNE_SPEECH_ENGINE (local or remote) and, for remote,
// PERLUNE_SPEECH_BASE_URL (required), PERLUNE_SPEECH_STT_MODEL,
// PERLUNE_SPEECH_TTS_MODEL, PERLUNE_SPEECH_VOICE, PERLUNE_SPEECH_TTS_FORMAT
// (pcm or wav), PERLUNE_SPEECH_API_KEY and PERLUNE_SPEECH_TIMEOUT (whole
// seconds, 1 to 300). An unknown engine, or a remote one without usable
// settings, fails with a message that names the setting.
Result<Settings> read_settings(const SettingReader& read);

// The checks of read_settings on settings made otherwise.
Result<void> check_settings(const Settings& settings);

// Loads the engines (the local models take a few seconds). A remote engine
// whose local stand-ins cannot load still works, without them.
Result<Engines> make_engines(const Settings& settings = {});

}  // namespace perlune::speech
