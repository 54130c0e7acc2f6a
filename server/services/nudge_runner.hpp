#pragma once
// Raises nudges: once a minute for every consenting user whose minute has
// come (shared by all instances on one database), and at once when a user's
// readings arrive.
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "server/services/conversation.hpp"
#include "server/services/services.hpp"

namespace perlune::server::services {

class NudgeRunner {
 public:
  // `raised` is told of every nudge stored, so that its voice can be ready
  // when the app asks to hear it.
  NudgeRunner(Services& s, Conversation& conversation, std::function<void()> raised = {});
  // Enrols the user in the per-minute run that all instances share.
  void remember(const std::string& user_id);
  // Looks at one user's day now and raises at most one nudge; a run of the
  // same user on another instance finishes first.
  void run_for(const std::string& user_id);
  // New readings of the user are stored: enrols the user and runs now. A
  // failed run is logged, never thrown: the readings are kept either way.
  void readings_arrived(const std::string& user_id);
  // Runs every consenting user whose minute has come and whom no other
  // instance has claimed.
  void tick();

 private:
  Services& s_;
  Conversation& conversation_;
  std::function<void()> raised_;
  std::mutex users_mutex_;
  std::set<std::string> users_;  // enrolled by this instance (saves a write per poll)
  std::mutex run_mutex_;
  // The run itself, inside the caller's transaction that holds the user.
  void raise_for(const std::string& user_id);
};

}  // namespace perlune::server::services
