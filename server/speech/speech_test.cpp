// The real engines: Festival's voice and PocketSphinx's recogniser, with
// speech made by text2wave at test time.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "server/speech/engines.hpp"
#include "server/speech/live_transcription.hpp"
#include "server/speech/test_audio.hpp"

namespace perlune::speech {
namespace {

// Speaks with text2wave and decodes at the rate asked for. The checks here are not fatal: after a
// failure the caller gets an empty Pcm and runs on.
Pcm spoken(const std::string& text, int rate = 16000) {
  std::string wav = testing::spoken_wav(text);
  EXPECT_FALSE(wav.empty()) << "text2wave could not speak: " << text;
  auto pcm = decode_audio(wav, rate);
  EXPECT_TRUE(pcm) << (pcm ? "" : pcm.error());
  return pcm ? *pcm : Pcm{};
}

// The engines are made once for the suite and shared by its tests, so whatever one test loads into
// them is still there for the next.
class LocalEngines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto e = make_engines();
    ASSERT_TRUE(e) << e.error();
    engines_ = new Engines(*e);
  }
  static Engines* engines_;
};
// Stays null until SetUpTestSuite() has made the engines.
Engines* LocalEngines::engines_ = nullptr;

// Checks the length and not the samples, against the same text spoken by text2wave.
TEST_F(LocalEngines, SpeechIs24kMonoOfTheSpokenLength) {
  std::string text = "Added send the invoice, due Friday, March sixth.";
  auto pcm = engines_->synthesizer->speak_all(text);
  ASSERT_TRUE(pcm) << pcm.error();
  EXPECT_EQ(pcm->rate, 24000);
  // The same voice through text2wave says it in the same time.
  Pcm reference = spoken(text, 24000);
  // Guards the comparison below: an empty or clipped reference would make it meaningless.
  ASSERT_GT(reference.seconds(), 1.5);
  EXPECT_NEAR(pcm->seconds(), reference.seconds(), 0.15);
}

TEST_F(LocalEngines, SpeaksWordsMissingFromTheLexiconAndLongSentences) {
  // Unknown words load the letter-to-sound rules into Festival's heap; with
  // them a long sentence full of numbers must still fit.
  const std::string sentence =
      "On Tue, Mar 3rd 2026 at 10:45 a.m. you logged 3.5 hrs on Zorblaxian Q3-OKR-planning v2.1, "
      "12 e-mails and 7 PRs; Dr. Quintessentialism's 1st review is due 04/05 at 9:30, so take a "
      "15-min break now.";
  // Repeated on the same engine, so that anything one round leaves in the heap is there for the
  // next.
  for (int i = 0; i < 3; ++i) {
    auto pcm = engines_->synthesizer->speak_all(sentence);
    ASSERT_TRUE(pcm) << pcm.error();
    // More than five seconds, 120000 samples at 24 kHz, so an answer cut off early fails.
    EXPECT_GT(pcm->samples.size(), static_cast<std::size_t>(kOutputRate) * 5);
  }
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
  // The sink refuses the first piece. Four sentences are given so that going on after the stop
  // would show up as further calls.
  auto stopped = engines_->synthesizer->speak("One. Two. Three. Four.", [&](auto) {
    ++calls;
    return false;
  });
  // Being stopped by the sink counts as success.
  EXPECT_TRUE(stopped);
  EXPECT_EQ(calls, 1);
  // Symbols alone leave no sentence to say, and that is an error, not silent success.
  EXPECT_FALSE(engines_->synthesizer->speak("\xF0\x9F\x98\x80 --- ***", [](auto) { return true; }));
}

TEST_F(LocalEngines, RecognisesARequest) {
  auto words = engines_->recognizer->transcribe(spoken("remind me to call the bank tomorrow"));
  ASSERT_TRUE(words) << words.error();
  // Searches within the transcript, so stray words before or after the request do not fail the
  // test.
  EXPECT_NE(words->find("remind me to call the bank tomorrow"), std::string::npos) << *words;
}

// The same WebM recording is recognised twice, once whole and once in parts, and both ways must
// give the same words.
TEST_F(LocalEngines, HearsARequestWhileItArrivesAsWellAsWhole) {
  // The recorder's pieces, as the voice socket gets them.
  for (const char* said : {"remind me to call the bank tomorrow", "i finished the report"}) {
    Pcm pcm = spoken(said);
    std::string webm = testing::encode(pcm, "webm");
    auto whole = engines_->recognizer->transcribe(*decode_audio(webm));
    ASSERT_TRUE(whole) << whole.error();
    LiveTranscription live(engines_->recognizer, "");
    // The cuts every 1500 bytes ignore the container's structure; the last part may be shorter.
    for (std::size_t at = 0; at < webm.size(); at += 1500) live.push(webm.substr(at, 1500));
    auto heard = live.finish();
    ASSERT_TRUE(heard) << heard.error();
    // Checked against the whole recording first, which tells a fault of the live path from a plain
    // recognition error, caught by the next line.
    EXPECT_EQ(heard->words, *whole);
    EXPECT_EQ(heard->words, said);
    EXPECT_NEAR(heard->seconds, pcm.seconds(), 0.1);
  }
  // Not audio: the live path fails, so the caller decodes the whole
  // recording for the error to show.
  LiveTranscription garbage(engines_->recognizer, "");
  garbage.push("not audio at all");
  EXPECT_FALSE(garbage.finish());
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
    // Compared as integers so that a failure prints readable values.
    EXPECT_EQ(static_cast<int>(*r), static_cast<int>(c.expected)) << c.said;
  }
  Pcm silence;
  // Digital silence must come back as a successful "unclear", not as an error and not as a guess.
  silence.samples.assign(16000, 0);
  auto quiet = engines_->recognizer->yes_or_no(silence);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(*quiet, YesNo::unclear);
}

