#include "server/util/url.hpp"

#include <algorithm>
#include <cctype>

namespace perlune::server::util {

std::optional<std::string> url_origin(std::string_view url) {
  std::string lower(url);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view rest = lower;
  std::string scheme;
  for (std::string_view s : {"http://", "https://"}) {
    if (rest.starts_with(s)) scheme = std::string(s);
  }
  if (scheme.empty()) return std::nullopt;
  rest.remove_prefix(scheme.size());
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // A user name and password stay out of the origin.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.empty() || authority.front() == ':') return std::nullopt;
  const bool printable = std::all_of(authority.begin(), authority.end(),
                                     [](unsigned char c) { return c > 0x20 && c < 0x7f; });
  if (!printable) return std::nullopt;
  return scheme + std::string(authority);
}

}  // namespace perlune::server::util
