#pragma once
// Sentences people say to a planner, for the coach's language model: the
// shapes of requests ("remind me to X by friday", "new goal X by june",
// "push X to next tuesday", "I'm stuck on X waiting on Y", "what's next"),
// filled with everyday tasks, goals, people, dates, times and numbers; and
// the same shapes filled with one user's own task and goal titles.
#include <cstdint>
#include <string>
#include <vector>

#include "server/speech/language_model.hpp"

namespace perlune::speech::phrases {

// `count` sentences drawn with a fixed seed: the same list every time.
std::vector<lm::Sentence> coach_sentences(std::size_t count = 60000, std::uint32_t seed = 20260303);

// Each title alone and in the request shapes that name a task or a goal,
// with a few dates; titles that give no words are skipped.
std::vector<lm::Sentence> title_sentences(const std::vector<std::string>& titles);

// Every date and time phrase the generator uses ("next tuesday", "on the
// fifteenth", "march fourteenth", "in two hours", "end of next week").
std::vector<std::string> date_phrases();

}  // namespace perlune::speech::phrases