// Needs no engine, just text. The table fixes that whole words count, so "nobody yesterday" is
// unclear although it begins like "no" and "yes", and that "no not yes" is a no. Case, punctuation
// and a pronunciation suffix such as "(2)" make no difference.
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
                                         {"nobody yesterday", YesNo::unclear},
                                         // As engines that write their transcripts put it.
                                         {"Yes, please.", YesNo::yes},
                                         {"OK.", YesNo::yes},
                                         {"No. Not now!", YesNo::no},
                                         {"Don't.", YesNo::no},
                                         {"Nobody knows.", YesNo::unclear}}) {
    EXPECT_EQ(static_cast<int>(classify_answer(c.words)), static_cast<int>(c.expected)) << c.words;
  }
}

// Checks the extracted dictionary both ways: no entry outside the word list, and no listed word
// left out.
TEST(AnswerDictionary, HoldsEveryPronunciationOfTheGrammarWordsAndNoOtherWord) {
  const std::string entries = answer_dictionary(SphinxModel{}.dict);
  ASSERT_FALSE(entries.empty());
  const std::set<std::string> words = {"yes", "please", "yeah",  "yep", "sure",  "okay",   "ok",
                                       "go",  "ahead",  "do",    "it",  "no",    "thanks", "nope",
                                       "not", "now",    "thank", "you", "don't", "leave"};
  std::set<std::string> seen;
  std::istringstream lines(entries);
  std::string line;
  int alternatives = 0;
  while (std::getline(lines, line)) {
    // A line starts with the word, and its sounds follow after a space.
    std::string head = line.substr(0, line.find(' '));
    // Further pronunciations carry a number in brackets: "don't(2)" is cut back to "don't" and
    // counted as an alternative.
    if (auto paren = head.find('('); paren != std::string::npos) {
      head.resize(paren);
      ++alternatives;
    }
    EXPECT_EQ(words.count(head), 1u) << line;
    seen.insert(head);
  }
  // The loop has ruled out extra words; equality here also proves that none is missing.
  EXPECT_EQ(seen, words);
  EXPECT_GT(alternatives, 0);  // "don't(2)" comes along

  // A dictionary that lacks one of the words gives nothing: the decoder then
  // takes the whole one.
  const auto dir = std::filesystem::temp_directory_path() / "perlune-answer-dictionary-test";
  // The file written next sits in a block of its own, so the stream closes and its text reaches
  // the disk before it is read back.
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "short.dict") << "yes Y EH S\nno N OW\n"; }
  // This file has "yes" and "no" but lacks the other words, such as "please"; a partial dictionary
  // is not returned.
  EXPECT_EQ(answer_dictionary((dir / "short.dict").string()), "");
  // A file that does not exist gives the same empty result.
  EXPECT_EQ(answer_dictionary((dir / "missing.dict").string()), "");
  std::filesystem::remove_all(dir);
}

// The splitter's rules by example: which marks are replaced, where sentences end and what is
// dropped. In the last case a run of 500 letters is cut to 32 and the sentence around it survives.
TEST(SpeakableSentences, PlainAsciiSentences) {
  // Commas do not split; the full stop after "6" does.
  EXPECT_EQ(speakable_sentences("Added Send the invoice, due Fri, Mar 6. Keep going!"),
            (std::vector<std::string>{"Added Send the invoice, due Fri, Mar 6.", "Keep going!"}));
  // The typographic apostrophe becomes a plain one and the dash a comma, while double quotes and
  // the backslash turn into spaces. The doubled spaces that result are kept.
  EXPECT_EQ(speakable_sentences("It\xE2\x80\x99s midday \xE2\x80\x94 how is \"it\" going\\?"),
            (std::vector<std::string>{"It's midday ,  how is  it  going ?"}));
  // Line breaks end a sentence even without punctuation, and a line with nothing to say gives no
  // entry.
  EXPECT_EQ(speakable_sentences("(nothing) \xF0\x9F\x98\x80\n\n- a list\n- item"),
            (std::vector<std::string>{"nothing", "- a list", "- item"}));
  // With no letters or digits the list is empty, which speak() reports as an error.
  EXPECT_TRUE(speakable_sentences("*** --- \xF0\x9F\x98\x80").empty());
  EXPECT_LE(speakable_sentences(std::string(5000, 'a')).size(), 1u);
  // A word longer than any worth saying is cut short.
  EXPECT_EQ(speakable_sentences("Open " + std::string(500, 'x') + " now."),
            (std::vector<std::string>{"Open " + std::string(32, 'x') + " now."}));
}

// A long run of letters with no space (a title pasted from somewhere) used
// to run Festival's heap out.
TEST_F(LocalEngines, SpeaksTextWithAnEndlessWord) {
  // The whole path through the real voice, where the splitter's cut keeps the word short enough to
  // say.
  auto pcm = engines_->synthesizer->speak_all("Back to " + std::string(500, 'x') + " now?");
  ASSERT_TRUE(pcm) << pcm.error();
  EXPECT_GT(pcm->samples.size(), 0u);
}

}  // namespace
}  // namespace perlune::speech
