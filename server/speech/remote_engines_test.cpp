// The remote speech engines against a scripted OpenAI-compatible endpoint on
// loopback: real HTTP, canned transcripts and audio, failures that hand the
// request to the local engines.
#include "server/speech/remote_engines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "server/speech/engines.hpp"
#include "tests/support/captured_log.hpp"
#include "tests/support/scripted_http.hpp"

namespace perlune::speech {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using test_support::CapturedLog;
using test_support::ScriptedAnswer;
using test_support::ScriptedHttpServer;

// Recognisable in any text, so the tests can look for it in the Authorization header and make sure
// that logs and errors lack it.
const std::string kKey = "sk-test-secret-key-4242";

// Stand-ins for the local engines, so a test can tell who answered.
class LocalRecognizer final : public Recognizer {
 public:
  // transcribe_for() is not overridden, yet the fallback test expects it to be counted here
  // through the base class.
  Result<std::string> transcribe(const Pcm&) override {
    ++calls;
    return std::string("what the local recogniser heard");
  }
  Result<YesNo> yes_or_no(const Pcm&) override {
    ++calls;
    // Differs from the "yes" in the scripted answers, so the result shows which engine decided.
    return YesNo::no;
  }
  int calls = 0;
};

class LocalVoice final : public Synthesizer {
 public:
  Result<void> speak(std::string_view text, const PcmSink& sink) override {
    texts.emplace_back(text);
    // A tenth of a second at 24 kHz; the count of 2400 tells local audio from remote audio in the
    // fallback test.
    std::vector<std::int16_t> samples(2400, 7);
    sink(samples);
    return {};
  }
  std::vector<std::string> texts;
};

// tts_format keeps its default, "pcm"; the WAV test changes it after the call.
RemoteSettings settings_for(const std::string& base_url, const std::string& key = kKey,
                            std::chrono::milliseconds timeout = 5s) {
  RemoteSettings s;
  s.base_url = base_url;
  s.stt_model = "stt-test";
  s.tts_model = "tts-test";
  s.voice = "nova";
  s.api_key = key;
  s.timeout = timeout;
  return s;
}

// A repeatable signal between -1000 and 999, starting -1000, -963, so that the uploaded file can
// be compared byte for byte.
Pcm utterance() {
  Pcm p;
  for (int i = 0; i < 8000; ++i)
    p.samples.push_back(static_cast<std::int16_t>((i * 37) % 2000 - 1000));
  return p;
}

// Values climb from `from` - 1500 to `from` + 1499 and then start over, every 3000 samples. A
// dropped or shifted sample shows up as a mismatch, and different starts tell two answers apart.
std::vector<std::int16_t> ramp(std::size_t n, int from) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(static_cast<std::int16_t>(from + static_cast<int>(i % 3000) - 1500));
  return out;
}

// The wire form of raw PCM, two bytes per sample with the low byte first.
std::string bytes_of(const std::vector<std::int16_t>& samples) {
  return little_endian_bytes(samples.data(), samples.size());
}

// What follows the first blank line of the raw request, or an empty string when there is none.
std::string body_of(const std::string& request) {
  auto at = request.find("\r\n\r\n");
  return at == std::string::npos ? "" : request.substr(at + 4);
}

