#pragma once
// Text helpers for what X11 clients hand us: window titles arrive in several
// encodings and of any length, and must leave as bounded, valid UTF-8 (the
// repair itself is common/text.hpp's repair_utf8).
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace perlune::watcher {

// ISO-8859-1 (the X11 STRING encoding) to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// Text of a property typed STRING. ICCCM says Latin-1, but many programs
// store UTF-8 there; bytes that are valid UTF-8 are taken as UTF-8 (Latin-1
// text that happens to be valid UTF-8 is vanishingly rare).
std::string x11_string_to_utf8(std::string_view bytes);

// Cuts valid UTF-8 to at most `max_bytes` without splitting a character.
std::string truncate_utf8(std::string text, std::size_t max_bytes);

// Removes control characters (titles are one line) and trims white space.
std::string clean_title(std::string_view utf8);

// "2026-12-15T10:00:00Z" (whole seconds, UTC).
std::string iso8601_utc(std::chrono::system_clock::time_point t);

}  // namespace perlune::watcher
