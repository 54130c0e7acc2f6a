#pragma once
// One message, several requests: "add milk and also call the bank; then
// what's next?" becomes three clauses. A plain "and" or a comma splits only
// when a new request plainly starts after it ("buy eggs, milk and bread"
// stays one task). Courtesy and filler words around a clause go.
#include <vector>

#include "server/coach/patterns.hpp"
#include "server/coach/tokens.hpp"

namespace perlune::coach {

// The clauses of tokens, in order; each is a span of the same tokens.
std::vector<Span> split_clauses(const Tokens& tokens);

// The clause without leading fillers ("ok so um please can you") and
// trailing courtesy ("please", "thanks"); the clause itself when nothing
// would be left.
Span strip_fillers(const Tokens& tokens, Span clause);

}  // namespace perlune::coach
