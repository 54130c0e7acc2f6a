#pragma once
// The origin of an http(s) URL, for telling which service is in use without
// repeating the rest of the address (a path, a query, or a user and password).
#include <optional>
#include <string>
#include <string_view>

namespace perlune::server::util {

// "scheme://host[:port]" in lower case, or nullopt when the URL is not
// http(s) with a host.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace perlune::server::util