// The path where everything works: the scripted answers are used up in order, two transcripts and
// then two speech answers, and the local engines must stay idle.
TEST(RemoteEngines, TranscriptsAndSpeechComeFromTheService) {
  // 14400 samples, or 28800 bytes, sent below in parts of 1001, 9000 and 18799 bytes. The odd
  // first cut splits a sample in two.
  auto first = ramp(24000 * 6 / 10, 0);   // "First sentence here."
  auto rest = ramp(24000 * 4 / 10, 200);  // the other two, in one request
  std::string first_bytes = bytes_of(first);
  ScriptedHttpServer server({
      {200,
       "application/json",
       {R"({"text": "  Remind me to call the bank tomorrow.\n"})"},
       {},
       {}},
      {200, "application/json", {R"({"text": "Yes, please."})"}, {}, {}},
      // Cut at odd places, with pauses: pieces must reach the sink as they come.
      {200,
       "audio/pcm",
       {first_bytes.substr(0, 1001), first_bytes.substr(1001, 9000), first_bytes.substr(10001)},
       300ms,
       {}},
      {200, "application/octet-stream", {bytes_of(rest)}, {}, {}},
  });
  auto local_ears = std::make_shared<LocalRecognizer>();
  auto local_voice = std::make_shared<LocalVoice>();
  // The base URL already ends in "/v1/"; the request lines checked below must hold that part just
  // once.
  auto settings = settings_for(server.base_url() + "/v1/");
  RemoteRecognizer recognizer(settings, local_ears);
  RemoteSynthesizer voice(settings, local_voice);

  Pcm said = utterance();
  auto words = recognizer.transcribe_for("user-1", said);
  ASSERT_TRUE(words) << words.error();
  // The spaces in front and the newline at the end of the scripted text are trimmed.
  EXPECT_EQ(*words, "Remind me to call the bank tomorrow.");
  auto answer = recognizer.yes_or_no(said);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, YesNo::yes);

  std::vector<std::int16_t> heard;
  // Set once, at the first piece, to measure how early audio arrives compared with the end of the
  // call.
  std::optional<Clock::time_point> first_piece;
  // Three sentences must make two requests: the first alone, the other two together.
  auto spoken = voice.speak("First sentence here. Then a second. And a third!",
                            [&](std::span<const std::int16_t> piece) {
                              if (!first_piece) first_piece = Clock::now();
                              EXPECT_LE(piece.size(), 4800u);  // at most 200 ms
                              heard.insert(heard.end(), piece.begin(), piece.end());
                              return true;
                            });
  auto finished = Clock::now();
  ASSERT_TRUE(spoken) << spoken.error();
  std::vector<std::int16_t> expected = first;
  expected.insert(expected.end(), rest.begin(), rest.end());
  // Equality over both answers shows that no sample is lost or doubled at the cuts or between the
  // requests.
  EXPECT_EQ(heard, expected);
  ASSERT_TRUE(first_piece);
  // The first part alone holds 500 samples, enough for a piece of at least 480, so the sink hears
  // it before the two pauses of 300 ms. The bound of 450 ms leaves slack under their 600 ms; audio
  // held back to the end of the answer would fail it.
  EXPECT_GT(finished - *first_piece, 450ms) << "the audio waited for the whole answer";
  EXPECT_EQ(local_ears->calls, 0);
  EXPECT_TRUE(local_voice->texts.empty());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::string& upload = requests[0];
  EXPECT_TRUE(upload.starts_with("POST /v1/audio/transcriptions HTTP/1.1\r\n"))
      << upload.substr(0, 80);
  EXPECT_NE(upload.find("Authorization: Bearer " + kKey + "\r\n"), std::string::npos);
  EXPECT_NE(upload.find("Content-Type: multipart/form-data; boundary="), std::string::npos);
  EXPECT_NE(upload.find("name=\"model\"\r\n\r\nstt-test\r\n"), std::string::npos);
  EXPECT_NE(upload.find("name=\"response_format\"\r\n\r\njson\r\n"), std::string::npos);
  // Compares header and samples together, so a wrong rate or length in the uploaded file fails as
  // well.
  EXPECT_NE(
      upload.find("name=\"file\"; filename=\"speech.wav\"\r\nContent-Type: audio/wav\r\n\r\n" +
                  wav_file(said) + "\r\n"),
      std::string::npos)
      << "the file is not the utterance as a 16 kHz WAV";
  // Requests 0 and 1 were the transcriptions; the speech requests follow.
  for (std::size_t i : {2u, 3u}) {
    EXPECT_TRUE(requests[i].starts_with("POST /v1/audio/speech HTTP/1.1\r\n"));
    EXPECT_NE(requests[i].find("Content-Type: application/json\r\n"), std::string::npos);
  }
  // Parsed before comparing, so neither key order nor spacing matters. An extra or missing key
  // still fails.
  EXPECT_EQ(Json::parse(body_of(requests[2])), (Json{{"model", "tts-test"},
                                                     {"input", "First sentence here."},
                                                     {"voice", "nova"},
                                                     {"response_format", "pcm"}}));
  EXPECT_EQ(Json::parse(body_of(requests[3]))["input"], "Then a second. And a third!");
}

