#include "server/ws/session_slots.hpp"

#include <algorithm>
#include <vector>

namespace perlune::server::ws {

SessionSlots::Slot::Slot(Slot&& other) noexcept : owner_(other.owner_), id_(other.id_) {
  other.owner_ = nullptr;
}

SessionSlots::Slot::~Slot() {
  if (owner_ != nullptr) owner_->give_back(id_);
}

void SessionSlots::Slot::on_give_up(GiveUp give_up) {
  if (owner_ == nullptr) return;
  std::lock_guard lock(owner_->mutex_);
  auto it = owner_->held_.find(id_);
  if (it != owner_->held_.end()) it->second.give_up = std::move(give_up);
}

std::variant<SessionSlots::Slot, SessionSlots::Refusal> SessionSlots::take(
    const std::string& user_id) {
  std::lock_guard lock(mutex_);
  auto it = per_user_.find(user_id);
  const int mine = it == per_user_.end() ? 0 : it->second;
  if (mine >= user_limit_) return Refusal::user_full;
  if (static_cast<int>(held_.size()) >= machine_limit_ && !make_room(mine)) {
    return Refusal::machine_full;
  }
  ++per_user_[user_id];
  const std::uint64_t id = next_id_++;
  held_.emplace(id, Held{user_id, nullptr});
  return Slot(this, id);
}

bool SessionSlots::make_room(int mine) {
  // The users holding most first.
  std::vector<std::pair<int, std::string>> holders;
  for (const auto& [user, count] : per_user_) {
    if (count > mine + 1) holders.emplace_back(count, user);
  }
  std::sort(holders.begin(), holders.end(), std::greater<>());
  for (const auto& [count, user] : holders) {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (it->second.user_id != user || !it->second.give_up || !it->second.give_up()) continue;
      if (--per_user_[user] <= 0) per_user_.erase(user);
      held_.erase(it);  // its Slot gives nothing back when it ends
      return true;
    }
  }
  return false;
}

int SessionSlots::in_use() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(held_.size());
}

void SessionSlots::give_back(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(id);
  if (it == held_.end()) return;  // given up to someone else already
  auto user = per_user_.find(it->second.user_id);
  if (user != per_user_.end() && --user->second <= 0) per_user_.erase(user);
  held_.erase(it);
}

}  // namespace perlune::server::ws
