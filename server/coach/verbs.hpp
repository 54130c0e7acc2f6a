#pragma once
// Verbs people start a to-do with ("call", "book", "renew"), and their past
// forms ("called", "went"), so a list of requests can be told from a list of
// things under one verb, and "I went for my run" from a new task.
#include <optional>
#include <string>
#include <string_view>

namespace perlune::coach {

// A verb a task is commonly phrased with, in its plain form.
bool is_task_verb(std::string_view word);

// The plain form of a past tense or past participle of a task verb
// ("called" → "call", "went" → "go", "renewed" → "renew").
std::optional<std::string> past_to_base(std::string_view word);

}  // namespace perlune::coach
