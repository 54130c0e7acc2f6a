/*
 * Picks the URLs of one scheme out of a command line, and keeps the latest set behind a mutex for
 * readers on other threads.
 */
#include "host/deep_links.hpp"

#include <cctype>

namespace perlune::host {

std::vector<std::string> deep_link_urls(const std::vector<std::string>& args,
                                        std::string_view scheme) {
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    // The length is tested first so that reading the character after the scheme stays in bounds; a
    // bare `quellmark:` with nothing behind it is dropped.
    if (arg.size() <= scheme.size() + 1 || arg[scheme.size()] != ':') continue;
    bool same = true;
    for (size_t i = 0; i < scheme.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(arg[i])) !=
          std::tolower(static_cast<unsigned char>(scheme[i]))) {
        same = false;
        break;
      }
    }
    if (same) out.push_back(arg);
  }
  return out;
}

void DeepLinks::set(std::vector<std::string> urls) {
  std::lock_guard lock(mutex_);
  urls_ = std::move(urls);
}

std::vector<std::string> DeepLinks::current() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

}  // namespace perlune::host