// The first answer is already 24 kHz mono and may stream; the second needs both mixing down and
// resampling.
TEST(RemoteEngines, WavAnswersAreReadAndNoKeyMeansNoAuthorization) {
  auto samples = ramp(24000 / 2, 0);
  Pcm at_24k{24000, samples};
  // One second of mono at 16 kHz, turned into half a second of stereo by editing the header.
  Pcm stereo_16k{16000, {}};
  for (std::size_t i = 0; i < 16000; ++i) {
    stereo_16k.samples.push_back(static_cast<std::int16_t>(i % 100));
  }
  // Stereo: the same file read as two channels of 8000 frames (half a second).
  std::string stereo = wav_file(stereo_16k);
  // The "fmt " chunk starts at offset 12 and its channel count lies 10 bytes further on, at 22;
  // the block align lies at 12 + 20 = 32.
  stereo[22] = 2;                                             // channels
  stereo[32] = 4;                                             // block align
  // 16000 frames of 4 bytes make 64000, or 0xFA00, stored low byte first. The explicit length of 4
  // is needed because the literal starts with a zero byte.
  stereo.replace(28, 4, std::string("\x00\xfa\x00\x00", 4));  // bytes per second: 64000
  // Seven bytes are enough to recognise "RIFF" but end before "WAVE", so the header reader has to
  // wait for the second part.
  ScriptedHttpServer server({
      {200, "audio/wav", {wav_file(at_24k).substr(0, 7), wav_file(at_24k).substr(7)}, 50ms, {}},
      {200, "audio/wav", {stereo}, {}, {}},
  });
  auto settings = settings_for(server.base_url(), "");
  settings.tts_format = "wav";
  // No local voice, so a failed remote answer surfaces as an error and cannot be covered by a
  // fallback.
  RemoteSynthesizer voice(settings, nullptr);
  auto spoken = voice.speak_all("Hello there.");
  ASSERT_TRUE(spoken) << spoken.error();
  // Matching rate and channel count mean the samples pass through unchanged.
  EXPECT_EQ(spoken->samples, samples);
  auto converted = voice.speak_all("Hello again.");
  ASSERT_TRUE(converted) << converted.error();
  // Reading the two channels as one would give a whole second, and skipping the rate conversion a
  // third of one: 8000 / 24000.
  EXPECT_NEAR(converted->seconds(), 0.5, 0.01);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Json::parse(body_of(requests[0]))["response_format"], "wav");
  for (const auto& r : requests) EXPECT_EQ(r.find("Authorization"), std::string::npos);
}

// Each request that fails must be answered by the local engine and leave one log line. The order
// of the scripted answers matters, since every call below takes the next one.
TEST(RemoteEngines, FailuresAndSlowAnswersFallBackToTheLocalEngines) {
  CapturedLog log("perlune::server::speech");
  // 4800 samples: one full piece, and twice the length of the local voice's answer.
  auto pcm = bytes_of(ramp(4800, 0));
  ScriptedHttpServer server({
      // Speech to text: a server error (echoing the key), a body that is not
      // the protocol's, an answer too slow for the timeout.
      {500, "application/json", {R"({"error": "bad key )" + kKey + R"("})"}, {}, {}},
      {200, "text/html", {"<html>Service unavailable</html>"}, {}, {}},
      {200, "application/json", {R"({"text": "too late"})"}, {}, 3s},
      // Yes or no: an answer without text.
      {200, "application/json", {R"({"words": "yes"})"}, {}, {}},
      // Text to speech: an error in a success answer; then the first request
      // works and the second fails, so the local voice says only the rest.
      {200, "application/json", {R"({"error": {"message": "quota"}})"}, {}, {}},
      {200, "audio/pcm", {pcm}, {}, {}},
      {503, "text/plain", {"overloaded"}, {}, {}},
  });
  auto local_ears = std::make_shared<LocalRecognizer>();
  auto local_voice = std::make_shared<LocalVoice>();
  // 400 ms is well under the 3 s delay of the slow answer, so that one has to time out.
  RemoteRecognizer recognizer(settings_for(server.base_url(), kKey, 400ms), local_ears);
  RemoteSynthesizer voice(settings_for(server.base_url(), kKey, 400ms), local_voice);

  Pcm said = utterance();
  // The labels follow the first three scripted answers and appear in failure messages alone.
  for (const char* failure : {"HTTP 500", "not JSON", "slow"}) {
    auto started = Clock::now();
    auto words = recognizer.transcribe_for("user-1", said);
    ASSERT_TRUE(words) << failure << ": " << words.error();
    EXPECT_EQ(*words, "what the local recogniser heard") << failure;
    // Leaves room above the 400 ms timeout on a busy machine, yet stays below the 3 s after which
    // the late answer would arrive.
    EXPECT_LT(Clock::now() - started, 2500ms) << failure << ": the timeout was not kept";
  }
  auto answer = recognizer.yes_or_no(said);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, YesNo::no);
  // Three transcriptions and one yes-or-no question.
  EXPECT_EQ(local_ears->calls, 4);

  // The first sentence's request fails, so both sentences go to the local voice and the second is
  // never requested. That keeps the next scripted answer for the call below.
  auto all = voice.speak_all("Nothing from the service. At all.");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->samples.size(), 2400u);
  auto part = voice.speak_all("This one works. But this one does not. Nor this.");
  ASSERT_TRUE(part) << part.error();
  // The first sentence's remote audio stays, followed by the local voice's 2400 samples.
  EXPECT_EQ(part->samples.size(), 4800u + 2400u);
  // A newline ends each request's text. Sentences that shared a request are still joined by a
  // space.
  EXPECT_EQ(local_voice->texts, (std::vector<std::string>{"Nothing from the service.\nAt all.\n",
                                                          "But this one does not. Nor this.\n"}));

  // One line per request handed over, none with the key.
  std::string text = log.text();
  // Three failed transcriptions, one failed yes or no and two failed speech requests.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
  // The scripted HTTP 500 body repeats the key, so this would fail if answer bodies were logged.
  EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  EXPECT_NE(text.find("HTTP 500"), std::string::npos) << text;
  // The 400 ms timeout as it is written in seconds.
  EXPECT_NE(text.find("no answer within 0.4 s"), std::string::npos) << text;
  EXPECT_NE(text.find("HTTP 503"), std::string::npos) << text;
}

