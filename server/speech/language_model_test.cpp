// The coach's language model: the ARPA writer's smoothing read back by
// SphinxBase, the words of titles, pronunciations for new words, and the
// recogniser hearing a user's own titles once their board has them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include "server/speech/coach_phrases.hpp"
#include "server/speech/language_model.hpp"
#include "server/speech/recognizer.hpp"
#include "server/speech/test_audio.hpp"

namespace perlune::speech {
namespace {

// Writes the counts out as an ARPA file, loads it with SphinxBase and adds up the probabilities of
// the possible next words after several histories. The sum comes to 1 only when discounts and
// back-off weights balance.
TEST(ArpaModel, SphinxBaseReadsItAndEachHistorySumsToOne) {
  lm::NgramCounts counts(3);
  auto sentences = phrases::coach_sentences(3000);
  for (const auto& s : sentences) counts.add(s);
  counts.add({"zorblax", "launch"}, 2);
  for (auto smoothing : {lm::Smoothing::witten_bell, lm::Smoothing::absolute_discount}) {
    std::string arpa = counts.arpa(smoothing, {"quorbin"});
    // The stream below is a temporary, so the file is flushed and closed before SphinxBase opens
    // it. The second smoothing overwrites the first one's file.
    std::string path = ::testing::TempDir() + "/model.arpa";
    { std::ofstream(path) << arpa; }
    logmath_t* lmath = logmath_init(1.0001, 0, FALSE);
    ngram_model_t* model = ngram_model_read(nullptr, path.c_str(), NGRAM_ARPA, lmath);
    ASSERT_NE(model, nullptr);
    std::vector<std::string> vocabulary = counts.vocabulary();
    // The sentence end can follow a history just as a word can, so without its share the total
    // would fall short of 1.
    vocabulary.push_back("</s>");
    vocabulary.push_back("quorbin");
    struct History {
      std::vector<const char*> words;  // most recent first, as SphinxBase takes them
    };
    for (const auto& h : std::vector<History>{{{}},
                                              {{"<s>"}},
                                              {{"to", "me"}},
                                              {{"me", "remind"}},
                                              {{"zorblax", "<s>"}},
                                              {{"the", "finished"}},
                                              {{"next", "quorbin"}}}) {
      double sum = 0;
      for (const auto& w : vocabulary) {
        // ngram_prob wants the predicted word first and then its history, newest first: for the
        // history {"me", "remind"} and the word "to" it gets to, me, remind, which is the trigram
        // "remind me to".
        std::vector<const char*> words = {w.c_str()};
        words.insert(words.end(), h.words.begin(), h.words.end());
        sum += logmath_exp(lmath, ngram_prob(model, words.data(), static_cast<int>(words.size())));
      }
      // Logs are held as whole powers of 1.0001, so the sum lands near 1 and not on it.
      EXPECT_NEAR(sum, 1.0, 2e-3) << "history " << (h.words.empty() ? "" : h.words[0]);
    }
    // Known-only words are in the model at no probability.
    EXPECT_NE(ngram_wid(model, "quorbin"), NGRAM_INVALID_WID);
    // The nullptr ends the list of history words; straight after the word it asks for the unigram.
    // Zero has no finite log, hence a tiny bound.
    EXPECT_LT(logmath_exp(lmath, ngram_probv(model, "quorbin", nullptr)), 1e-20);
    // What the sentences say often is likely.
    EXPECT_GT(logmath_exp(lmath, ngram_probv(model, "me", "remind", nullptr)), 0.5);
    ngram_model_free(model);
  }
}

TEST(SpokenWords, TitlesBecomeWordsTheRecogniserSays) {
  struct Case {
    const char* title;
    const char* words;
  };
  // Digits are split from letters. 2026 is read as a value, the seven-digit number digit by digit.
  // An apostrophe inside a word stays, but quotes around a word go, and a blank title gives no
  // words.
  for (const auto& c : std::vector<Case>{
           {"Send the invoice!", "send the invoice"},
           {"Q3 plan v2", "q three plan v two"},
           {"Don't forget Mom's gift", "don't forget mom's gift"},
           {"Caf\xC3\xA9 & bar \xE2\x80\x94 'launch'", "cafe and bar launch"},
           {"Ship 2026 roadmap", "ship two thousand twenty six roadmap"},
           {"Call 5551234", "call five five five one two three four"},
           {"  ", ""},
       }) {
    std::string joined;
    for (const auto& w : lm::spoken_words(c.title)) joined += (joined.empty() ? "" : " ") + w;
    EXPECT_EQ(joined, c.words) << c.title;
  }
  EXPECT_EQ(lm::ordinal_words(21), "twenty first");
  EXPECT_EQ(lm::number_words(105), "one hundred five");
}

TEST(GuessPronunciation, JoinsDictionaryWordsElseSpells) {
  // A dictionary of three lower-case words, so "Snowpeak" splits into snow and peak only once its
  // capital is folded. Words it cannot split are sounded out from their letters: the x of zorblax
  // gives K S.
  auto lookup = [](const std::string& w) -> std::optional<std::string> {
    if (w == "snow") return "S N OW";
    if (w == "peak") return "P IY K";
    if (w == "base") return "B EY S";
    return std::nullopt;
  };
  EXPECT_EQ(lm::guess_pronunciation("Snowpeak", lookup), "S N OW P IY K");
  EXPECT_EQ(lm::guess_pronunciation("snowbase", lookup), "S N OW B EY S");
  EXPECT_EQ(lm::guess_pronunciation("zorblax", lookup), "Z AO R B L AE K S");
  EXPECT_EQ(lm::guess_pronunciation("kestrelnet", lookup), "K EH S T R EH L N EH T");
  EXPECT_EQ(lm::guess_pronunciation("---", lookup), "");
}

// The recogniser with the coach's model, made once for the tests below.
class FittedRecogniser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto r = SphinxRecognizer::create();
    ASSERT_TRUE(r) << r.error();
    recogniser_ = r->release();
  }
  static void TearDownTestSuite() { delete recogniser_; }

