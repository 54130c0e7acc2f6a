#pragma once
// The coach: turns one plain message into plan changes and a short markdown
// reply that says back what was understood. Unclear input changes nothing.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "server/coach/plan.hpp"

namespace perlune::coach {

struct Reply {
  std::vector<Action> actions;
  std::string text;  // markdown
};

// The rule-based understanding; total over every input.
Reply understand(std::string_view message, const Board& board, Date today);

class Coach {
 public:
  virtual ~Coach() = default;
  virtual Result<Reply> respond(std::string_view message, const Board& board, Date today) = 0;
};

class RuleCoach final : public Coach {
 public:
  Result<Reply> respond(std::string_view message, const Board& board, Date today) override;
};

// The place for a hosted language model. No hosted service is set up for
// this server, so it answers with a clear error that the caller reports.
class HostedCoach final : public Coach {
 public:
  Result<Reply> respond(std::string_view message, const Board& board, Date today) override;
};

// "rules" (default) or "hosted"; anything else is an error.
Result<std::unique_ptr<Coach>> make_coach(const std::string& engine);

// Markdown to plain text for speech: emphasis marks, link targets and list
// markers go, words stay.
std::string plain_text(std::string_view markdown);

}  // namespace perlune::coach
