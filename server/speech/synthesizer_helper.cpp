// perlune-synthesizer: Festival in a process of its own. FestivalSynthesizer
// starts it when speech is wanted and ends it when none has been for a
// while, so the voice and the interpreter's heap are not held all day, and a
// fault inside Festival costs a sentence, not the server.
//
//   perlune-synthesizer VOICE     (the channel is on fd 3; see synthesis_channel.hpp)
#include <unistd.h>

#include <cstdio>
#include <string>

#include <festival/festival.h>

#include "server/speech/synthesis_channel.hpp"

namespace {

using namespace perlune;
using namespace perlune::speech;

// Festival's default heap of ten million cells is 320 MB, and its cells
// cannot grow later: a word missing from the lexicon loads the
// letter-to-sound rules, after which some 460 000 cells stay alive, and a
// long sentence needs about 150 000 more between collections. Running out
// fails the sentence. A million cells leave twice what was measured.
constexpr int kFestivalHeapCells = 1000000;

Result<Pcm> speak(const std::string& sentence) {
  EST_Wave wave;
  if (!festival_text_to_wave(EST_String(sentence.c_str()), wave) || wave.num_samples() <= 0) {
    return fail("the voice could not speak this text");
  }
  Pcm pcm;
  pcm.rate = wave.sample_rate();
  pcm.samples.resize(static_cast<std::size_t>(wave.num_samples()));
  for (int i = 0; i < wave.num_samples(); ++i) {
    pcm.samples[static_cast<std::size_t>(i)] = wave.a(i, 0);
  }
  return pcm;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !synthesis::valid_voice_name(argv[1])) {
    std::fprintf(stderr, "usage: perlune-synthesizer VOICE (started by perlune-server)\n");
    return 2;
  }
  const int channel = synthesis::kChannelFd;
  // Festival prints to standard output; the answers go on the channel only.
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  const std::string voice = argv[1];
  // The start-up files load a default voice of their own (a diphone voice,
  // its data read whole) unless told which first: ours, so that it is the
  // only one loaded.
  festival_initialize(0, kFestivalHeapCells);
  festival_eval_command(
      EST_String(("(define default-voice-priority-list '(" + voice + "))").c_str()));
  festival_eval_command("(load (path-append datadir \"init.scm\"))");
  if (!festival_eval_command(EST_String(
          ("(if (not (equal? current-voice '" + voice + ")) (voice_" + voice + "))").c_str()))) {
    (void)synthesis::send_answer(channel, fail("the speech voice " + voice + " is not installed"));
    return 1;
  }
  if (!synthesis::send_answer(channel, Pcm{})) return 1;
  while (true) {
    auto sentence = synthesis::read_sentence(channel);
    if (!sentence || !*sentence) return sentence ? 0 : 1;
    if (!synthesis::send_answer(channel, speak(**sentence))) return 1;
  }
}
