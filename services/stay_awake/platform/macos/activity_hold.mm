// macOS power hold: a process activity that prevents idle system sleep and
// leaves display sleep alone.
#import <Foundation/Foundation.h>

#include "services/stay_awake/platform/hold.hpp"

namespace perlune::stay_awake::platform {

namespace {

// NSActivityUserInitiated together with the idle-sleep bits.
constexpr uint64_t kActivityOptions = 0x00FFFFFFULL;

class ActivityHold final : public Hold {
 public:
  explicit ActivityHold(id<NSObject> token) : token_(token) {}
  ~ActivityHold() override {
    [[NSProcessInfo processInfo] endActivity:token_];
    token_ = nil;
  }

 private:
  id<NSObject> token_;
};

class ActivityProvider final : public HoldProvider {
 public:
  Result<std::unique_ptr<Hold>> acquire(const std::string& reason) override {
    @autoreleasepool {
      NSString* text = [NSString stringWithUTF8String:reason.c_str()];
      id<NSObject> token = [[NSProcessInfo processInfo]
          beginActivityWithOptions:static_cast<NSActivityOptions>(kActivityOptions)
                            reason:text];
      if (token == nil) return fail("the system refused the activity");
      return std::unique_ptr<Hold>(std::make_unique<ActivityHold>(token));
    }
  }
};

}  // namespace

std::shared_ptr<HoldProvider> system_provider() { return std::make_shared<ActivityProvider>(); }

}  // namespace perlune::stay_awake::platform
