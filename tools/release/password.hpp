#pragma once
// The secret key's password: PERLUNE_RELEASE_PASSWORD when set (for
// unattended builds), otherwise typed at the terminal without echo.
#include <string>

#include "common/result.hpp"

namespace perlune::release {

// `confirm` asks twice and refuses a mismatch (for a new key).
Result<std::string> read_password(const std::string& prompt, bool confirm);

}  // namespace perlune::release
