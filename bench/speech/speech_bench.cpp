// Speech latency for one spoken request of about three seconds, measured in
// one run and reported as ratios of the utterance's length:
//   first audio: from the end of the utterance (the whole recording is in) to
//                the first PCM byte of the spoken reply (decode, recognise,
//                understand, first sentence synthesised); goal <= 0.3
//   recognition: time to transcribe / utterance length (real-time factor)
//   synthesis:   time to speak the whole reply / reply length
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "server/coach/coach.hpp"
#include "server/speech/engines.hpp"
#include "server/speech/test_audio.hpp"

using namespace perlune;
using Clock = std::chrono::steady_clock;

static double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

int main() {
  const std::string said = "please remind me to send the invoice to the bank by friday";
  auto wav = speech::testing::spoken_wav(said);
  if (wav.empty()) {
    std::fprintf(stderr, "text2wave (festival, festvox-us-slt-hts) is needed\n");
    return 1;
  }
  auto source = speech::decode_audio(wav, 16000);
  if (!source) return 1;
  std::string webm = speech::testing::encode(*source, "webm");
  double length = source->seconds();

  auto engines = speech::make_engines();
  if (!engines) {
    std::fprintf(stderr, "%s\n", engines.error().c_str());
    return 1;
  }
  coach::Date today{std::chrono::year{2026}, std::chrono::March, std::chrono::day{3}};
  // One warm-up so model loading is not counted.
  (void)engines->recognizer->transcribe(*source);
  (void)engines->synthesizer->speak_all("Warming up.");

  std::vector<double> first, rec, synth;
  std::string transcript, reply;
  for (int run = 0; run < 3; ++run) {
    auto end_of_audio = Clock::now();
    auto pcm = speech::decode_audio(webm, 16000);
    auto t_rec = Clock::now();
    auto words = engines->recognizer->transcribe(*pcm);
    rec.push_back(since(t_rec) / length);
    transcript = words ? *words : "(failed)";
    reply = coach::plain_text(coach::understand(transcript, {}, {}, coach::Now{today}).text);
    bool got_first = false;
    double spoken_seconds = 0;
    auto t_syn = Clock::now();
    (void)engines->synthesizer->speak(reply, [&](std::span<const std::int16_t> piece) {
      if (!got_first) first.push_back(since(end_of_audio) / length);
      got_first = true;
      spoken_seconds += static_cast<double>(piece.size()) / speech::kOutputRate;
      return true;
    });
    synth.push_back(since(t_syn) / spoken_seconds);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("utterance: %.2f s \"%s\"\n", length, said.c_str());
  std::printf("heard:     \"%s\"\n", transcript.c_str());
  std::printf("reply:     \"%s\"\n", reply.c_str());
  std::printf("first audio after end of utterance: %.3f x utterance (goal <= 0.300)\n",
              median(first));
  std::printf("recognition real-time factor:       %.3f\n", median(rec));
  std::printf("synthesis real-time factor:         %.3f\n", median(synth));
  return 0;
}
