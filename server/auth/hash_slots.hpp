#pragma once
// A bound on password hashes running at once. Each Argon2id hash takes
// 64 MiB and most of a core; unbounded, a burst of sign-ups occupies every
// work thread and plan requests queue behind them. A request that finds
// every slot taken is refused at once (503) instead of waiting on a work
// thread, so the other work threads stay free.
#include <atomic>

namespace perlune::server::auth {

class HashSlots {
 public:
  explicit HashSlots(int slots) : free_(slots) {}

  class Slot {
   public:
    explicit Slot(HashSlots* owner) : owner_(owner) {}
    ~Slot() {
      if (owner_) owner_->free_.fetch_add(1);
    }
    Slot(Slot&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot& operator=(Slot&&) = delete;
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    HashSlots* owner_;
  };

  // A slot, or an empty one when all are taken.
  Slot try_take() {
    int n = free_.load();
    while (n > 0) {
      if (free_.compare_exchange_weak(n, n - 1)) return Slot(this);
    }
    return Slot(nullptr);
  }

 private:
  std::atomic<int> free_;
};

}  // namespace perlune::server::auth
