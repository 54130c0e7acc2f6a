/*
 * Turns named settings into a speech recognizer and a synthesizer. Text read through the caller's
 * reader becomes a Settings value, which is checked before it is returned and checked again when
 * engines are made, so hand-built settings meet the same rules. The local pair is loaded whichever
 * engine is chosen: it is either the result itself or the fallback handed to the remote pair.
 * Failures travel back as Result messages.
 */
#include "server/speech/engines.hpp"

#include <malloc.h>

#include <charconv>

#include "common/logging.hpp"
#include "server/outbound/post.hpp"

namespace perlune::speech {
namespace {

Result<Engines> make_local_engines() {
  auto recognizer = SphinxRecognizer::create();
  if (!recognizer) return fail(recognizer.error());
  auto synthesizer = FestivalSynthesizer::create();
  if (!synthesizer) return fail(synthesizer.error());
  // Loading leaves megabytes of freed scratch (model text, ARPA files) in
  // the allocator's arenas; give those pages back to the system.
  malloc_trim(0);
  return Engines{std::shared_ptr<Recognizer>(std::move(*recognizer)),
                 std::shared_ptr<Synthesizer>(std::move(*synthesizer))};
}

}  // namespace

Result<Settings> read_settings(const SettingReader& read) {
  Settings s;
  RemoteSettings& r = s.remote;
  s.engine = read("PERLUNE_SPEECH_ENGINE").value_or(s.engine);
  r.base_url = read("PERLUNE_SPEECH_BASE_URL").value_or("");
  r.stt_model = read("PERLUNE_SPEECH_STT_MODEL").value_or(r.stt_model);
  r.tts_model = read("PERLUNE_SPEECH_TTS_MODEL").value_or(r.tts_model);
  r.voice = read("PERLUNE_SPEECH_VOICE").value_or(r.voice);
  r.tts_format = read("PERLUNE_SPEECH_TTS_FORMAT").value_or(r.tts_format);
  r.api_key = read("PERLUNE_SPEECH_API_KEY").value_or("");
  // Parsed whichever engine is chosen, so a malformed timeout fails a local setup too; when unset,
  // the default in RemoteSettings stays.
  if (auto text = read("PERLUNE_SPEECH_TIMEOUT")) {
    int seconds = 0;
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, seconds);
    // The whole text must be a number: "30s" stops with ptr at the s, "99999999999" sets ec, and
    // "0" and "301" miss the range.
    if (ec != std::errc() || ptr != end || seconds < 1 || seconds > 300) {
      return fail("PERLUNE_SPEECH_TIMEOUT: must be whole seconds from 1 to 300");
    }
    r.timeout = std::chrono::seconds(seconds);
  }
  if (auto checked = check_settings(s); !checked) return fail(checked.error());
  return s;
}

Result<void> check_settings(const Settings& s) {
  // Local engines use none of the remote fields, so those are left unchecked here.
  if (s.engine == "local") return {};
  if (s.engine != "remote") {
    return fail("PERLUNE_SPEECH_ENGINE: unknown speech engine \"" + s.engine +
                "\" (use local or remote)");
  }
  const RemoteSettings& r = s.remote;
  if (r.base_url.empty()) {
    return fail(
        "PERLUNE_SPEECH_ENGINE=remote needs the service's base URL (PERLUNE_SPEECH_BASE_URL)");
  }
  if (auto url = server::outbound::check_base_url(r.base_url); !url) {
    return fail("PERLUNE_SPEECH_BASE_URL: " + url.error());
  }
  if (r.tts_format != "pcm" && r.tts_format != "wav") {
    return fail("PERLUNE_SPEECH_TTS_FORMAT: use pcm or wav");
  }
  if (r.stt_model.empty() || r.tts_model.empty() || r.voice.empty()) {
    return fail(
        "PERLUNE_SPEECH_STT_MODEL, PERLUNE_SPEECH_TTS_MODEL and PERLUNE_SPEECH_VOICE "
        "must not be empty");
  }
  // Only the lower bound is checked here; the limit of 300 applies just to text parsed by
  // read_settings.
  if (r.timeout.count() <= 0) return fail("PERLUNE_SPEECH_TIMEOUT: must be positive");
  // A key across lines would add header lines of its own.
  if (r.api_key.find_first_of("\r\n") != std::string::npos) {
    return fail("PERLUNE_SPEECH_API_KEY: must be one line");
  }
  return {};
}

Result<Engines> make_engines(const Settings& settings) {
  if (auto checked = check_settings(settings); !checked) return fail(checked.error());
  auto local = make_local_engines();
  // With the local engine a load failure goes back to the caller; with the remote one it is only
  // logged.
  if (settings.engine == "local") return local;
  if (!local) {
    logging::get("perlune::server::speech")
        ->warn("the local speech engines cannot stand in for the remote ones: {}", local.error());
  }
  return Engines{
      std::make_shared<RemoteRecognizer>(settings.remote, local ? local->recognizer : nullptr),
      std::make_shared<RemoteSynthesizer>(settings.remote, local ? local->synthesizer : nullptr)};
}

}  // namespace perlune::speech
