#pragma once
// Small text helpers the coach's stages share.
#include <string>
#include <string_view>

namespace perlune::coach {

std::string lower(std::string_view s);
// Trims spaces and the punctuation that frames a phrase (.,;:!?"' and dashes).
std::string trim_punct(std::string_view s);
// Runs of spaces and control characters become one space.
std::string collapse_spaces(std::string_view s);
// Cuts to at most max bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string s, std::size_t max);
// Drops bytes that are not valid UTF-8 (a recogniser or a client may send them).
std::string valid_utf8(std::string_view s);
std::string capitalise(std::string s);
// Markdown-safe text, and a title in bold.
std::string md_escape(std::string_view text);
std::string bold(std::string_view title);
// A task status as the board names it ("in_progress" → "In Progress").
std::string status_label(std::string_view status);

}  // namespace perlune::coach
