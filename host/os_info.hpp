#pragma once
// Operating-system facts the page may ask for. The host name is left out on
// purpose: it identifies the machine and the page has no use for it.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace perlune::host {

// {"platform", "type", "version", "arch", "family", "locale", "exeExtension"}
nlohmann::json os_info();

// "en_US.UTF-8" -> "en-US"; "C", "POSIX" or empty -> nullopt.
std::optional<std::string> bcp47_locale(std::string_view posix_locale);

// VERSION_ID from an os-release text, if present.
std::optional<std::string> os_release_version(std::string_view os_release_text);

}  // namespace perlune::host
