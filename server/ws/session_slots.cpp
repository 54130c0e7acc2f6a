#include "server/ws/session_slots.hpp"

namespace perlune::server::ws {

SessionSlots::Slot::Slot(Slot&& other) noexcept
    : owner_(other.owner_), user_id_(std::move(other.user_id_)) {
  other.owner_ = nullptr;
}

SessionSlots::Slot::~Slot() {
  if (owner_ != nullptr) owner_->give_back(user_id_);
}

std::variant<SessionSlots::Slot, SessionSlots::Refusal> SessionSlots::take(
    const std::string& user_id) {
  std::lock_guard lock(mutex_);
  int& mine = per_user_[user_id];
  if (mine >= user_limit_) return Refusal::user_full;
  if (total_ >= machine_limit_) {
    if (mine == 0) per_user_.erase(user_id);
    return Refusal::machine_full;
  }
  ++mine;
  ++total_;
  return Slot(this, user_id);
}

int SessionSlots::in_use() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void SessionSlots::give_back(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  --total_;
  auto it = per_user_.find(user_id);
  if (it != per_user_.end() && --it->second <= 0) per_user_.erase(it);
}

}  // namespace perlune::server::ws
