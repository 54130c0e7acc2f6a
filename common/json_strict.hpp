#pragma once
// Reading JSON that comes from outside the process (settings files, server
// answers, messages from another copy). Nesting is bounded while parsing, so
// no deep tree is ever built: copying, comparing or printing a tree recurses
// once per level, and a megabyte of brackets would overflow a thread's stack.
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace perlune {

// Nested arrays and objects allowed in a document read from outside; a
// document's own top-level object or array counts as one level.
inline constexpr std::size_t kMaxJsonNesting = 64;

// Parses one JSON value of any kind; nullopt when the text is malformed,
// has trailing text, or nests more than `max_nesting` levels.
std::optional<nlohmann::json> parse_bounded(std::string_view text,
                                            std::size_t max_nesting = kMaxJsonNesting);

// Strict reading for small settings files: nullopt when the text is not
// exactly one object (whitespace around it allowed), any object in it repeats
// a member name, or it nests more than kMaxJsonNesting levels.
std::optional<nlohmann::json> parse_strict_object(std::string_view text);

}  // namespace perlune
