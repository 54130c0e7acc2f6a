#pragma once
// The operating system's power hold: keeps the computer from idle sleep while
// it lives, and leaves display sleep alone.
#include <memory>
#include <string>

#include "common/result.hpp"

namespace perlune::stay_awake::platform {

// Destroying a hold ends it.
class Hold {
 public:
  virtual ~Hold() = default;
};

class HoldProvider {
 public:
  virtual ~HoldProvider() = default;
  virtual Result<std::unique_ptr<Hold>> acquire(const std::string& reason) = 0;
};

// The provider of this platform.
std::shared_ptr<HoldProvider> system_provider();

}  // namespace perlune::stay_awake::platform