  static Pcm spoken(const std::string& text) {
    std::string wav = testing::spoken_wav(text);
    EXPECT_FALSE(wav.empty()) << "text2wave could not speak: " << text;
    auto pcm = decode_audio(wav, 16000);
    return pcm ? *pcm : Pcm{};
  }
  // A failed transcription comes back as "", in which no title is found, so the EXPECT is what
  // tells a failure from a title rightly not heard.
  static std::string heard(const std::string& user, const Pcm& pcm) {
    auto words = recogniser_->transcribe_for(user, pcm);
    EXPECT_TRUE(words) << words.error();
    return words ? *words : "";
  }

  // The tests share this recogniser and the boards given to it, so each test uses user ids of its
  // own.
  static SphinxRecognizer* recogniser_;
};
SphinxRecognizer* FittedRecogniser::recogniser_ = nullptr;

// Plays the same audio against different boards, so that only the language model can account for a
// change in the words.
TEST_F(FittedRecogniser, HearsATitleOnlyOnceTheBoardHasIt) {
  Pcm said = spoken("I finished the zorblax launch");
  recogniser_->set_user_phrases("ada", {"Call the bank", "Water the plants"});
  EXPECT_EQ(heard("ada", said).find("zorblax"), std::string::npos);

  // No wait follows: set_user_phrases returns at once, and the next transcription must already
  // expect the new title.
  recogniser_->set_user_phrases("ada", {"Call the bank", "Water the plants", "Zorblax launch"});
  EXPECT_NE(heard("ada", said).find("finished the zorblax launch"), std::string::npos);
  // Another user's board does not have it, nor does speech without a user.
  recogniser_->set_user_phrases("bo", {"Call the bank"});
  // Ada's model was the last one used on the shared decoder, so this also checks that it is
  // swapped out.
  EXPECT_EQ(heard("bo", said).find("zorblax"), std::string::npos);
  EXPECT_EQ(heard("", said).find("zorblax"), std::string::npos);
  // Plain requests are still heard for everyone.
  EXPECT_EQ(heard("bo", spoken("remind me to call the bank tomorrow")),
            "remind me to call the bank tomorrow");
}

TEST_F(FittedRecogniser, RebuildsAUsersPartWhenATitleChanges) {
  Pcm said = spoken("push the quorbin review to next tuesday");
  std::vector<std::string> board = {"Send the invoice", "Quarterly review"};
  recogniser_->set_user_phrases("cy", board);
  (void)heard("cy", said);
  // There is no hash until a first build, so this relies on the hearing above, whose words are not
  // needed.
  EXPECT_EQ(recogniser_->user_model_built_for("cy"), lm::FittedModel::titles_hash(board));
  // The same titles in another order are the same board: nothing to rebuild.
  recogniser_->set_user_phrases("cy", {"Quarterly review", "Send the invoice"});
  EXPECT_EQ(recogniser_->user_model_built_for("cy"), lm::FittedModel::titles_hash(board));

  board[1] = "Quorbin review";  // renamed
  recogniser_->set_user_phrases("cy", board);
  EXPECT_NE(heard("cy", said).find("quorbin review"), std::string::npos);
  EXPECT_EQ(recogniser_->user_model_built_for("cy"), lm::FittedModel::titles_hash(board));
}

// The decoder starts with the generic model's words only; a title word that
// only the pronouncing dictionary has comes from it when a board brings it.
TEST_F(FittedRecogniser, HearsATitleWordOnlyTheDictionaryKnows) {
  Pcm said = spoken("email trevelyan about the invoice");
  recogniser_->set_user_phrases("fa", {"Email Trevelyan about the invoice"});
  EXPECT_NE(heard("fa", said).find("trevelyan"), std::string::npos);
}

// Both threads use the one full decoder. transcribe_for holds the user's model from choosing it
// until decoding ends; were the lock let go in between, di's audio could be decoded with ed's
// titles.
TEST_F(FittedRecogniser, UsersSpeakingAtOnceEachGetTheirOwnTitles) {
  Pcm zorblax = spoken("plan the zorblax launch");
  Pcm halvard = spoken("review the halvard contract");
  recogniser_->set_user_phrases("di", {"Plan the Zorblax launch"});
  recogniser_->set_user_phrases("ed", {"Review the Halvard contract"});
  (void)heard("di", zorblax);  // both boards built before the race
  (void)heard("ed", halvard);
  std::vector<std::string> di(3), ed(3);
  std::thread a([&] {
    for (auto& w : di) w = heard("di", zorblax);
  });
  std::thread b([&] {
    for (auto& w : ed) w = heard("ed", halvard);
  });
  a.join();
  b.join();
  for (const auto& w : di) EXPECT_EQ(w, "plan the zorblax launch");
  for (const auto& w : ed) EXPECT_EQ(w, "review the halvard contract");
}

}  // namespace
}  // namespace perlune::speech
