#pragma once
// One line per action ("task|Call Sam|medium|2026-03-04|-"), for logs,
// tests and the phrase benchmark, where a plan is compared as text.
#include <string>

#include "server/coach/plan.hpp"

namespace perlune::coach {

std::string action_text(const Action& action);

}  // namespace perlune::coach
