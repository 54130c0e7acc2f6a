#pragma once
// Pieces the account routes share with the auth routes.
#include <string>

#include "server/api/routes.hpp"
#include "server/http/message.hpp"

namespace perlune::server::api {

// Trimmed, lower-cased e-mail address; answers 422 when it does not look like one.
std::string normalized_email(const nlohmann::json& body, const std::string& member = "email");
// A new password of at least 8 characters; 422 otherwise.
std::string new_password(const nlohmann::json& body, const std::string& member);
// The user's password check for sensitive requests; answers 400 when it is wrong.
void require_password(Services& s, const std::string& user_id, const std::string& password,
                      const std::string& client);
// A fresh refresh token stored (as a hash) for the user.
std::string issue_refresh_token(Services& s, const std::string& user_id);

}  // namespace perlune::server::api
