#pragma once
// The coach engine that asks a language model (any OpenAI-compatible
// chat-completions endpoint) what a message changes. The model proposes tool
// calls; they are checked like user input, and a reply that changes more than
// the user said is refused. Whenever the model cannot be used for a message
// (no answer in time, an error, a malformed or refused answer) the rule-based
// coach answers it instead, and one log line says why.
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "server/coach/coach.hpp"
#include "server/coach/model/chat_client.hpp"

namespace perlune::coach::model {

// The most tool calls one answer may hold; more is not a plain request.
constexpr std::size_t kMaxToolCalls = 12;

// Turns the model's answer into the reply, or says why it must not be used.
// Invalid calls are left out (and the reply says so); an unknown tool or a
// change the message did not ask for refuses the whole answer.
Result<Reply> reply_from_answer(const ChatAnswer& answer, std::string_view message,
                                const Board& board, const Context& context, const Now& now);

// Fails when the actions finish or drop tasks the message did not name, drop
// anything without a word like "drop" or "cancel", or undo without being asked.
Result<void> check_asked_for(const std::vector<Action>& actions, std::string_view message,
                             const Board& board);

class ModelCoach final : public Coach {
 public:
  explicit ModelCoach(ChatSettings settings);
  Result<Reply> respond(std::string_view message, const Board& board, const Context& context,
                        const Now& now) override;

 private:
  Result<Reply> ask_model(std::string_view message, const Board& board, const Context& context,
                          const Now& now) const;

  ChatClient client_;
  RuleCoach rules_;
};

}  // namespace perlune::coach::model
