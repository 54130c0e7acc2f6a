#pragma once
// Deep links: URLs of the application's scheme given on the command line at
// launch, or forwarded later by a second launch.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace perlune::host {

// The arguments that are URLs of `scheme` ("quellmark:…", scheme matched
// without regard to case, as URL schemes are).
std::vector<std::string> deep_link_urls(const std::vector<std::string>& args,
                                        std::string_view scheme);

// The latest deep links, shared between the main thread and the
// single-instance listener.
class DeepLinks {
 public:
  void set(std::vector<std::string> urls);
  std::vector<std::string> current() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_;
};

}  // namespace perlune::host
