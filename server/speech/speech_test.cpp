// The real engines: Festival's voice and PocketSphinx's recogniser, with
// speech made by text2wave at test time.
#include <gtest/gtest.h>

#include "server/speech/engines.hpp"
#include "server/speech/test_audio.hpp"

namespace perlune::speech {
namespace {

Pcm spoken(const std::string& text, int rate = 16000) {
  std::string wav = testing::spoken_wav(text);
  EXPECT_FALSE(wav.empty()) << "text2wave could not speak: " << text;
  auto pcm = decode_audio(wav, rate);
  EXPECT_TRUE(pcm) << (pcm ? "" : pcm.error());
  return pcm ? *pcm : Pcm{};
}

class LocalEngines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto e = make_engines("local");
    ASSERT_TRUE(e) << e.error();
    engines_ = new Engines(*e);
  }
  static Engines* engines_;
};
Engines* LocalEngines::engines_ = nullptr;

TEST_F(LocalEngines, SpeechIs24kMonoOfTheSpokenLength) {
  std::string text = "Added send the invoice, due Friday, March sixth.";
  auto pcm = engines_->synthesizer->speak_all(text);
  ASSERT_TRUE(pcm) << pcm.error();
  EXPECT_EQ(pcm->rate, 24000);
  // The same voice through text2wave says it in the same time.
  Pcm reference = spoken(text, 24000);
  ASSERT_GT(reference.seconds(), 1.5);
  EXPECT_NEAR(pcm->seconds(), reference.seconds(), 0.15);
}

TEST_F(LocalEngines, SpeechComesInShortPiecesAndStopsWhenAsked) {
  std::vector<std::size_t> pieces;
  auto r = engines_->synthesizer->speak("First sentence here. And a second one.",
                                        [&](std::span<const std::int16_t> piece) {
                                          pieces.push_back(piece.size());
                                          return true;
                                        });
  ASSERT_TRUE(r) << r.error();
  ASSERT_GT(pieces.size(), 4u);
  for (std::size_t n : pieces) EXPECT_LE(n, 4800u);  // at most 200 ms each

  int calls = 0;
  auto stopped = engines_->synthesizer->speak("One. Two. Three. Four.", [&](auto) {
    ++calls;
    return false;
  });
  EXPECT_TRUE(stopped);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(engines_->synthesizer->speak("\xF0\x9F\x98\x80 --- ***", [](auto) { return true; }));
}

TEST_F(LocalEngines, RecognisesARequest) {
  auto words = engines_->recognizer->transcribe(spoken("remind me to call the bank tomorrow"));
  ASSERT_TRUE(words) << words.error();
  EXPECT_NE(words->find("remind me to call the bank tomorrow"), std::string::npos) << *words;
}

TEST_F(LocalEngines, HearsYesAndNo) {
  struct Case {
    const char* said;
    YesNo expected;
  };
  for (const auto& c : std::vector<Case>{{"yes", YesNo::yes},
                                         {"no", YesNo::no},
                                         {"yes please", YesNo::yes},
                                         {"no thanks", YesNo::no}}) {
    auto r = engines_->recognizer->yes_or_no(spoken(c.said));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(static_cast<int>(*r), static_cast<int>(c.expected)) << c.said;
  }
  Pcm silence;
  silence.samples.assign(16000, 0);
  auto quiet = engines_->recognizer->yes_or_no(silence);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(*quiet, YesNo::unclear);
}

TEST(ClassifyAnswer, ReadsTranscripts) {
  struct Case {
    const char* words;
    YesNo expected;
  };
  for (const auto& c : std::vector<Case>{{"yes", YesNo::yes},
                                         {"yeah sure", YesNo::yes},
                                         {"okay go ahead", YesNo::yes},
                                         {"no", YesNo::no},
                                         {"not now", YesNo::no},
                                         {"nope", YesNo::no},
                                         {"no(2)", YesNo::no},
                                         {"no not yes", YesNo::no},
                                         {"", YesNo::unclear},
                                         {"the weather", YesNo::unclear},
                                         {"nobody yesterday", YesNo::unclear}}) {
    EXPECT_EQ(static_cast<int>(classify_answer(c.words)), static_cast<int>(c.expected)) << c.words;
  }
}

TEST(SpeakableSentences, PlainAsciiSentences) {
  EXPECT_EQ(speakable_sentences("Added Send the invoice, due Fri, Mar 6. Keep going!"),
            (std::vector<std::string>{"Added Send the invoice, due Fri, Mar 6.", "Keep going!"}));
  EXPECT_EQ(speakable_sentences("It\xE2\x80\x99s midday \xE2\x80\x94 how is \"it\" going\\?"),
            (std::vector<std::string>{"It's midday ,  how is  it  going ?"}));
  EXPECT_EQ(speakable_sentences("(nothing) \xF0\x9F\x98\x80\n\n- a list\n- item"),
            (std::vector<std::string>{"nothing", "- a list", "- item"}));
  EXPECT_TRUE(speakable_sentences("*** --- \xF0\x9F\x98\x80").empty());
  EXPECT_LE(speakable_sentences(std::string(5000, 'a')).size(), 1u);
}

TEST(HostedEngines, SayTheyAreNotConfigured) {
  auto e = make_engines("hosted");
  ASSERT_TRUE(e);
  Pcm pcm;
  pcm.samples.assign(1600, 0);
  auto words = e->recognizer->transcribe(pcm);
  ASSERT_FALSE(words);
  EXPECT_EQ(words.error(), "The hosted speech recogniser is not configured on this server.");
  auto spoken_reply = e->synthesizer->speak_all("hello");
  ASSERT_FALSE(spoken_reply);
  EXPECT_EQ(spoken_reply.error(), "The hosted voice is not configured on this server.");
  EXPECT_FALSE(make_engines("cloud"));
}

}  // namespace
}  // namespace perlune::speech