TEST(SpeechSettings, RemoteNeedsAUsableBaseUrl) {
  // Feeds read_settings() from a map in place of the real environment; a name not in the map
  // counts as unset.
  auto read = [](std::map<std::string, std::string> env) {
    return read_settings([env](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
  };
  auto local = read({});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->engine, "local");
  auto remote = read({{"PERLUNE_SPEECH_ENGINE", "remote"},
                      {"PERLUNE_SPEECH_BASE_URL", "https://speech.example.com/v1"},
                      {"PERLUNE_SPEECH_VOICE", "nova"},
                      {"PERLUNE_SPEECH_API_KEY", kKey},
                      {"PERLUNE_SPEECH_TIMEOUT", "7"}});
  ASSERT_TRUE(remote) << remote.error();
  EXPECT_EQ(remote->remote.voice, "nova");
  // Not set above, so the default remains.
  EXPECT_EQ(remote->remote.stt_model, "whisper-1");
  EXPECT_EQ(remote->remote.timeout, 7s);

  struct Bad {
    std::map<std::string, std::string> env;
    const char* error;
  };
  const std::map<std::string, std::string> base = {{"PERLUNE_SPEECH_ENGINE", "remote"},
                                                   {"PERLUNE_SPEECH_API_KEY", kKey}};
  // insert() keeps entries that are already there, so values in `more` win over those in `base`.
  auto with = [&](std::map<std::string, std::string> more) {
    more.insert(base.begin(), base.end());
    return more;
  };
  // The cases go from an unknown engine through a missing or unusable URL to a bad format and
  // timeout. Two of the URLs contain the key, which gives the last check in the loop something to
  // find.
  for (const auto& bad : std::vector<Bad>{
           {{{"PERLUNE_SPEECH_ENGINE", "hosted"}},
            "PERLUNE_SPEECH_ENGINE: unknown speech engine \"hosted\" (use local or remote)"},
           {with({}),
            "PERLUNE_SPEECH_ENGINE=remote needs the service's base URL (PERLUNE_SPEECH_BASE_URL)"},
           {with({{"PERLUNE_SPEECH_BASE_URL", "speech.example.com"}}),
            "PERLUNE_SPEECH_BASE_URL: the base URL is not a valid http:// or https:// URL"},
           {with({{"PERLUNE_SPEECH_BASE_URL", "ftp://speech.example.com"}}),
            "PERLUNE_SPEECH_BASE_URL: the base URL must start with http:// or https://"},
           {with({{"PERLUNE_SPEECH_BASE_URL", "https://me:" + kKey + "@speech.example.com"}}),
            "PERLUNE_SPEECH_BASE_URL: the base URL must not hold a user name or password (set "
            "the API key instead)"},
           {with({{"PERLUNE_SPEECH_BASE_URL", "https://speech.example.com/?key=" + kKey}}),
            "PERLUNE_SPEECH_BASE_URL: the base URL must not have a query or fragment"},
           {with({{"PERLUNE_SPEECH_BASE_URL", "https://speech.example.com"},
                  {"PERLUNE_SPEECH_TTS_FORMAT", "mp3"}}),
            "PERLUNE_SPEECH_TTS_FORMAT: use pcm or wav"},
           {with({{"PERLUNE_SPEECH_BASE_URL", "https://speech.example.com"},
                  {"PERLUNE_SPEECH_TIMEOUT", "0.5"}}),
            "PERLUNE_SPEECH_TIMEOUT: must be whole seconds from 1 to 300"},
       }) {
    auto r = read(bad.env);
    ASSERT_FALSE(r) << bad.error;
    // The exact wording is compared, including the variable name that tells the operator what to
    // change.
    EXPECT_EQ(r.error(), bad.error);
    EXPECT_EQ(r.error().find(kKey), std::string::npos);
  }
}

}  // namespace
}  // namespace perlune::speech
