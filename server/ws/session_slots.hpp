#pragma once
// How many voice sessions may run: a cap for the machine and a smaller one
// per user, so that one account cannot take voice from everyone. A slot is
// held by a scope and given back when that scope ends, however it ends.
#include <map>
#include <mutex>
#include <string>
#include <variant>

namespace perlune::server::ws {

class SessionSlots {
 public:
  SessionSlots(int machine_limit, int user_limit)
      : machine_limit_(machine_limit), user_limit_(user_limit) {}
  SessionSlots(const SessionSlots&) = delete;
  SessionSlots& operator=(const SessionSlots&) = delete;

  class Slot {
   public:
    Slot(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    friend class SessionSlots;
    Slot(SessionSlots* owner, std::string user_id) : owner_(owner), user_id_(std::move(user_id)) {}
    SessionSlots* owner_;
    std::string user_id_;
  };

  enum class Refusal { machine_full, user_full };

  // A slot for this user, or why there is none.
  std::variant<Slot, Refusal> take(const std::string& user_id);
  int in_use() const;

 private:
  void give_back(const std::string& user_id);

  const int machine_limit_;
  const int user_limit_;
  mutable std::mutex mutex_;
  int total_ = 0;
  std::map<std::string, int> per_user_;
};

}  // namespace perlune::server::ws
