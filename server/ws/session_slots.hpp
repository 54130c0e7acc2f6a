#pragma once
// How many voice sessions may run: a cap for the machine and a smaller one
// per user, so that one account cannot take voice from everyone. When the
// machine is full, a user who holds more sessions than a newcomer would gives
// up an idle one (the newcomer takes its place), so that a few accounts
// cannot hold every session between them. A slot is held by a scope and
// given back when that scope ends, however it ends.
#include <cstdint>
#include <functional>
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

  // Asked of a session to give its slot up: true when it was idle and will
  // close; its slot is then someone else's already. Called under the slots'
  // lock, so it must not wait and must not call back.
  using GiveUp = std::function<bool()>;

  class Slot {
   public:
    Slot(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot& operator=(Slot&&) = delete;
    ~Slot();
    // How the session gives its slot up when asked; until set, it is not asked.
    void on_give_up(GiveUp give_up);

   private:
    friend class SessionSlots;
    Slot(SessionSlots* owner, std::uint64_t id) : owner_(owner), id_(id) {}
    SessionSlots* owner_;
    std::uint64_t id_;
  };

  enum class Refusal { machine_full, user_full };

  // A slot for this user, or why there is none.
  std::variant<Slot, Refusal> take(const std::string& user_id);
  int in_use() const;

 private:
  struct Held {
    std::string user_id;
    GiveUp give_up;
  };
  void give_back(std::uint64_t id);
  // Under mutex_: an idle session of a user who holds more than `mine` + 1
  // has given its slot up.
  bool make_room(int mine);

  const int machine_limit_;
  const int user_limit_;
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Held> held_;
  std::map<std::string, int> per_user_;
};

}  // namespace perlune::server::ws
