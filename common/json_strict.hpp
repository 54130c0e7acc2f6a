#pragma once
// Strict JSON reading for small settings files: a duplicate member, trailing
// text or malformed input makes the whole document invalid.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace perlune {

// Parses one JSON object; nullopt when the text is not exactly one object
// (whitespace around it allowed) or any object in it repeats a member name.
std::optional<nlohmann::json> parse_strict_object(std::string_view text);

}  // namespace perlune
