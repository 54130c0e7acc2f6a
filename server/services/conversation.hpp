#pragma once
// The conversation with the coach, typed or spoken: one turn works out the
// reply, makes the plan changes and stores both messages.
#include <memory>
#include <mutex>
#include <string>

#include "common/result.hpp"
#include "server/coach/coach.hpp"
#include "server/coach/zone.hpp"
#include "server/services/services.hpp"

namespace perlune::server::services {

// The longest message the coach reads, typed or spoken.
constexpr std::size_t kMaxChatChars = 4000;

struct ChatTurn {
  store::Message user;
  store::Message reply;
};

class Conversation {
 public:
  Conversation(Services& s, std::unique_ptr<coach::Coach> coach,
               std::shared_ptr<const coach::TimeZone> zone);

  // Works out the reply, makes the plan changes, then stores both messages.
  // Fails (storing nothing) when the coach engine cannot answer.
  Result<ChatTurn> chat(const std::string& user_id, const std::string& text);

  const coach::TimeZone& zone() const { return *zone_; }

 private:
  Services& s_;
  std::unique_ptr<coach::Coach> coach_;
  std::shared_ptr<const coach::TimeZone> zone_;
  std::mutex mutex_;  // one plan change at a time, so two turns never race on a board
};

}  // namespace perlune::server::services
