#pragma once
// The coach: turns one plain message into plan changes and a short markdown
// reply that names every change made. Unclear input changes nothing.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "server/coach/plan.hpp"

namespace perlune::coach {

struct Reply {
  std::vector<Action> actions;
  std::string text;  // markdown
  // A question the next message may answer (an ambiguous title).
  std::optional<PendingChoice> ask = std::nullopt;
  // The engine that wrote the reply: "rules" or "model".
  std::string engine = "rules";
};

// The rule-based understanding; total over every input.
Reply understand(std::string_view message, const Board& board, const Context& context,
                 const Now& now);

class Coach {
 public:
  virtual ~Coach() = default;
  virtual Result<Reply> respond(std::string_view message, const Board& board,
                                const Context& context, const Now& now) = 0;
};

class RuleCoach final : public Coach {
 public:
  Result<Reply> respond(std::string_view message, const Board& board, const Context& context,
                        const Now& now) override;
};

// Markdown to plain text for speech: emphasis marks, link targets and list
// markers go, words stay.
std::string plain_text(std::string_view markdown);

}  // namespace perlune::coach
