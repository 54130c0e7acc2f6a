#pragma once
// Permission to read other applications' window titles, and the small helper
// window that guides the user through granting it.
#include <atomic>
#include <cstdint>

#include "common/result.hpp"
#include "host/app.hpp"

namespace perlune::window_names {

inline constexpr const char* kHelperLabel = "window-names";
inline constexpr int kHelperWidth = 330;
inline constexpr int kHelperHeight = 216;
inline constexpr int kHelperMargin = 24;

// Last trust state seen: 0 not checked yet, 1 not trusted, 2 trusted.
inline constexpr std::uint8_t kUnchecked = 0;
inline constexpr std::uint8_t kNotTrusted = 1;
inline constexpr std::uint8_t kTrusted = 2;

// Records a trust check; true when trust has just been granted after a check
// that saw none (the one moment the watcher must restart).
bool note_trust(std::atomic<std::uint8_t>& last, bool trusted);

// Where the helper goes: 24 logical pixels in from the right edge of the
// monitor, vertically centred on it.
host::Position helper_position(const host::Monitor& monitor);
host::WindowOptions helper_options();

bool allowed(const host::App& app);
Result<void> ask(const host::App& app);
void done(const host::App& app);
void close_helper(const host::App& app);
void show_helper(const host::App& app);
Result<void> open_settings();

}  // namespace perlune::window_names
